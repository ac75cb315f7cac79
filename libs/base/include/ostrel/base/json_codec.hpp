#pragma once
// The JSON record toolkit: one way to read, write and walk every value that has a JSON form.
//
// Reading follows one set of rules everywhere: keys in any order, unknown keys skipped, a missing
// required key or a repeated key refused by name, a record also accepted as an array of its values
// in key order, a plain enumeration as its exact name or as a one-key object whose value is null.
// The error texts are the standard ones ("missing field `x`", "invalid type: integer `0`, expected
// a boolean", "invalid length 2, expected struct PixelFormat with 3 elements", ...).
//
// Writing streams into a Writer (keys in declaration order): TextWriter keeps 32-bit floats in
// their shortest form; the runtime value built by value_of (json.hpp) widens them to doubles and
// sorts its keys.
//
// This header never sees the JSON library: a value is looked into through the out-of-line
// accessors below, so codecs cost little to compile wherever they are used. Code that builds or
// inspects runtime values itself includes json.hpp.

#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/function_ref.hpp"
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

// ---- Observing what the readers look for ------------------------------------------------------

// Told of every key a record or tag reader looks for in an object, with the value found (null when
// absent), on the reading thread. The engine's test build sets one to learn which keys a command
// reads from its params when it reads them as a record. Set it before any reading starts.
using KeyObserver = void (*)(const Value& object, std::string_view key, const Value* found);
void observe_keys(KeyObserver observer);
// The observer set, or none.
KeyObserver key_observer();

// ---- Looking into a value ----------------------------------------------------------------------

enum class Kind : unsigned char { Null, Boolean, Unsigned, Signed, Float, String, Array, Object };

Kind kind_of(const Value& v);
inline bool is_null(const Value& v) { return kind_of(v) == Kind::Null; }
inline bool is_string(const Value& v) { return kind_of(v) == Kind::String; }
inline bool is_array(const Value& v) { return kind_of(v) == Kind::Array; }
inline bool is_object(const Value& v) { return kind_of(v) == Kind::Object; }

// The elements of an array or the members of an object; 0 for any other value.
std::size_t length(const Value& v);
// Element i of an array (i below length(array)).
const Value& element(const Value& array, std::size_t i);
// The member of an object with this key; null when there is none or the value is no object.
const Value* member(const Value& object, std::string_view key);

struct Member {
  std::string_view key;
  const Value* value = nullptr;
};
// The first member of a non-empty object in key order (the only one of a one-key object).
Member first_member(const Value& object);
// Calls f(key, value) for the members of an object in key order until f returns false.
void for_each_member(const Value& object, FunctionRef<bool(std::string_view, const Value&)> f);

// A primitive's own value. Numbers convert between their kinds; asking a value of another kind
// for one is a programming error.
bool as_bool(const Value& v);
std::uint64_t as_unsigned(const Value& v);
std::int64_t as_signed(const Value& v);
double as_double(const Value& v);
std::string_view as_string(const Value& v);

// Calls f with an array of the first n elements of an array (n below its length).
void with_prefix(const Value& array, std::size_t n, FunctionRef<void(const Value&)> f);

// ---- Writing -----------------------------------------------------------------------------------

// Where a codec writes its value: a stream of JSON events. Inside an object each value follows
// its key().
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void null() = 0;
  virtual void boolean(bool b) = 0;
  virtual void i64(std::int64_t x) = 0;
  virtual void u64(std::uint64_t x) = 0;
  // A non-finite float is written as null.
  virtual void f64(double x) = 0;
  virtual void f32(float x) = 0;
  virtual void string(std::string_view s) = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
  virtual void begin_object() = 0;
  virtual void key(std::string_view k) = 0;
  virtual void end_object() = 0;
  // A whole runtime value, its object members in key order.
  virtual void value(const Value& v) = 0;
};

enum class Layout { Compact, Pretty };

