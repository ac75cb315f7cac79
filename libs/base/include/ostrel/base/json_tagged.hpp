#pragma once
// JSON forms of enumerations with data held as a std::variant (or as a class whose variant()
// returns one): externally tagged ({"Name": payload}) or internally tagged (a tag key beside the
// alternative's own keys). One description per enumeration gives reading, writing and the float
// walk, so records holding such values need no code of their own.

#include <array>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "ostrel/base/json_codec.hpp"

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

// The index of a variant's alternative, which must hold a value.
std::size_t checked_index(std::size_t index, std::size_t alternatives);

// Calls f(integral_constant<I>) for the runtime index i (which must be below N).
template <class R, std::size_t N, class F>
R with_index(std::size_t i, F&& f) {
  return with_index<R>(i, f, std::make_index_sequence<N>{});
}

}  // namespace detail

// The codec of every TaggedEnum; an enumeration that needs to adjust one operation specialises
// Codec<T> deriving from this. As with RecordCodec, an area may compile the operations once:
// `extern template struct TaggedCodec<T>;` in its json.hpp, `template struct TaggedCodec<T>;` in
// one of its .cpp files.
template <IsTaggedEnum T>
struct TaggedCodec {
  using Traits = TaggedEnum<T>;
  using Variant = detail::VariantOf<T>;
  static constexpr std::size_t N = std::variant_size_v<Variant>;
  static constexpr bool internal = !Traits::tag_key.empty();
  static_assert(Traits::names.size() == N && Traits::kinds.size() == N);

  static Result<T> read(const Value& v);
  static void write(Writer& w, const T& x);
  static void walk(FloatWalk& w, const T& x);

 private:
  // One function per alternative, picked from a table by the variant index.
  template <std::size_t I>
  static Result<T> read_alternative(const Value& v, const Value* payload);
  template <std::size_t I>
  static void write_alternative(Writer& w, const Variant& var);
  template <std::size_t I>
  static void walk_alternative(FloatWalk& w, const Variant& var);

  template <std::size_t... I>
  static constexpr auto readers(std::index_sequence<I...>) {
    return std::array{&read_alternative<I>...};
  }
  template <std::size_t... I>
  static constexpr auto writers(std::index_sequence<I...>) {
    return std::array{&write_alternative<I>...};
  }
  template <std::size_t... I>
  static constexpr auto walkers(std::index_sequence<I...>) {
    return std::array{&walk_alternative<I>...};
  }
};

template <IsTaggedEnum T>
Result<T> TaggedCodec<T>::read(const Value& v) {
  static constexpr auto table = readers(std::make_index_sequence<N>{});
  if constexpr (internal) {
    auto index = read_internally_tagged(v, Traits::tag_key, Traits::names, Traits::name);
    if (!index) return std::unexpected(std::move(index.error()));
    return table[*index](v, nullptr);
  } else {
    auto tagged = read_externally_tagged(v, Traits::names);
    if (!tagged) return std::unexpected(std::move(tagged.error()));
    return table[tagged->index](v, tagged->payload);
  }
}

template <IsTaggedEnum T>
void TaggedCodec<T>::write(Writer& w, const T& x) {
  static constexpr auto table = writers(std::make_index_sequence<N>{});
  const Variant& var = detail::variant_of(x);
  table[detail::checked_index(var.index(), N)](w, var);
}

template <IsTaggedEnum T>
void TaggedCodec<T>::walk(FloatWalk& w, const T& x) {
  static constexpr auto table = walkers(std::make_index_sequence<N>{});
  const Variant& var = detail::variant_of(x);
  table[detail::checked_index(var.index(), N)](w, var);
}

template <IsTaggedEnum T>
template <std::size_t I>
Result<T> TaggedCodec<T>::read_alternative(const Value& v, const Value* payload) {
  using A = std::variant_alternative_t<I, Variant>;
  Result<A> r;
  if constexpr (internal) {
    r = read_record<A>(v, Record<A>::name, is_array(v) ? 1 : 0);
  } else if constexpr (Traits::kinds[I] == VariantKind::Unit) {
    if (payload && !is_null(*payload)) return std::unexpected(invalid_type(*payload, "unit"));
  } else {
    if (!payload) {
      return std::unexpected(invalid_type_text(
          "unit variant", Traits::kinds[I] == VariantKind::Newtype ? "newtype variant" : "struct variant"));
    }
    r = Codec<A>::read(*payload);
  }
  if (!r) return std::unexpected(std::move(r.error()));
  // Made in its place in the result: a value made first and moved in is one GCC cannot follow
  // through the variant's move, and warns of as maybe uninitialized.
  if constexpr (std::is_same_v<T, Variant>) {
    return Result<T>(std::in_place, std::in_place_index<I>, std::move(*r));
  } else {
    return Result<T>(std::in_place, std::move(*r));
  }
}

template <IsTaggedEnum T>
template <std::size_t I>
void TaggedCodec<T>::write_alternative(Writer& w, const Variant& var) {
  using A = std::variant_alternative_t<I, Variant>;
  const A& a = *std::get_if<I>(&var);
  if constexpr (internal) {
    w.begin_object();
    w.key(Traits::tag_key);
    w.string(Traits::names[I]);
    write_fields(w, a);
    w.end_object();
  } else if constexpr (Traits::kinds[I] == VariantKind::Unit) {
    w.string(Traits::names[I]);
  } else {
    w.begin_object();
    w.key(Traits::names[I]);
    Codec<A>::write(w, a);
    w.end_object();
  }
}

template <IsTaggedEnum T>
template <std::size_t I>
void TaggedCodec<T>::walk_alternative(FloatWalk& w, const Variant& var) {
  using A = std::variant_alternative_t<I, Variant>;
  if constexpr (internal) {
    Codec<A>::walk(w, *std::get_if<I>(&var));
  } else if constexpr (Traits::kinds[I] != VariantKind::Unit) {
    w.push_key(Traits::names[I]);
    Codec<A>::walk(w, *std::get_if<I>(&var));
    w.pop();
  }
}

template <IsTaggedEnum T>
struct Codec<T> : TaggedCodec<T> {};

}  // namespace ostrel::base::json
