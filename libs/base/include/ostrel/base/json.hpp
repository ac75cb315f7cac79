#pragma once
// The JSON record toolkit: one way to read, write and walk every value that has a JSON form.
//
// Reading follows one set of rules everywhere: keys in any order, unknown keys skipped, a missing
// required key or a repeated key refused by name, a record also accepted as an array of its values
// in key order, a plain enumeration as its exact name or as a one-key object whose value is null.
// The error texts are the standard ones ("missing field `x`", "invalid type: integer `0`, expected
// a boolean", "invalid length 2, expected struct PixelFormat with 3 elements", ...).
//
// Writing builds an ordered tree (keys in declaration order). Text output keeps 32-bit floats in
// their shortest form; runtime values widen them to doubles and sort their keys.
//
// This header is heavy: include it from .cpp files only.

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/json_fwd.hpp"

namespace ostrel::base::json {

// ---- Standard error texts ----------------------------------------------------------------------

// What a JSON value is, as errors name it: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"abc\"", "sequence", "map".
std::string describe(const Value& v);

Error invalid_type(const Value& got, std::string_view expected);
Error invalid_value(const Value& got, std::string_view expected);
Error invalid_length(std::size_t len, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error unknown_variant(std::string_view name, std::span<const std::string_view> variants);
Error unknown_field(std::string_view name, std::span<const std::string_view> fields);
// An invalid-type error whose unexpected part is given as text ("unit variant").
Error invalid_type_text(std::string_view unexpected, std::string_view expected);

// "one of `a`, `b`, `c`", "`a` or `b`", "`a`", or "there are no variants" / "there are no fields".
std::string one_of(std::span<const std::string_view> names, std::string_view none_text);

// ---- Text --------------------------------------------------------------------------------------

enum class Layout { Compact, Pretty };

// Compact: no white space. Pretty: two spaces per level, ": " after keys, [] and {} when empty.
std::string to_text(const Value& v, Layout layout);
std::string to_text(const Ordered& v, Layout layout);

// An ordered tree as a runtime value (keys sorted).
Value sorted(const Ordered& v);

enum class Duplicates { LastWins, Refuse };

// Parses one JSON text (white space around it allowed, nothing else). Errors end in
// " at line {} column {}". With Duplicates::Refuse a key repeated within one object is
// "duplicate field `{}`". Nesting deeper than 128 levels is refused.
Result<Value> parse(std::string_view text, Duplicates duplicates = Duplicates::LastWins);

// ---- Float walk --------------------------------------------------------------------------------

// Visits every float of a written record in writer order, carrying the key path: a field appends
// ".key", an array element "[i]". The first non-finite value stops the walk and keeps its path.
class FloatWalk {
 public:
  void push_key(std::string_view key);
  void push_index(std::size_t index);
  void pop();
  void check(double v) {
    if (!failed_ && !std::isfinite(v)) fail();
  }
  bool failed() const noexcept { return failed_; }
  // The key path of the first non-finite value, its leading points removed
  // ("subpaths[0].knots[2].anchor.x").
  const std::string& failure_path() const noexcept { return failure_; }

 private:
  void fail();
  std::string path_;
  std::vector<std::size_t> marks_;
  bool failed_ = false;
  std::string failure_;
};

// ---- Codecs ------------------------------------------------------------------------------------

// Codec<T> provides
//   static Result<T> read(const Value&);
//   static Ordered write(const T&, FloatStyle);
//   static void walk(FloatWalk&, const T&);
template <class T, class Enable = void>
struct Codec;

template <class T>
Result<T> read(const Value& v) {
  return Codec<T>::read(v);
}
template <class T>
Ordered write(const T& x, FloatStyle style = FloatStyle::Text) {
  return Codec<T>::write(x, style);
}
// The runtime value of a record: floats widened, keys sorted.
template <class T>
Value value_of(const T& x) {
  return sorted(Codec<T>::write(x, FloatStyle::Value));
}
template <class T>
std::string text_of(const T& x, Layout layout = Layout::Compact) {
  return to_text(Codec<T>::write(x, FloatStyle::Text), layout);
}
template <class T>
void walk(FloatWalk& w, const T& x) {
  Codec<T>::walk(w, x);
}
// Parses text straight into a record, refusing repeated keys.
template <class T>
Result<T> read_text(std::string_view text) {
  auto v = parse(text, Duplicates::Refuse);
  if (!v) return std::unexpected(std::move(v.error()));
  return Codec<T>::read(*v);
}

namespace detail {
Result<bool> read_bool(const Value& v);
Result<long long> read_signed(const Value& v, long long lo, long long hi, std::string_view name);
Result<unsigned long long> read_unsigned(const Value& v, unsigned long long hi, std::string_view name);
Result<double> read_float(const Value& v, std::string_view name);
Result<std::string> read_string(const Value& v);
// Index of the variant a plain enumeration value names.
Result<std::size_t> read_variant(const Value& v, std::span<const std::string_view> names);

template <class I>
constexpr std::string_view int_name() {
  if constexpr (std::is_signed_v<I>) {
    if constexpr (sizeof(I) == 1) return "i8";
    if constexpr (sizeof(I) == 2) return "i16";
    if constexpr (sizeof(I) == 4) return "i32";
    if constexpr (sizeof(I) == 8) return "i64";
  } else {
    if constexpr (sizeof(I) == 1) return "u8";
    if constexpr (sizeof(I) == 2) return "u16";
    if constexpr (sizeof(I) == 4) return "u32";
    if constexpr (sizeof(I) == 8) return "u64";
  }
}
}  // namespace detail

template <>
struct Codec<bool> {
  static Result<bool> read(const Value& v) { return detail::read_bool(v); }
  static Ordered write(bool b, FloatStyle) { return b; }
  static void walk(FloatWalk&, bool) {}
};

template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>)
struct Codec<I> {
  static Result<I> read(const Value& v) {
    if constexpr (std::is_signed_v<I>) {
      auto r = detail::read_signed(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(),
                                   detail::int_name<I>());
      if (!r) return std::unexpected(std::move(r.error()));
      return static_cast<I>(*r);
    } else {
      auto r = detail::read_unsigned(v, std::numeric_limits<I>::max(), detail::int_name<I>());
      if (!r) return std::unexpected(std::move(r.error()));
      return static_cast<I>(*r);
    }
  }
  static Ordered write(I x, FloatStyle) { return x; }
  static void walk(FloatWalk&, I) {}
};

template <>
struct Codec<float> {
  static Result<float> read(const Value& v) {
    auto r = detail::read_float(v, "f32");
    if (!r) return std::unexpected(std::move(r.error()));
    return static_cast<float>(*r);
  }
  static Ordered write(float x, FloatStyle style);
  static void walk(FloatWalk& w, float x) { w.check(x); }
};

template <>
struct Codec<double> {
  static Result<double> read(const Value& v) { return detail::read_float(v, "f64"); }
  static Ordered write(double x, FloatStyle);
  static void walk(FloatWalk& w, double x) { w.check(x); }
};

template <>
struct Codec<std::string> {
  static Result<std::string> read(const Value& v) { return detail::read_string(v); }
  static Ordered write(const std::string& s, FloatStyle) { return s; }
  static void walk(FloatWalk&, const std::string&) {}
};

template <NamedEnum E>
struct Codec<E> {
  static Result<E> read(const Value& v) {
    auto r = detail::read_variant(v, EnumNames<E>::names);
    if (!r) return std::unexpected(std::move(r.error()));
    return static_cast<E>(*r);
  }
  static Ordered write(E e, FloatStyle) { return std::string(enum_name(e)); }
  static void walk(FloatWalk&, E) {}
};

template <class T>
struct Codec<std::optional<T>> {
  static Result<std::optional<T>> read(const Value& v) {
    if (v.is_null()) return std::optional<T>();
    auto r = Codec<T>::read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  }
  static Ordered write(const std::optional<T>& x, FloatStyle s) { return x ? Codec<T>::write(*x, s) : Ordered(); }
  static void walk(FloatWalk& w, const std::optional<T>& x) {
    if (x) Codec<T>::walk(w, *x);
  }
};

template <class T>
struct Codec<std::shared_ptr<const T>> {
  static Result<std::shared_ptr<const T>> read(const Value& v) {
    auto r = Codec<T>::read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::make_shared<const T>(std::move(*r));
  }
  static Ordered write(const std::shared_ptr<const T>& x, FloatStyle s) { return Codec<T>::write(*x, s); }
  static void walk(FloatWalk& w, const std::shared_ptr<const T>& x) { Codec<T>::walk(w, *x); }
};

template <class T>
struct Codec<std::vector<T>> {
  static Result<std::vector<T>> read(const Value& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) {
      auto r = Codec<T>::read(e);
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  }
  static Ordered write(const std::vector<T>& xs, FloatStyle s) {
    Ordered a = Ordered::array();
    for (const auto& x : xs) a.push_back(Codec<T>::write(x, s));
    return a;
  }
  static void walk(FloatWalk& w, const std::vector<T>& xs) {
    for (std::size_t i = 0; i < xs.size() && !w.failed(); ++i) {
      w.push_index(i);
      Codec<T>::walk(w, xs[i]);
      w.pop();
    }
  }
};

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  static std::string expected() { return "an array of length " + std::to_string(N); }
  static Result<std::array<T, N>> read(const Value& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, expected()));
    if (v.size() < N) return std::unexpected(invalid_length(v.size(), expected()));
    std::array<T, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
      auto r = Codec<T>::read(v[i]);
      if (!r) return std::unexpected(std::move(r.error()));
      out[i] = std::move(*r);
    }
    if (v.size() > N) return std::unexpected(invalid_length(v.size(), "fewer elements in array"));
    return out;
  }
  static Ordered write(const std::array<T, N>& xs, FloatStyle s) {
    Ordered a = Ordered::array();
    for (const auto& x : xs) a.push_back(Codec<T>::write(x, s));
    return a;
  }
  static void walk(FloatWalk& w, const std::array<T, N>& xs) {
    for (std::size_t i = 0; i < N && !w.failed(); ++i) {
      w.push_index(i);
      Codec<T>::walk(w, xs[i]);
      w.pop();
    }
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static Result<std::pair<A, B>> read(const Value& v) {
    constexpr std::string_view expected = "a tuple of size 2";
    if (!v.is_array()) return std::unexpected(invalid_type(v, expected));
    if (v.size() < 1) return std::unexpected(invalid_length(0, expected));
    auto a = Codec<A>::read(v[0]);
    if (!a) return std::unexpected(std::move(a.error()));
    if (v.size() < 2) return std::unexpected(invalid_length(1, expected));
    auto b = Codec<B>::read(v[1]);
    if (!b) return std::unexpected(std::move(b.error()));
    if (v.size() > 2) return std::unexpected(invalid_length(v.size(), "fewer elements in array"));
    return std::pair<A, B>(std::move(*a), std::move(*b));
  }
  static Ordered write(const std::pair<A, B>& p, FloatStyle s) {
    Ordered a = Ordered::array();
    a.push_back(Codec<A>::write(p.first, s));
    a.push_back(Codec<B>::write(p.second, s));
    return a;
  }
  static void walk(FloatWalk& w, const std::pair<A, B>& p) {
    w.push_index(0);
    Codec<A>::walk(w, p.first);
    w.pop();
    if (w.failed()) return;
    w.push_index(1);
    Codec<B>::walk(w, p.second);
    w.pop();
  }
};

