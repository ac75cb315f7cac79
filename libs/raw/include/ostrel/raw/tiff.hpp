#pragma once
// The TIFF structures inside camera raw files, read defensively: every accessor answers "absent"
// (or an empty list) for what it cannot read, and nothing is read outside the bytes. Offsets are
// relative to the start of the slice the reader was made over.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostrel::raw::tiff {

struct Entry {
  std::uint64_t value_offset = 0;  // the value itself, or where the entry's offset field points
  std::uint32_t count = 0;
  std::uint16_t tag = 0;
  std::uint16_t field_type = 0;
  friend bool operator==(const Entry&, const Entry&) = default;
};

struct Ifd {
  std::vector<Entry> entries;  // file order, duplicates kept
  std::uint64_t offset = 0;    // where the entry count stands

  // The first entry with the tag.
  const Entry* entry(std::uint16_t tag) const noexcept;
};

// Bytes of one element of a field type; 0 for unknown types.
std::uint32_t type_size(std::uint16_t field_type) noexcept;

inline constexpr std::uint32_t MAX_ENTRIES = 4096;
inline constexpr std::size_t MAX_WALK = 64;
inline constexpr std::size_t MAX_CHILDREN = 16;
inline constexpr std::uint32_t MAX_LIST = 1'048'576;

class Tiff {
 public:
  Tiff(std::span<const std::uint8_t> data, std::uint64_t first_ifd, bool little_endian)
      : data_(data), first_ifd_(first_ifd), little_endian_(little_endian) {}

  // Standard TIFF in either byte order, and the Panasonic and Olympus variants of the signature.
  static std::optional<Tiff> parse(std::span<const std::uint8_t> data);

  std::span<const std::uint8_t> data() const noexcept { return data_; }
  std::uint64_t first_ifd() const noexcept { return first_ifd_; }
  bool little_endian() const noexcept { return little_endian_; }

  std::optional<Ifd> ifd_at(std::uint64_t offset) const;
  // Pre-order: an IFD, its Exif IFD, its SubIFDs, then the next IFD of the chain; each offset once.
  std::vector<Ifd> all_ifds() const;

  std::optional<std::uint32_t> uint(const Entry& entry, std::uint32_t index) const;
  std::vector<std::uint32_t> uints(const Entry& entry) const;
  // Never NaN or infinite.
  std::optional<double> float_at(const Entry& entry, std::uint32_t index) const;
  std::vector<double> tag_floats(const Ifd& ifd, std::uint16_t tag) const;
  std::optional<std::string> tag_ascii(const Ifd& ifd, std::uint16_t tag) const;
  std::optional<std::span<const std::uint8_t>> raw(const Entry& entry) const;

 private:
  bool fits(const Entry& entry, std::uint32_t n) const;
  std::optional<std::uint16_t> u16(std::uint64_t at) const;
  std::optional<std::uint32_t> u32(std::uint64_t at) const;
  std::optional<std::uint64_t> u64(std::uint64_t at) const;

  std::span<const std::uint8_t> data_;
  std::uint64_t first_ifd_ = 0;
  bool little_endian_ = true;
};

}  // namespace ostrel::raw::tiff
