#pragma once
// Our reader of the TIFF and BigTIFF container: header, directories and typed values, with every
// position bounds-checked and every sum overflow-checked. It never reads pixel data.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/codecs/tiff.hpp"

namespace ostrel::codecs::tiff {

// Bytes of one value of a field type; 0 for an unknown type.
std::uint64_t type_size(std::uint16_t field_type);

struct Entry {
  std::uint64_t count = 0;
  std::uint64_t value_offset = 0;  // the inline value field, or the offset it holds
  std::uint16_t tag = 0;
  std::uint16_t field_type = 0;
};

struct Ifd {
  std::vector<Entry> entries;
  std::uint64_t offset = 0;
  std::uint64_t next = 0;
  std::uint64_t next_pos = 0;
};

// The first entry with the tag; later duplicates are ignored.
const Entry* find_tag(std::span<const Entry> entries, std::uint16_t tag);

struct File {
  std::span<const std::uint8_t> data;
  std::uint64_t first_ifd = 0;
  bool little_endian = true;
  bool big = false;

  // The header rules shared by the page list, the decoder and the orientation reader.
  static std::expected<File, CodecError> parse(std::span<const std::uint8_t> bytes);
  std::uint64_t header_size() const { return big ? 16 : 8; }

  std::optional<std::uint64_t> read(std::uint64_t pos, unsigned size) const;  // 1, 2, 4 or 8 bytes
  std::optional<Ifd> ifd(std::uint64_t offset) const;
  // Value `index` of an unsigned integer entry (BYTE, SHORT, LONG, IFD, LONG8, IFD8).
  std::optional<std::uint64_t> uint(const Entry& entry, std::uint64_t index) const;
  std::optional<double> tag_f64(std::span<const Entry> entries, std::uint16_t tag) const;
  std::optional<std::vector<std::uint64_t>> tag_uints(std::span<const Entry> entries, std::uint16_t tag,
                                                      std::uint64_t max) const;
  // The bytes of an entry of a byte-sized type (BYTE, ASCII, SBYTE, UNDEFINED) when they lie inside.
  std::optional<std::span<const std::uint8_t>> byte_blob(const Entry& entry) const;
  // The value bytes of an entry of any type, as stored, when they lie inside.
  std::optional<std::span<const std::uint8_t>> value_bytes(const Entry& entry) const;
};

bool is_byte_type(std::uint16_t field_type);

// The walk of the directory graph from the header's first directory.
std::expected<TiffInfo, CodecError> info_of(const File& file);

CodecError err(std::string message);

}  // namespace ostrel::codecs::tiff
