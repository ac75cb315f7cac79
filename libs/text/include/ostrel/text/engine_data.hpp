#pragma once
// The PostScript-like text in which Photoshop stores type layers and the document's text resources:
// a tree of dictionaries, arrays, strings, numbers, booleans and names, read in one forward pass and
// written back in Photoshop's own layout. What the keys mean is for the callers.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ostrel::text::engine_data {

struct Value;
struct Entry;

// Entries in reading order; duplicate keys stay separate entries and lookups see the first.
struct Dict {
  std::vector<Entry> entries;
  friend bool operator==(const Dict&, const Dict&);
};
struct Array {
  std::vector<Value> items;
  friend bool operator==(const Array&, const Array&);
};
struct String {
  std::string text;  // UTF-8
  friend bool operator==(const String&, const String&) = default;
};
struct Name {
  std::string text;  // without its slash
  friend bool operator==(const Name&, const Name&) = default;
};

struct Value {
  using Variant = std::variant<Dict, Array, String, std::int64_t, double, bool, Name>;
  Variant v;

  // Defined below Entry: a dictionary's entries must be complete where one is made or destroyed.
  Value();
  Value(Dict d);    // NOLINT: each variant is a value
  Value(Array a);   // NOLINT
  Value(String s);  // NOLINT
  Value(Name n);    // NOLINT
  static Value integer(std::int64_t i);
  static Value real(double d);
  static Value boolean(bool b);
  static Value string(std::string s);

  const Dict* dict() const noexcept { return std::get_if<Dict>(&v); }
  Dict* dict() noexcept { return std::get_if<Dict>(&v); }
  const Array* array() const noexcept { return std::get_if<Array>(&v); }
  Array* array() noexcept { return std::get_if<Array>(&v); }
  const std::int64_t* as_int() const noexcept { return std::get_if<std::int64_t>(&v); }
  const double* as_float() const noexcept { return std::get_if<double>(&v); }
  const bool* as_bool() const noexcept { return std::get_if<bool>(&v); }
  // The text of a string or a name.
  const std::string* text() const noexcept;

  // On a dictionary, the value of the first entry with the key.
  const Value* get(std::string_view key) const noexcept;
  Value* get(std::string_view key) noexcept;
  // On a dictionary, replaces the first entry's value or appends an entry; elsewhere nothing.
  void set(std::string_view key, Value value);
  const Value* path(std::initializer_list<std::string_view> keys) const noexcept;
  // A finite float, or an integer widened.
  std::optional<double> as_f64() const noexcept;

  friend bool operator==(const Value&, const Value&) = default;
};

struct Entry {
  std::string key;
  Value value;
  friend bool operator==(const Entry&, const Entry&) = default;
};

inline Value::Value() : v(Dict{}) {}
inline Value::Value(Dict d) : v(std::move(d)) {}
inline Value::Value(Array a) : v(std::move(a)) {}
inline Value::Value(String s) : v(std::move(s)) {}
inline Value::Value(Name n) : v(std::move(n)) {}
inline Value Value::integer(std::int64_t i) {
  Value x;
  x.v = i;
  return x;
}
inline Value Value::real(double d) {
  Value x;
  x.v = d;
  return x;
}
inline Value Value::boolean(bool b) {
  Value x;
  x.v = b;
  return x;
}
inline Value Value::string(std::string s) {
  return Value(String{std::move(s)});
}

// A cursor over borrowed bytes. Errors read "<message> at byte <position>".
struct Parser {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;

  explicit Parser(std::span<const std::uint8_t> b) : bytes(b) {}
  explicit Parser(std::string_view s) : bytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()) {}

  std::expected<Value, std::string> value(std::uint64_t depth);
  // With `pos` on a slash: the name behind it; `pos` is left on the delimiter that ends it.
  std::string name();
};

inline constexpr std::uint64_t kMaxDepth = 64;

// The raw bytes of a parenthesised string (escapes removed) as text: UTF-16 behind a byte-order
// mark, else one character per byte.
std::string decode_string(std::span<const std::uint8_t> raw);

std::vector<std::uint8_t> write(const Value& value);
// Dictionary entries without the enclosing brackets, as the document text block stores them.
std::vector<std::uint8_t> write_bare(const std::vector<Entry>& entries);
void write_value(const Value& value, std::size_t depth, std::vector<std::uint8_t>& out);

}  // namespace ostrel::text::engine_data