// JSON text. Compact: no white space. Pretty: two spaces per level, ": " after keys, [] and {}
// when empty. An f32 is written in its shortest 32-bit digits ("0.1"), an f64 in its shortest
// digits; strings escape quotes, backslashes and control characters only.
class TextWriter final : public Writer {
 public:
  explicit TextWriter(Layout layout = Layout::Compact) : layout_(layout) {}

  void null() override;
  void boolean(bool b) override;
  void i64(std::int64_t x) override;
  void u64(std::uint64_t x) override;
  void f64(double x) override;
  void f32(float x) override;
  void string(std::string_view s) override;
  void begin_array() override;
  void end_array() override;
  void begin_object() override;
  void key(std::string_view k) override;
  void end_object() override;
  void value(const Value& v) override;

  const std::string& text() const noexcept { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void newline(std::size_t depth);

  std::string out_;
  Layout layout_;
  // Per open array or object: whether it holds an element yet.
  std::vector<bool> filled_;
  bool after_key_ = false;
};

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
//   static void write(Writer&, const T&);
//   static void walk(FloatWalk&, const T&);
template <class T, class Enable = void>
struct Codec;

enum class Duplicates { LastWins, Refuse };

namespace detail {
// Parses one JSON text as parse() in json.hpp does and hands the value to f.
Result<void> parse_then(std::string_view text, Duplicates duplicates, FunctionRef<void(const Value&)> f);
}  // namespace detail

template <class T>
Result<T> read(const Value& v) {
  return Codec<T>::read(v);
}
template <class T>
void write(Writer& w, const T& x) {
  Codec<T>::write(w, x);
}
template <class T>
std::string text_of(const T& x, Layout layout = Layout::Compact) {
  TextWriter w(layout);
  Codec<T>::write(w, x);
  return w.take();
}
template <class T>
void walk(FloatWalk& w, const T& x) {
  Codec<T>::walk(w, x);
}
// Parses text straight into a record, refusing repeated keys.
template <class T>
Result<T> read_text(std::string_view text) {
  std::optional<Result<T>> out;
  auto parsed = detail::parse_then(text, Duplicates::Refuse, [&](const Value& v) { out.emplace(Codec<T>::read(v)); });
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return std::move(*out);
}

namespace detail {
Result<bool> read_bool(const Value& v);
Result<long long> read_signed(const Value& v, long long lo, long long hi, std::string_view name);
Result<unsigned long long> read_unsigned(const Value& v, unsigned long long hi, std::string_view name);
Result<double> read_float(const Value& v, std::string_view name);
Result<std::string> read_string(const Value& v);
// Index of the variant a plain enumeration value names.
Result<std::size_t> read_variant(const Value& v, std::span<const std::string_view> names);
// The errors of the sequence readers.
Error not_a_sequence(const Value& v);
Error fixed_length_error(const Value& v, std::size_t n);
Error surplus_error(std::size_t len);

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
  static void write(Writer& w, bool b) { w.boolean(b); }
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
  static void write(Writer& w, I x) {
    if constexpr (std::is_signed_v<I>) {
      w.i64(x);
    } else {
      w.u64(x);
    }
  }
  static void walk(FloatWalk&, I) {}
};

template <>
struct Codec<float> {
  static Result<float> read(const Value& v) {
    auto r = detail::read_float(v, "f32");
    if (!r) return std::unexpected(std::move(r.error()));
    return static_cast<float>(*r);
  }
  static void write(Writer& w, float x) { w.f32(x); }
  static void walk(FloatWalk& w, float x) { w.check(x); }
};

template <>
struct Codec<double> {
  static Result<double> read(const Value& v) { return detail::read_float(v, "f64"); }
  static void write(Writer& w, double x) { w.f64(x); }
  static void walk(FloatWalk& w, double x) { w.check(x); }
};

template <>
struct Codec<std::string> {
  static Result<std::string> read(const Value& v) { return detail::read_string(v); }
  static void write(Writer& w, const std::string& s) { w.string(s); }
  static void walk(FloatWalk&, const std::string&) {}
};

template <NamedEnum E>
struct Codec<E> {
  static Result<E> read(const Value& v) {
    auto r = detail::read_variant(v, EnumNames<E>::names);
    if (!r) return std::unexpected(std::move(r.error()));
    return static_cast<E>(*r);
  }
  static void write(Writer& w, E e) { w.string(enum_name(e)); }
  static void walk(FloatWalk&, E) {}
};

// null for none; anything else is read by C.
template <class T, class C = Codec<T>>
struct OptionalCodec {
  static Result<std::optional<T>> read(const Value& v) {
    if (is_null(v)) return std::optional<T>();
    auto r = C::read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    // Made in place: a temporary optional of a variant is, to GCC 12, one it may destroy unmade.
    return Result<std::optional<T>>(std::in_place, std::in_place, std::move(*r));
  }
  static void write(Writer& w, const std::optional<T>& x) {
    if (x) {
      C::write(w, *x);
    } else {
      w.null();
    }
  }
  static void walk(FloatWalk& w, const std::optional<T>& x) {
    if (x) C::walk(w, *x);
  }
};

template <class T>
struct Codec<std::optional<T>> : OptionalCodec<T> {};

template <class T>
struct Codec<std::shared_ptr<const T>> {
  static Result<std::shared_ptr<const T>> read(const Value& v) {
    auto r = Codec<T>::read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::make_shared<const T>(std::move(*r));
  }
  static void write(Writer& w, const std::shared_ptr<const T>& x) { Codec<T>::write(w, *x); }
  static void walk(FloatWalk& w, const std::shared_ptr<const T>& x) { Codec<T>::walk(w, *x); }
};

// A sequence of any length, each value read by C.
template <class T, class C = Codec<T>>
struct ListCodec {
  static Result<std::vector<T>> read(const Value& v) {
    if (!is_array(v)) return std::unexpected(detail::not_a_sequence(v));
    const std::size_t n = length(v);
    std::vector<T> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      auto r = C::read(element(v, i));
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  }
  static void write(Writer& w, const std::vector<T>& xs) {
    w.begin_array();
    for (const auto& x : xs) C::write(w, x);
    w.end_array();
  }
  static void walk(FloatWalk& w, const std::vector<T>& xs) {
    for (std::size_t i = 0; i < xs.size() && !w.failed(); ++i) {
      w.push_index(i);
      C::walk(w, xs[i]);
      w.pop();
    }
  }
};

template <class T>
struct Codec<std::vector<T>> : ListCodec<T> {};

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  static std::string expected() { return "an array of length " + std::to_string(N); }
  static Result<std::array<T, N>> read(const Value& v) {
    const std::size_t n = length(v);
    if (!is_array(v) || n < N) return std::unexpected(detail::fixed_length_error(v, N));
    std::array<T, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
      auto r = Codec<T>::read(element(v, i));
      if (!r) return std::unexpected(std::move(r.error()));
      out[i] = std::move(*r);
    }
    if (n > N) return std::unexpected(detail::surplus_error(n));
    return out;
  }
  static void write(Writer& w, const std::array<T, N>& xs) {
    w.begin_array();
    for (const auto& x : xs) Codec<T>::write(w, x);
    w.end_array();
  }
  static void walk(FloatWalk& w, const std::array<T, N>& xs) {
    for (std::size_t i = 0; i < N && !w.failed(); ++i) {
      w.push_index(i);
      Codec<T>::walk(w, xs[i]);
      w.pop();
    }
  }
};

