#pragma once
// The document stream of an Affinity file: a typed object graph with a root object whose fields
// hold values, arrays and further objects, objects defined once by id and referenced elsewhere. The
// parser knows nothing of what the tags mean; it gives a flat list of objects with tagged values,
// objects referring to each other by index.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ostrel/affinity/error.hpp"

namespace ostrel::affinity {

// A four-character code named by its characters in reading order ('PagR'); stored as a
// little-endian 32-bit number whose big-endian bytes are those characters.
using Tag = std::uint32_t;

constexpr Tag tag(const char (&s)[5]) {
  return std::uint32_t{static_cast<std::uint8_t>(s[0])} << 24 | std::uint32_t{static_cast<std::uint8_t>(s[1])} << 16 |
         std::uint32_t{static_cast<std::uint8_t>(s[2])} << 8 | std::uint32_t{static_cast<std::uint8_t>(s[3])};
}
// The n-th character (0..3) of a tag in reading order.
constexpr char tag_char(Tag t, int n) { return static_cast<char>(t >> (24 - 8 * n) & 0xFF); }

}  // namespace ostrel::affinity

namespace ostrel::affinity::stream {

struct Value;

struct Pair {
  std::uint16_t first = 0;
  std::uint16_t second = 0;
  friend bool operator==(const Pair&, const Pair&) = default;
};
struct Str {
  std::string text;
  friend bool operator==(const Str&, const Str&) = default;
};
struct Ints {
  std::vector<std::int64_t> values;  // 2 to 6
  friend bool operator==(const Ints&, const Ints&) = default;
};
struct Floats {
  std::vector<double> values;  // 2 to 6
  friend bool operator==(const Floats&, const Floats&) = default;
};
struct Bytes {
  std::vector<std::uint8_t> bytes;  // a 16-bit length or a fixed length
  friend bool operator==(const Bytes&, const Bytes&) = default;
};
struct Blob {
  std::vector<std::uint8_t> bytes;  // a 32-bit length
  friend bool operator==(const Blob&, const Blob&) = default;
};
struct EntryName {
  std::string name;  // an archive entry: tile data, embedded images
  friend bool operator==(const EntryName&, const EntryName&) = default;
};
struct Flags {
  std::uint64_t bits = 0;
  friend bool operator==(const Flags&, const Flags&) = default;
};
struct Obj {
  std::optional<std::uint32_t> index;  // none: a null reference
  friend bool operator==(const Obj&, const Obj&) = default;
};
struct Array {
  std::vector<Value> items;
  friend bool operator==(const Array&, const Array&) = default;
};

// The variants in this order: Int, UInt, Float, Bool, Pair, Str, Ints, Floats, Bytes, Blob,
// EntryName, Flags, Obj, Array.
struct Value {
  std::variant<std::int64_t, std::uint64_t, double, bool, Pair, Str, Ints, Floats, Bytes, Blob, EntryName, Flags,
               Obj, Array>
      v;

  template <class T>
  const T* as() const noexcept {
    return std::get_if<T>(&v);
  }
  // An Int, or a UInt below 2^63, read as a signed value.
  std::optional<std::int64_t> integer() const noexcept;
  // A finite Float.
  std::optional<double> finite() const noexcept;
  // An Obj holding an index.
  std::optional<std::uint32_t> object() const noexcept;
  friend bool operator==(const Value&, const Value&) = default;
};

enum class Origin : std::uint8_t { Root, Defined, InlineWithClass, InlineWithoutTags };

struct Object {
  std::vector<Tag> classes;                    // the class chain in file order
  std::vector<std::pair<Tag, Value>> fields;   // file order; a tag may occur more than once
  Tag cls = 0;
  Origin origin = Origin::Root;

  // The first field with the tag, whatever its variant.
  const Value* field(Tag t) const noexcept;
  // The last field with the tag.
  const Value* last_field(Tag t) const noexcept;
};

struct Stream {
  std::vector<Object> objects;
  std::uint32_t root = 0;

  // The object at an index, or null outside the list.
  const Object* at(std::uint32_t index) const noexcept;
  // The first field with the tag of the object at `index`, or null.
  const Value* field(std::uint32_t index, Tag t) const noexcept;
  // The lookups stop at the first field with the tag, even when its value has another variant.
  std::optional<double> f64(std::uint32_t index, Tag t) const noexcept;
  std::optional<std::uint32_t> obj(std::uint32_t index, Tag t) const noexcept;
  std::optional<bool> boolean(std::uint32_t index, Tag t) const noexcept;
  std::vector<std::uint32_t> objs(std::uint32_t index, Tag t) const;
  std::optional<std::int64_t> integer(std::uint32_t index, Tag t) const noexcept;
  // A Floats of exactly n finite values.
  std::optional<std::vector<double>> floats(std::uint32_t index, Tag t, std::size_t n) const;
  std::optional<std::string_view> str(std::uint32_t index, Tag t) const noexcept;
};

std::expected<Stream, Error> parse(std::span<const std::uint8_t> bytes);

}  // namespace ostrel::affinity::stream
