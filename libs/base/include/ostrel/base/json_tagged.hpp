#pragma once
// JSON forms of enumerations with data held as a std::variant (or as a class whose variant()
// returns one): externally tagged ({"Name": payload}) or internally tagged (a tag key beside the
// alternative's own keys). One description per enumeration gives reading, writing and the float
// walk, so records holding such values need no code of their own. Heavy: include from .cpp files
// or from an area's json.hpp only.

#include <array>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "ostrel/base/json.hpp"

namespace ostrel::base::json {

// What an alternative carries; decides how a bare variant name (no data) is read and written.
enum class VariantKind : unsigned char { Unit, Newtype, Struct };

// Specialise TaggedEnum<T> with
//   static constexpr std::string_view name = "LiveShape";   // what errors call the enumeration
//   static constexpr std::array<std::string_view, N> names{...};   // in alternative order
//   static constexpr std::array<VariantKind, N> kinds{...};
//   static constexpr std::string_view tag_key = "kind";      // "" for external tagging
// Internally tagged alternatives must be Records; the Record's name is what errors call the
// alternative's fields ("variant LiveShape::Rect"). The float walk of an externally tagged value
// steps through the variant name ("Gradient.stops[0][1].c[2]"); an internal tag adds no step.
template <class T>
struct TaggedEnum;

template <class T>
concept IsTaggedEnum = requires {
  TaggedEnum<T>::name;
  TaggedEnum<T>::names;
  TaggedEnum<T>::kinds;
  TaggedEnum<T>::tag_key;
};

namespace detail {

template <class T>
const auto& variant_of(const T& x) {
  if constexpr (requires { x.variant(); }) {
    return x.variant();
  } else {
    return x;
  }
}

template <class T>
using VariantOf = std::remove_cvref_t<decltype(variant_of(std::declval<const T&>()))>;

template <class R, class F, std::size_t... I>
R with_index(std::size_t i, F& f, std::index_sequence<I...>) {
  std::optional<R> out;
  ((i == I ? (void)out.emplace(f(std::integral_constant<std::size_t, I>{})) : void()), ...);
  return std::move(*out);
}

// Calls f(integral_constant<I>) for the runtime index i (which must be below N).
template <class R, std::size_t N, class F>
R with_index(std::size_t i, F&& f) {
  return with_index<R>(i, f, std::make_index_sequence<N>{});
}

}  // namespace detail

// The codec of every TaggedEnum; an enumeration that needs to adjust one operation specialises
// Codec<T> deriving from this.
template <IsTaggedEnum T>
struct TaggedCodec {
  using Traits = TaggedEnum<T>;
  using Variant = detail::VariantOf<T>;
  static constexpr std::size_t N = std::variant_size_v<Variant>;
  static constexpr bool internal = !Traits::tag_key.empty();
  static_assert(Traits::names.size() == N && Traits::kinds.size() == N);

  template <std::size_t I>
  static T make(std::variant_alternative_t<I, Variant>&& a) {
    if constexpr (std::is_same_v<T, Variant>) {
      return T(std::in_place_index<I>, std::move(a));
    } else {
      return T(std::move(a));
    }
  }

  static Result<T> read(const Value& v) {
    if constexpr (internal) {
      auto index = read_internally_tagged(v, Traits::tag_key, Traits::names, Traits::name);
      if (!index) return std::unexpected(std::move(index.error()));
      return detail::with_index<Result<T>, N>(*index, [&](auto I) -> Result<T> {
        using A = std::variant_alternative_t<I, Variant>;
        auto r = read_record<A>(v, Record<A>::name, v.is_array() ? 1 : 0);
        if (!r) return std::unexpected(std::move(r.error()));
        return make<I>(std::move(*r));
      });
    } else {
      auto tagged = read_externally_tagged(v, Traits::names);
      if (!tagged) return std::unexpected(std::move(tagged.error()));
      return detail::with_index<Result<T>, N>(tagged->index, [&](auto I) -> Result<T> {
        using A = std::variant_alternative_t<I, Variant>;
        constexpr VariantKind kind = Traits::kinds[I];
        const Value* payload = tagged->payload;
        if constexpr (kind == VariantKind::Unit) {
          if (payload && !payload->is_null()) return std::unexpected(invalid_type(*payload, "unit"));
          return make<I>(A{});
        } else {
          if (!payload) {
            return std::unexpected(invalid_type_text(
                "unit variant", kind == VariantKind::Newtype ? "newtype variant" : "struct variant"));
          }
          auto r = Codec<A>::read(*payload);
          if (!r) return std::unexpected(std::move(r.error()));
          return make<I>(std::move(*r));
        }
      });
    }
  }

  static Ordered write(const T& x, FloatStyle s) {
    const Variant& var = detail::variant_of(x);
    return detail::with_index<Ordered, N>(var.index(), [&](auto I) -> Ordered {
      using A = std::variant_alternative_t<I, Variant>;
      const A& a = std::get<I>(var);
      const std::string name(Traits::names[I]);
      if constexpr (internal) {
        Ordered o = Ordered::object();
        o[std::string(Traits::tag_key)] = name;
        Codec<A>::write_fields(o, a, s);
        return o;
      } else if constexpr (Traits::kinds[I] == VariantKind::Unit) {
        return name;
      } else {
        Ordered o = Ordered::object();
        o[name] = Codec<A>::write(a, s);
        return o;
      }
    });
  }

  static void walk(FloatWalk& w, const T& x) {
    const Variant& var = detail::variant_of(x);
    detail::with_index<bool, N>(var.index(), [&](auto I) {
      using A = std::variant_alternative_t<I, Variant>;
      if constexpr (internal) {
        Codec<A>::walk(w, std::get<I>(var));
      } else if constexpr (Traits::kinds[I] != VariantKind::Unit) {
        w.push_key(Traits::names[I]);
        Codec<A>::walk(w, std::get<I>(var));
        w.pop();
      }
      return true;
    });
  }
};

template <IsTaggedEnum T>
struct Codec<T> : TaggedCodec<T> {};

}  // namespace ostrel::base::json
