#pragma once
// The primitives every PSD/PSB structure is read and written with: a bounds-checked cursor that
// reports a shortfall as a value and never moves on failure, the string forms of the format, and the
// appends onto the file being built, among them a length field filled in once its section is written.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/psd/psd_error.hpp"

namespace ostrel::psd {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
template <class T>
using Result = std::expected<T, PsdError>;
using Status = std::expected<void, PsdError>;

// A cursor over a view of bytes it does not own. Positions in errors count from the start of this
// reader's own view, so a sub-reader reports offsets inside its section.
class Reader {
 public:
  Reader() = default;
  explicit Reader(ByteView data, bool little_endian = false) noexcept : data_(data), little_(little_endian) {}

  std::uint64_t len() const noexcept { return data_.size(); }
  std::uint64_t pos() const noexcept { return pos_; }
  std::uint64_t remaining() const noexcept { return data_.size() - pos_; }
  bool at_end() const noexcept { return pos_ == data_.size(); }
  bool little_endian() const noexcept { return little_; }
  // The bytes not read yet.
  ByteView rest() const noexcept { return data_.subspan(pos_); }
  ByteView data() const noexcept { return data_; }

  Result<std::uint8_t> u8();
  Result<std::uint16_t> u16();
  Result<std::int16_t> i16();
  Result<std::uint32_t> u32();
  Result<std::int32_t> i32();
  Result<std::uint64_t> u64();
  Result<double> f64();
  // Four bytes exactly as stored, whatever the byte order: signatures, keys, OSType codes.
  Result<std::array<std::uint8_t, 4>> array();
  Result<ByteView> bytes_u64(std::uint64_t n);
  Status skip(std::uint64_t n);
  Result<Reader> sub(std::uint64_t n);
  // A section length: 8 bytes when `wide`, else 4 (zero-extended).
  Result<std::uint64_t> len_field(bool wide);

  // The shortfall error of a read of `n` bytes at the current position.
  PsdError short_by(std::uint64_t n) const noexcept { return PsdError::unexpected_end(pos_, n - remaining()); }

 private:
  Result<std::uint64_t> number(unsigned width);

  ByteView data_;
  std::uint64_t pos_ = 0;
  bool little_ = false;
};

// A Pascal string's bytes (undecoded); padding after it up to a multiple of `align` is skipped unread.
Result<Bytes> read_pascal(Reader& r, unsigned align);
// At most 255 bytes of `bytes`, cut byte-wise, then zero padding up to a multiple of `align`.
void write_pascal(Bytes& out, ByteView bytes, unsigned align);
// A u32 count and that many UTF-16 code units in the reader's byte order, exactly as stored.
Result<std::vector<std::uint16_t>> read_unicode_units(Reader& r);

// Appends onto the file being built; every number big-endian.
void put(Bytes& out, ByteView bytes);
void put_u8(Bytes& out, std::uint8_t v);
void put_u16(Bytes& out, std::uint16_t v);
void put_i16(Bytes& out, std::int16_t v);
void put_u32(Bytes& out, std::uint32_t v);
void put_i32(Bytes& out, std::int32_t v);
void put_u64(Bytes& out, std::uint64_t v);
void put_f64(Bytes& out, double v);
// Reserves a length field (8 bytes when `wide`, else 4) and returns its offset for `end_len`.
std::size_t begin_len(Bytes& out, bool wide);
// Fills the field at `at` with the count of bytes appended after it; a 4-byte field that cannot hold
// it fails with the limit error and stays zero.
Status end_len(Bytes& out, std::size_t at, bool wide);

inline constexpr const char* kSectionTooLarge = "section too large for 32-bit length (use PSB)";

// Four-byte codes written as text in the source ("8BIM", "luni").
constexpr std::array<std::uint8_t, 4> code(const char (&s)[5]) noexcept {
  return {static_cast<std::uint8_t>(s[0]), static_cast<std::uint8_t>(s[1]), static_cast<std::uint8_t>(s[2]),
          static_cast<std::uint8_t>(s[3])};
}

}  // namespace ostrel::psd

namespace ostrel::psd {

// UTF-16 code units as text; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::span<const std::uint16_t> units);
// Text as UTF-16 code units (malformed UTF-8 reads as U+FFFD).
std::vector<std::uint16_t> utf8_to_utf16(std::string_view text);

}  // namespace ostrel::psd
