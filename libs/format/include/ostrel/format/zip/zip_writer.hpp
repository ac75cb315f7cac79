#pragma once
// Builds a stored-only ZIP archive in memory: every entry uncompressed, UTF-8 names, no directory
// entries, no extra fields, no ZIP64. The payloads of a bundle are compressed already.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "ostrel/format/error.hpp"

namespace ostrel::format::zip {

class ZipWriter {
 public:
  // Appends one entry; a failure writes nothing and leaves the writer usable for what it holds.
  std::expected<void, FormatError> add(std::string_view name, std::span<const std::uint8_t> data);
  // The whole archive: entries in the order added, then the central directory and the end record.
  std::expected<std::vector<std::uint8_t>, FormatError> finish() &&;

  std::uint16_t count() const noexcept { return count_; }

 private:
  std::vector<std::uint8_t> local_;
  std::vector<std::uint8_t> central_;
  std::uint16_t count_ = 0;
};

}  // namespace ostrel::format::zip