// A pair [a, b], each value read by its own codec.
template <class A, class B, class CA = Codec<A>, class CB = Codec<B>>
struct PairCodec {
  using P = std::pair<A, B>;
  static Result<P> read(const Value& v) {
    constexpr std::string_view expected = "a tuple of size 2";
    if (!is_array(v)) return std::unexpected(invalid_type(v, expected));
    const std::size_t n = length(v);
    if (n < 1) return std::unexpected(invalid_length(0, expected));
    auto a = CA::read(element(v, 0));
    if (!a) return std::unexpected(std::move(a.error()));
    if (n < 2) return std::unexpected(invalid_length(1, expected));
    auto b = CB::read(element(v, 1));
    if (!b) return std::unexpected(std::move(b.error()));
    if (n > 2) return std::unexpected(detail::surplus_error(n));
    return P(std::move(*a), std::move(*b));
  }
  static void write(Writer& w, const P& p) {
    w.begin_array();
    CA::write(w, p.first);
    CB::write(w, p.second);
    w.end_array();
  }
  static void walk(FloatWalk& w, const P& p) {
    w.push_index(0);
    CA::walk(w, p.first);
    w.pop();
    if (w.failed()) return;
    w.push_index(1);
    CB::walk(w, p.second);
    w.pop();
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> : PairCodec<A, B> {};

// ---- Records -----------------------------------------------------------------------------------

// Required: a missing key is refused (an optional member reads a missing key as empty).
// Default: a missing key keeps the member's value in a default-constructed record.
// OmitEmpty: as Default, and the key is left out of the written form while the member holds
// nothing (an optional without a value, an empty container).
enum class Presence : unsigned char { Required, Default, OmitEmpty };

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

namespace detail {
template <std::size_t I, class F>
struct FieldSlot {
  F field;
};
template <class Seq, class... F>
struct FieldList;
template <std::size_t... I, class... F>
struct FieldList<std::index_sequence<I...>, F...> : FieldSlot<I, F>... {
  static constexpr std::size_t size = sizeof...(F);
};
template <std::size_t I, class F>
constexpr const F& field_at(const FieldSlot<I, F>& slot) {
  return slot.field;
}
}  // namespace detail

// The fields of a record in declaration order: a plain aggregate, far cheaper to compile than a
// std::tuple.
template <class... F>
constexpr detail::FieldList<std::index_sequence_for<F...>, F...> field_list(F... fields) {
  return {{fields}...};
}

// Specialise Record<T> with
//   static constexpr std::string_view name = "PixelFormat";
//   static constexpr auto fields = field_list(field("mode", &PixelFormat::mode), ...);
// T must be default-constructible.
template <class T>
struct Record;

template <class T>
concept IsRecord = requires {
  Record<T>::name;
  Record<T>::fields;
};

// How many fields a record has.
template <IsRecord T>
inline constexpr std::size_t field_count = std::remove_cvref_t<decltype(Record<T>::fields)>::size;

namespace detail {

template <class M>
struct IsOptional : std::false_type {};
template <class M>
struct IsOptional<std::optional<M>> : std::true_type {};

// What the record machinery needs to know of one member type, shared by every field of that type
// and codec, so that a record costs one small table rather than code per field.
struct MemberOps {
  bool (*read)(const Value& v, void* member, Error& error);
  void (*write)(Writer& w, const void* member);
  void (*walk)(FloatWalk& w, const void* member);
};

struct FieldInfo {
  std::string_view key;
  Presence presence;
  bool optional;  // a std::optional member: a missing key reads as empty
  void* (*member)(void* record);
  const MemberOps* ops;
  bool (*empty)(const void* member);  // Presence::OmitEmpty only
};

template <class C, class M>
bool read_member(const Value& v, void* member, Error& error) {
  auto r = C::read(v);
  if (!r) {
    error = std::move(r.error());
    return false;
  }
  *static_cast<M*>(member) = std::move(*r);
  return true;
}
template <class C, class M>
void write_member(Writer& w, const void* member) {
  C::write(w, *static_cast<const M*>(member));
}
template <class C, class M>
void walk_member(FloatWalk& w, const void* member) {
  C::walk(w, *static_cast<const M*>(member));
}
// A codec that only writes (its record is read through another form) leaves read empty.
template <class C, class M>
constexpr auto member_reader() {
  if constexpr (requires(const Value& v) { C::read(v); }) {
    return &read_member<C, M>;
  } else {
    return static_cast<bool (*)(const Value&, void*, Error&)>(nullptr);
  }
}
template <class C, class M>
inline constexpr MemberOps member_ops{member_reader<C, M>(), &write_member<C, M>, &walk_member<C, M>};

template <class M>
bool member_empty(const void* member) {
  const M& m = *static_cast<const M*>(member);
  if constexpr (IsOptional<M>::value) {
    return !m.has_value();
  } else {
    return m.empty();
  }
}

template <class R, auto P>
void* member_of(void* record) {
  return &(static_cast<R*>(record)->*P);
}

template <class R, std::size_t I>
constexpr FieldInfo field_info() {
  constexpr auto f = field_at<I>(Record<R>::fields);
  using F = std::remove_cv_t<decltype(f)>;
  using M = typename F::Member;
  bool (*empty)(const void*) = nullptr;
  if constexpr (f.presence == Presence::OmitEmpty) empty = &member_empty<M>;
  return FieldInfo{f.key, f.presence, IsOptional<M>::value, &member_of<R, f.member>,
                   &member_ops<typename F::Coder, M>, empty};
}

template <class R, std::size_t... I>
constexpr std::array<FieldInfo, sizeof...(I)> make_field_table(std::index_sequence<I...>) {
  return {field_info<R, I>()...};
}

template <class R>
inline constexpr auto field_table = make_field_table<R>(std::make_index_sequence<field_count<R>>{});

// Decided on the field types rather than on the table's function pointers, which some
// instrumented builds do not treat as constants.
template <class C>
concept HasReader = requires(const Value& v) { C::read(v); };
template <class R, std::size_t I>
using FieldCoder = typename std::remove_cvref_t<decltype(field_at<I>(Record<R>::fields))>::Coder;
template <class R, std::size_t... I>
constexpr bool fields_readable(std::index_sequence<I...>) {
  return (... && HasReader<FieldCoder<R, I>>);
}
template <class R>
constexpr bool readable() {
  return fields_readable<R>(std::make_index_sequence<field_count<R>>{});
}

bool read_record_fields(const Value& v, std::string_view name, std::size_t array_offset,
                        std::span<const FieldInfo> fields, void* record, Error& error);
void write_record_fields(Writer& w, const void* record, std::span<const FieldInfo> fields);
void walk_record_fields(FloatWalk& w, const void* record, std::span<const FieldInfo> fields);

}  // namespace detail

// Reads a record from an object or from an array of its values starting at `array_offset` (the
// values that follow the tag of an internally tagged enumeration); `name` is what errors call it
// ("Rect", "variant LiveShape::Rect").
template <IsRecord T>
Result<T> read_record(const Value& v, std::string_view name, std::size_t array_offset = 0) {
  static_assert(detail::readable<T>(), "a field's codec has no reader");
  T out{};
  Error error;
  if (!detail::read_record_fields(v, name, array_offset, detail::field_table<T>, &out, error)) {
    return std::unexpected(std::move(error));
  }
  return out;
}

// Writes the record's keys and values into the object being written (after an enumeration's
// tag, say).
template <IsRecord T>
void write_fields(Writer& w, const T& x) {
  detail::write_record_fields(w, &x, detail::field_table<T>);
}

// The codec of a record; a record that needs to adjust one operation specialises Codec<T>
// deriving from this.
//
// The operations are defined out of the class so that an area can compile them once: its json.hpp
// declares `extern template struct RecordCodec<T>;` and one of its .cpp files instantiates them
// with `template struct RecordCodec<T>;`. Every other file that reads or writes T then only calls
// them.
template <IsRecord T>
struct RecordCodec {
  static Result<T> read(const Value& v);
  static void write(Writer& w, const T& x);
  static void walk(FloatWalk& w, const T& x);
};

template <IsRecord T>
Result<T> RecordCodec<T>::read(const Value& v) {
  return read_record<T>(v, Record<T>::name);
}
template <IsRecord T>
void RecordCodec<T>::write(Writer& w, const T& x) {
  w.begin_object();
  write_fields(w, x);
  w.end_object();
}
template <IsRecord T>
void RecordCodec<T>::walk(FloatWalk& w, const T& x) {
  detail::walk_record_fields(w, &x, detail::field_table<T>);
}

template <IsRecord T>
struct Codec<T> : RecordCodec<T> {};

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
