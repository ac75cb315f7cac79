#pragma once
// The one error of the Affinity reader and the bounds of one read. The first error ends the read of
// a file; nothing read before it is kept.

#include <cstdint>
#include <string>
#include <utility>

namespace ostrel::affinity {

class Error {
 public:
  enum class Kind : std::uint8_t {
    Damaged,      // structural damage: truncation, bad tags, checksum and size mismatches
    Unsupported,  // a well-formed file of a kind or version this reader does not read
    Limit,        // a read limit or a fixed count limit was reached
  };

  static Error damaged(std::string message) { return {Kind::Damaged, std::move(message)}; }
  static Error unsupported(std::string message) { return {Kind::Unsupported, std::move(message)}; }
  static Error limit(std::string message) { return {Kind::Limit, std::move(message)}; }

  Kind kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }
  // "damaged Affinity file: …", "unsupported Affinity file: …", "Affinity file exceeds a safety
  // limit: …": what users see.
  std::string display() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

// Byte bounds of one read, given by the caller.
struct ReadLimits {
  std::uint64_t entry_bytes = 268'435'456;    // decoded size of any one entry
  std::uint64_t total_bytes = 1'073'741'824;  // decoded sizes of all entries read from one archive
  std::uint64_t pixel_bytes = 1'073'741'824;  // what the pixel decoder may spend
};

}  // namespace ostrel::affinity
