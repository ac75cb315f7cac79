#pragma once
// The .NET binary serialization stream of Paint.NET documents, read as an object graph that is
// queried by class and member name. No type named in the stream is ever looked up: names are text.
// Every count, length, nesting level and reference chain is bounded, and byte arrays, doubles and
// singles are skipped rather than kept, so the pixel-sized parts never become values.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "ostrel/io/io.hpp"

namespace ostrel::io::pdn::nrbf {

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes, std::size_t at = 0) : bytes_(bytes), at_(at) {}

  std::expected<std::uint8_t, IoError> byte();
  std::expected<std::int32_t, IoError> le_i32();
  std::expected<std::uint32_t, IoError> be_u32();
  std::expected<std::span<const std::uint8_t>, IoError> take(std::uint64_t n);
  // A little-endian count in 0..=1,000,000.
  std::expected<std::uint32_t, IoError> count();

  std::size_t position() const noexcept { return at_; }
  std::size_t remaining() const noexcept { return bytes_.size() - at_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_;
};

struct Class {
  std::string name;
  std::vector<std::string> member_names;
  std::vector<std::optional<std::uint8_t>> member_types;  // a primitive code: stored inline
};

struct Value;
struct Object {
  std::shared_ptr<const Class> cls;
  std::vector<Value> members;
};
struct Null {};
struct Ref {
  std::int32_t id = 0;
};

struct Value {
  std::variant<Null, bool, std::int64_t, std::string, Ref, std::vector<Value>, Object> v;
};

class Graph {
 public:
  std::unordered_map<std::int32_t, Value> objects;
  std::vector<std::int32_t> order;  // ids in the order their definitions began
  Value root;

  std::expected<const Value*, IoError> resolve(const Value& value) const;
  std::expected<std::string_view, IoError> class_name(const Value& value) const;
  std::expected<const Value*, IoError> optional_field(const Value& value, std::string_view member) const;
  std::expected<const Value*, IoError> field(const Value& value, std::string_view member) const;
  std::expected<const std::vector<Value>*, IoError> array(const Value& value) const;
  std::expected<std::string_view, IoError> string(const Value& value) const;
  std::expected<bool, IoError> boolean(const Value& value) const;
  std::expected<std::int64_t, IoError> integer(const Value& value) const;
  // (id, object) of every object of exactly that class, in definition order.
  std::vector<std::pair<std::int32_t, const Value*>> objects_of_class(std::string_view name) const;
};

// The reader stands just after the MessageEnd record on success.
std::expected<Graph, IoError> parse(Reader& reader, const ExportCallbacks& callbacks);

}  // namespace ostrel::io::pdn::nrbf
