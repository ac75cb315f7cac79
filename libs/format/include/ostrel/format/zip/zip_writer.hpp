#pragma once
// Builds a stored-only ZIP archive in memory: every entry uncompressed, UTF-8 names, no directory
// entries, no extra fields, no ZIP64. The payloads of a bundle are compressed already.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/format/error.hpp"

namespace ostrel::codecs {
class ByteSink;
}

namespace ostrel::format::zip {

class ZipWriter {
 public:
  // Appends one entry, keeping a copy of the data; a failure writes nothing and leaves the writer
  // usable for what it holds.
  std::expected<void, FormatError> add(std::string_view name, std::span<const std::uint8_t> data);
  // The same without a copy, the data's CRC-32 already known (a writer that keeps the objects of its
  // last archive keeps their checksums too). The data must stay alive and unchanged until finish.
  std::expected<void, FormatError> add_borrowed(std::string_view name, std::span<const std::uint8_t> data,
                                                std::uint32_t crc);
  // The whole archive: entries in the order added, then the central directory and the end record.
  // Every entry's place is known from the sizes before anything is written, so a large archive is
  // filled on the worker pool. A failure leaves the writer as it was.
  std::expected<std::vector<std::uint8_t>, FormatError> finish() &&;

  std::uint16_t count() const noexcept { return static_cast<std::uint16_t>(entries_.size()); }

 private:
  struct Entry {
    std::string name;
    std::span<const std::uint8_t> data;
    std::uint32_t crc = 0;
    std::uint64_t offset = 0;  // of the local header
  };
  std::expected<void, FormatError> check(std::string_view name, std::size_t data_size) const;

  std::vector<Entry> entries_;
  std::vector<std::vector<std::uint8_t>> owned_;  // the copies `add` keeps
  std::uint64_t local_size_ = 0;                  // local headers, names and data
  std::uint64_t central_size_ = 0;
};

// The same archive written into a sink as its entries come: an entry's header and data go out when
// it is added and only its directory record is kept, so an archive far larger than memory is
// written while each entry's data lives only as long as the call that adds it. The limits are
// ZipWriter's; a failure leaves part of an archive in the sink.
class ZipStream {
 public:
  explicit ZipStream(codecs::ByteSink& sink) noexcept : sink_(sink) {}

  std::expected<void, FormatError> add(std::string_view name, std::span<const std::uint8_t> data,
                                       std::uint32_t crc);
  // The central directory and the end record.
  std::expected<void, FormatError> finish();

 private:
  struct Entry {
    std::string name;
    std::uint32_t crc = 0;
    std::uint32_t size = 0;
    std::uint32_t offset = 0;
  };
  codecs::ByteSink& sink_;
  std::vector<Entry> entries_;
  std::uint64_t local_size_ = 0;
  std::uint64_t central_size_ = 0;
};

}  // namespace ostrel::format::zip
