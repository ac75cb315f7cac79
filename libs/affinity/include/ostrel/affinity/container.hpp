#pragma once
// The archive an Affinity document is stored in: a header, a chain of allocation tables written by
// successive saves (the newest first) and data blocks. `open` turns the tables into a map from entry
// name to entry; `read` gives one entry's bytes, decompressed, un-predicted and checked. The archive
// borrows the file's bytes and never copies them.

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/affinity/error.hpp"

namespace ostrel::affinity::container {

struct Entry {
  std::string name;
  std::uint64_t offset = 0;  // of the data block ("#Fil" stands there)
  std::uint64_t size = 0;    // decoded size
  std::uint64_t stored = 0;  // bytes after the block tag when compressed
  std::uint32_t id = 0;
  std::uint32_t crc = 0;       // CRC-32 of the decoded, un-predicted bytes
  std::uint8_t method = 0;     // bits 0-1 compression, bit 5 plane split, bits 6-7 predictor
};

class Archive {
 public:
  static std::expected<Archive, Error> open(std::span<const std::uint8_t> file, const ReadLimits& limits);

  std::expected<std::vector<std::uint8_t>, Error> read(std::string_view name);
  // The entries as read one after another would give them, decompressed on the worker pool; the
  // first failure in that order is the result, and the total counts what came before it.
  std::expected<std::vector<std::vector<std::uint8_t>>, Error> read_each(std::span<const std::string_view> names);

  const std::map<std::string, Entry, std::less<>>& entries() const noexcept { return entries_; }
  std::uint16_t version() const noexcept { return version_; }
  std::uint16_t flags() const noexcept { return flags_; }
  std::uint64_t table_offset() const noexcept { return table_offset_; }
  std::uint64_t thumbnail_offset() const noexcept { return thumbnail_offset_; }
  std::uint32_t tables() const noexcept { return tables_; }
  std::uint64_t total_read() const noexcept { return total_read_; }
  const ReadLimits& limits() const noexcept { return limits_; }
  std::span<const std::uint8_t> file() const noexcept { return file_; }

 private:
  Archive() = default;
  // The limits and bounds of one entry, with `total` as the running sum it adds to.
  std::expected<const Entry*, Error> admit(std::string_view name, std::uint64_t& total) const;
  std::expected<std::vector<std::uint8_t>, Error> decode(const Entry& e) const;
  std::span<const std::uint8_t> file_;
  std::map<std::string, Entry, std::less<>> entries_;
  std::uint16_t version_ = 0;
  std::uint16_t flags_ = 0;
  std::uint64_t table_offset_ = 0;
  std::uint64_t thumbnail_offset_ = 0;
  std::uint32_t tables_ = 0;
  std::uint64_t total_read_ = 0;
  ReadLimits limits_;
};

// The header checks that open and the preview reader share: signature, version, flags, file kind,
// the information and protocol headers, in this order.
std::expected<void, Error> check_header(std::span<const std::uint8_t> file);

}  // namespace ostrel::affinity::container