// ---- Records -----------------------------------------------------------------------------------

// Required: a missing key is refused (an optional member reads a missing key as empty).
// Default: a missing key keeps the member's value in a default-constructed record.
enum class Presence : unsigned char { Required, Default };

template <class T, class M, class C>
struct Field {
  std::string_view key;
  M T::*member;
  Presence presence;
  using Member = M;
  using Coder = C;
};

template <class T, class M>
constexpr Field<T, M, Codec<M>> field(std::string_view key, M T::*member, Presence p = Presence::Required) {
  return {key, member, p};
}
// A field whose JSON form is given by another codec than its type's own.
template <class C, class T, class M>
constexpr Field<T, M, C> field_as(std::string_view key, M T::*member, Presence p = Presence::Required) {
  return {key, member, p};
}

// Specialise Record<T> with
//   static constexpr std::string_view name = "PixelFormat";
//   static constexpr auto fields = std::make_tuple(field("mode", &PixelFormat::mode), ...);
// T must be default-constructible.
template <class T>
struct Record;

template <class T>
concept IsRecord = requires {
  Record<T>::name;
  Record<T>::fields;
};

namespace detail {
template <class Tuple, class F, std::size_t... I>
constexpr void for_each_field(const Tuple& t, F&& f, std::index_sequence<I...>) {
  (f(std::integral_constant<std::size_t, I>{}, std::get<I>(t)), ...);
}
template <class Tuple, class F>
constexpr void for_each_field(const Tuple& t, F&& f) {
  for_each_field(t, f, std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}
template <class M>
struct IsOptional : std::false_type {};
template <class M>
struct IsOptional<std::optional<M>> : std::true_type {};

std::string struct_text(std::string_view name);
std::string struct_len_text(std::string_view name, std::size_t n);
}  // namespace detail

// Reads a record from an object or from an array of its values starting at `array_offset` (the
// values that follow the tag of an internally tagged enumeration); `name` is what errors call it
// ("Rect", "variant LiveShape::Rect").
template <IsRecord T>
Result<T> read_record(const Value& v, std::string_view name, std::size_t array_offset = 0);

template <IsRecord T>
struct Codec<T> {
  static Result<T> read(const Value& v) { return read_record<T>(v, Record<T>::name); }

