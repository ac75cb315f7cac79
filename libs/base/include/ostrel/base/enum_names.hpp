#pragma once
// One name table per plain enumeration, used for printing, parsing and the JSON form.
// Specialise EnumNames<E> with `static constexpr std::array<std::string_view, N> names` in the
// enumeration's order.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace ostrel::base {

template <class E>
struct EnumNames;

template <class E>
concept NamedEnum = requires { EnumNames<E>::names; };

template <NamedEnum E>
constexpr std::string_view enum_name(E e) {
  return EnumNames<E>::names[static_cast<std::size_t>(e)];
}

template <NamedEnum E>
constexpr std::optional<E> enum_from_name(std::string_view s) {
  const auto& names = EnumNames<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == s) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace ostrel::base
