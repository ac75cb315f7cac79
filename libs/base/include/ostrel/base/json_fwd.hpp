#pragma once
// Light declarations of the JSON toolkit for widely included headers.

#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>

namespace ostrel::base::json {

// A runtime JSON value: object keys in byte order; numbers stay unsigned, negative or float.
using Value = nlohmann::json;
// A record's JSON tree as written: keys in declaration order.
using Ordered = nlohmann::ordered_json;

// The error of reading a JSON form, with its user-facing text.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  const std::string& message() const noexcept { return message_; }
  bool operator==(const Error&) const = default;

 private:
  std::string message_;
};

template <class T>
using Result = std::expected<T, Error>;

// How floats are placed into a written tree: Text keeps a 32-bit float's shortest digits (the
// manifest and other JSON files), Value widens it to the exact double (runtime values).
enum class FloatStyle { Text, Value };

}  // namespace ostrel::base::json
