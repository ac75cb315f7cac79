#pragma once
// Reads ZIP archives held in memory: the central directory is checked and indexed when the reader
// opens, and entry data is read, bounded and CRC-checked only when asked for. Stored entries are
// what bundles hold; deflated ones are read for the layered-document formats.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ostrel/format/error.hpp"

namespace ostrel::format::zip {

// No byte past this can be reached by the 32-bit offsets and sizes of an archive's records (an
// entry's data ends before 2^33 + 131,098; the end record and the longest comment follow): a larger
// file is no archive this reader can use.
inline constexpr std::uint64_t MAX_ARCHIVE_BYTES = (std::uint64_t{1} << 33) + (std::uint64_t{1} << 18);

struct Entry {
  std::string name;  // invalid UTF-8 replaced by U+FFFD
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t data_offset = 0;
  std::uint32_t crc = 0;
  std::uint16_t method = 0;
  bool operator==(const Entry&) const = default;
};

class ZipReader {
 public:
  // Borrows `archive`, which must outlive the reader. Reads no entry data.
  static std::expected<ZipReader, FormatError> open(std::span<const std::uint8_t> archive);
  // Fills `into` with the archive's bytes from `offset` on (`into` never reaches past the archive's
  // end); false when they cannot be had.
  using ReadAt = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> into)>;
  // The same, with the local header of each entry read through `local_headers` rather than from
  // `archive`: a mapped archive whose every header is touched would map a page cluster around each
  // one, which for a bundle of tiles is most of the file.
  static std::expected<ZipReader, FormatError> open(std::span<const std::uint8_t> archive,
                                                    const ReadAt& local_headers);

  // Exact, case-sensitive; the first entry of a name wins.
  const Entry* find(std::string_view name) const;
  // The entry's uncompressed bytes; an entry declared larger than `max` fails before any data is read.
  std::expected<std::vector<std::uint8_t>, FormatError> read(const Entry& entry, std::uint64_t max) const;
  // The same bytes with the same checks, a stored entry borrowed from the archive without a copy and
  // a deflated one inflated into `scratch`.
  std::expected<std::span<const std::uint8_t>, FormatError> view(const Entry& entry, std::uint64_t max,
                                                                 std::vector<std::uint8_t>& scratch) const;
  // The same as view without the CRC check of a stored entry, for a caller that checks every byte of
  // what the entry decodes to by a stronger hash: the CRC would guard the same bytes again. The
  // caller must read the entry through view when its own check fails, so a damaged entry is still
  // refused for its CRC.
  std::expected<std::span<const std::uint8_t>, FormatError> view_hashed(const Entry& entry, std::uint64_t max,
                                                                        std::vector<std::uint8_t>& scratch) const;
  // Where a stored entry's bytes lie in the archive, [offset, offset + size), once the checks that
  // view makes before it looks at them have passed (the bound, the range, the sizes); for a reader
  // of the archive's file that reads the bytes itself. Only for method 0.
  struct Extent {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
  };
  std::expected<Extent, FormatError> stored_extent(const Entry& entry, std::uint64_t max) const;
  // Those bytes against the entry's CRC, refused as view refuses them.
  std::expected<void, FormatError> check_crc(const Entry& entry, std::span<const std::uint8_t> bytes) const;
  // find, then read; a missing name is corrupt "missing `…`".
  std::expected<std::vector<std::uint8_t>, FormatError> read_by_name(std::string_view name,
                                                                     std::uint64_t max) const;

  // In central-directory order.
  const std::vector<Entry>& entries() const noexcept { return entries_; }

 private:
  ZipReader() = default;
  std::expected<std::vector<std::uint8_t>, FormatError> read_unguarded(const Entry& entry,
                                                                       std::uint64_t max) const;
  // The bytes of a stored entry in the archive, checked.
  std::expected<std::span<const std::uint8_t>, FormatError> stored(const Entry& entry, std::uint64_t max,
                                                                   bool check_crc = true) const;

  std::vector<Entry> entries_;
  std::span<const std::uint8_t> archive_;
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index_;
};

// Little-endian fields; one that would end past the archive is corrupt "truncated zip".
std::expected<std::uint16_t, FormatError> u16_at(std::span<const std::uint8_t> archive, std::uint64_t offset);
std::expected<std::uint32_t, FormatError> u32_at(std::span<const std::uint8_t> archive, std::uint64_t offset);

}  // namespace ostrel::format::zip