  static Ordered write(const T& x, FloatStyle s) {
    Ordered o = Ordered::object();
    write_fields(o, x, s);
    return o;
  }

  // Appends the record's keys to an object (after an enumeration's tag, say).
  static void write_fields(Ordered& o, const T& x, FloatStyle s) {
    detail::for_each_field(Record<T>::fields, [&](auto, const auto& f) {
      o[std::string(f.key)] = std::remove_cvref_t<decltype(f)>::Coder::write(x.*(f.member), s);
    });
  }

  static void walk(FloatWalk& w, const T& x) {
    detail::for_each_field(Record<T>::fields, [&](auto, const auto& f) {
      if (w.failed()) return;
      w.push_key(f.key);
      std::remove_cvref_t<decltype(f)>::Coder::walk(w, x.*(f.member));
      w.pop();
    });
  }
};

template <IsRecord T>
Result<T> read_record(const Value& v, std::string_view name, std::size_t array_offset) {
  using Fields = std::remove_cvref_t<decltype(Record<T>::fields)>;
  constexpr std::size_t N = std::tuple_size_v<Fields>;
  T out{};
  std::optional<Error> err;
  if (v.is_object()) {
    std::array<bool, N> seen{};
    for (auto it = v.begin(); it != v.end() && !err; ++it) {
      const std::string& key = it.key();
      detail::for_each_field(Record<T>::fields, [&](auto idx, const auto& f) {
        if (err || f.key != key) return;
        if (seen[idx]) {
          err = duplicate_field(f.key);
          return;
        }
        seen[idx] = true;
        auto r = std::remove_cvref_t<decltype(f)>::Coder::read(it.value());
        if (!r) {
          err = std::move(r.error());
          return;
        }
        out.*(f.member) = std::move(*r);
      });
    }
    if (err) return std::unexpected(std::move(*err));
    detail::for_each_field(Record<T>::fields, [&](auto idx, const auto& f) {
      using M = typename std::remove_cvref_t<decltype(f)>::Member;
      if (err || seen[idx] || f.presence == Presence::Default || detail::IsOptional<M>::value) return;
      err = missing_field(f.key);
    });
  } else if (v.is_array()) {
    const std::size_t len = v.size() > array_offset ? v.size() - array_offset : 0;
    detail::for_each_field(Record<T>::fields, [&](auto idx, const auto& f) {
      if (err) return;
      if (idx >= len) {
        if (f.presence != Presence::Default) err = invalid_length(idx, detail::struct_len_text(name, N));
        return;
      }
      auto r = std::remove_cvref_t<decltype(f)>::Coder::read(v[idx + array_offset]);
      if (!r) {
        err = std::move(r.error());
        return;
      }
      out.*(f.member) = std::move(*r);
    });
    if (!err && len > N) err = invalid_length(len, "fewer elements in array");
  } else {
    err = invalid_type(v, detail::struct_text(name));
  }
  if (err) return std::unexpected(std::move(*err));
  return out;
}

// ---- Enumerations with data --------------------------------------------------------------------

// Externally tagged: {"Name": payload}, or "Name" alone for a variant without data (payload null).
struct Tagged {
  std::size_t index = 0;
  const Value* payload = nullptr;
};
Result<Tagged> read_externally_tagged(const Value& v, std::span<const std::string_view> names);

// Internally tagged: an object whose `tag_key` names the variant (by name, or by index) beside the
// variant's own keys, or an array whose first element is the tag followed by the variant's values.
// `enum_name` is what errors call the enumeration ("LiveShape").
Result<std::size_t> read_internally_tagged(const Value& v, std::string_view tag_key,
                                           std::span<const std::string_view> names, std::string_view enum_name);

}  // namespace ostrel::base::json
