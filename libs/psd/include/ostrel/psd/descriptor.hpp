#pragma once
// Action descriptors: the keyed, typed settings trees that most modern layer blocks, several image
// resources, action files and preset templates are made of. One model and codec for all of them;
// the meaning of keys and classes belongs to the callers.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ostrel/psd/io.hpp"
#include "ostrel/psd/psd_error.hpp"

namespace ostrel::psd::descriptor {

using Code4 = std::array<std::uint8_t, 4>;

// Deeper trees than this are refused when read.
inline constexpr std::uint64_t kMaxDepth = 64;

// UTF-16 code units exactly as stored, usually ending in one NUL unit.
struct UnicodeString {
  std::vector<std::uint16_t> units;

  // The units of the text followed by one NUL unit: the form names and texts are written in.
  static UnicodeString new_nul(std::string_view text);
  // Trailing NUL units dropped, unpaired surrogates as U+FFFD.
  std::string to_string_lossy() const;
  friend bool operator==(const UnicodeString&, const UnicodeString&) = default;
};

// A key, class identifier or enumeration value: a four-character code or a byte string.
struct Id {
  enum class Kind : std::uint8_t { Code, String };
  Kind kind = Kind::Code;
  std::string bytes;  // exactly 4 bytes for a code

  // A four-byte text becomes a code, except the words that Photoshop always stores as strings.
  static Id make(std::string_view text);
  static Id code(std::string_view four);
  static Id string(std::string_view text);
  static std::expected<Id, PsdError> read(Reader& r);
  void write(Bytes& out) const;
  // True when the key's bytes are the text, whichever way it is stored.
  bool matches(std::string_view text) const noexcept { return bytes == text; }
  friend bool operator==(const Id&, const Id&) = default;
};

struct Class {
  UnicodeString name;
  Id id;

  static std::expected<Class, PsdError> read(Reader& r);
  void write(Bytes& out) const;
  friend bool operator==(const Class&, const Class&) = default;
};

struct Value;
struct Item;

struct Descriptor {
  UnicodeString name;
  Id class_id;
  std::vector<Item> items;

  static std::expected<Descriptor, PsdError> from_bytes(std::span<const std::uint8_t> bytes);
  // The first item whose key is the text.
  const Value* get(std::string_view key) const noexcept;
  // Appends the item even when the key is there already; builders chain it.
  Descriptor with(std::string_view key, Value value) &&;
  void write(Bytes& out) const;
  Bytes to_bytes() const;
  friend bool operator==(const Descriptor&, const Descriptor&);
};

namespace ref {
struct Property { Class cls; Id key; friend bool operator==(const Property&, const Property&) = default; };
struct ClassRef { Class cls; friend bool operator==(const ClassRef&, const ClassRef&) = default; };
struct Enumerated {
  Class cls;
  Id type;
  Id value;
  friend bool operator==(const Enumerated&, const Enumerated&) = default;
};
struct Offset { Class cls; std::int32_t offset = 0; friend bool operator==(const Offset&, const Offset&) = default; };
struct Identifier { Class cls; std::uint32_t id = 0; friend bool operator==(const Identifier&, const Identifier&) = default; };
struct Index { Class cls; std::uint32_t index = 0; friend bool operator==(const Index&, const Index&) = default; };
struct Name { Class cls; UnicodeString name; friend bool operator==(const Name&, const Name&) = default; };
}  // namespace ref

using ReferenceItem =
    std::variant<ref::Property, ref::ClassRef, ref::Enumerated, ref::Offset, ref::Identifier, ref::Index, ref::Name>;

namespace val {
struct Reference { std::vector<ReferenceItem> items; friend bool operator==(const Reference&, const Reference&) = default; };
struct Object { Descriptor d; friend bool operator==(const Object&, const Object&) = default; };
struct GlobalObject { Descriptor d; friend bool operator==(const GlobalObject&, const GlobalObject&) = default; };
struct List { std::vector<Value> values; friend bool operator==(const List&, const List&); };
struct Double { double v = 0.0; friend bool operator==(const Double&, const Double&) = default; };
struct UnitFloat {
  Code4 unit{};
  double v = 0.0;
  friend bool operator==(const UnitFloat&, const UnitFloat&) = default;
};
struct UnitFloats {
  Code4 unit{};
  std::vector<double> v;
  friend bool operator==(const UnitFloats&, const UnitFloats&) = default;
};
struct Text { UnicodeString s; friend bool operator==(const Text&, const Text&) = default; };
struct Enumerated { Id type; Id value; friend bool operator==(const Enumerated&, const Enumerated&) = default; };
struct Integer { std::int32_t v = 0; friend bool operator==(const Integer&, const Integer&) = default; };
struct LargeInteger { std::int64_t v = 0; friend bool operator==(const LargeInteger&, const LargeInteger&) = default; };
struct Boolean { bool v = false; friend bool operator==(const Boolean&, const Boolean&) = default; };
struct Type { Class c; friend bool operator==(const Type&, const Type&) = default; };
struct GlobalClass { Class c; friend bool operator==(const GlobalClass&, const GlobalClass&) = default; };
struct Alias { Bytes b; friend bool operator==(const Alias&, const Alias&) = default; };
struct FilePath { Bytes b; friend bool operator==(const FilePath&, const FilePath&) = default; };
struct RawData { Bytes b; friend bool operator==(const RawData&, const RawData&) = default; };
struct ObjectArray {
  std::uint32_t number = 0;
  Descriptor d;
  friend bool operator==(const ObjectArray&, const ObjectArray&) = default;
};
}  // namespace val

// One typed value; the alternatives stand in the order of their type tags.
struct Value {
  using Variant = std::variant<val::Reference, val::Object, val::GlobalObject, val::List, val::Double, val::UnitFloat,
                               val::UnitFloats, val::Text, val::Enumerated, val::Integer, val::LargeInteger,
                               val::Boolean, val::Type, val::GlobalClass, val::Alias, val::FilePath, val::RawData,
                               val::ObjectArray>;
  Variant v;

  Value() = default;
  template <typename T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, Value>)
  Value(T&& alt) : v(std::forward<T>(alt)) {}

  template <typename T>
  const T* as() const noexcept { return std::get_if<T>(&v); }
  friend bool operator==(const Value&, const Value&) = default;
};

struct Item {
  Id key;
  Value value;
  friend bool operator==(const Item&, const Item&) = default;
};

struct VersionedDescriptor {
  std::uint32_t version = 16;
  Descriptor descriptor;

  static std::expected<VersionedDescriptor, PsdError> read(Reader& r);
  // For blocks in which other data follows the descriptor: the value and the bytes it took.
  static std::expected<std::pair<VersionedDescriptor, std::size_t>, PsdError> parse_prefix(
      std::span<const std::uint8_t> bytes);
  Bytes to_bytes() const;
  friend bool operator==(const VersionedDescriptor&, const VersionedDescriptor&) = default;
};

std::expected<Descriptor, PsdError> read_descriptor(Reader& r, std::uint64_t depth);
std::expected<Value, PsdError> read_typed_value(Reader& r, const Code4& tag, std::uint64_t depth);
void write_value(const Value& value, Bytes& out);

// Room for min(count, 4096) elements: a damaged count reserves little ahead of reading.
template <typename T>
std::vector<T> vec_for_count(std::uint64_t count) {
  std::vector<T> v;
  v.reserve(static_cast<std::size_t>(count < 4096 ? count : 4096));
  return v;
}

}  // namespace ostrel::psd::descriptor
