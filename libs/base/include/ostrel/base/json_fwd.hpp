#pragma once
// Light declarations of the JSON toolkit for widely included headers.

#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>

namespace ostrel::base::json {

// A runtime JSON value: object keys in byte order; numbers stay unsigned, negative or float.
using Value = nlohmann::json;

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

// What a reader looks for in a text (json_keys.hpp).
struct Keys;

}  // namespace ostrel::base::json
