/*
 * Provides the byte-level reading and writing the rest of the library builds on. A Reader steps
 * through bytes it does not own and checks what remains before moving, so a failed read of a
 * single value leaves its position alone. It can read either byte order, whereas the put functions
 * append big-endian only. Sections of unknown size are written between begin_len and end_len, and
 * two functions at the end convert text between UTF-16 and UTF-8.
 */
#include "ostrel/psd/io.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace ostrel::psd {

// Joins up to 8 bytes into one number. The bytes 01 02 give 0x0102 in big-endian order and 0x0201
// in little-endian order, where the loop starts from the last byte.
Result<std::uint64_t> Reader::number(unsigned width) {
  if (remaining() < width) return std::unexpected(short_by(width));
  const std::uint8_t* p = data_.data() + pos_;
  std::uint64_t v = 0;
  if (little_) {
    for (unsigned i = width; i-- > 0;) v = (v << 8) | p[i];
  } else {
    for (unsigned i = 0; i < width; ++i) v = (v << 8) | p[i];
  }
  pos_ += width;
  return v;
}

Result<std::uint8_t> Reader::u8() {
  if (remaining() < 1) return std::unexpected(short_by(1));
  return data_[pos_++];
}

Result<std::uint16_t> Reader::u16() {
  auto v = number(2);
  if (!v) return std::unexpected(v.error());
  return static_cast<std::uint16_t>(*v);
}

Result<std::int16_t> Reader::i16() {
  auto v = u16();
  if (!v) return std::unexpected(v.error());
  // Reinterprets the bits, so 0xFFFF becomes -1.
  return std::bit_cast<std::int16_t>(*v);
}

Result<std::uint32_t> Reader::u32() {
  auto v = number(4);
  if (!v) return std::unexpected(v.error());
  return static_cast<std::uint32_t>(*v);
}

Result<std::int32_t> Reader::i32() {
  auto v = u32();
  if (!v) return std::unexpected(v.error());
  return std::bit_cast<std::int32_t>(*v);
}

Result<std::uint64_t> Reader::u64() { return number(8); }

Result<double> Reader::f64() {
  auto v = number(8);
  if (!v) return std::unexpected(v.error());
  return std::bit_cast<double>(*v);
}

Result<std::array<std::uint8_t, 4>> Reader::array() {
  if (remaining() < 4) return std::unexpected(short_by(4));
  std::array<std::uint8_t, 4> out;
  std::memcpy(out.data(), data_.data() + pos_, 4);
  pos_ += 4;
  return out;
}

// Returns a view without copying, valid only while the underlying buffer is. Comparing against the
// remaining size, and not adding n to the position first, means a huge n cannot wrap.
Result<ByteView> Reader::bytes_u64(std::uint64_t n) {
  if (remaining() < n) return std::unexpected(short_by(n));
  ByteView out = data_.subspan(pos_, n);
  pos_ += n;
  return out;
}

Status Reader::skip(std::uint64_t n) {
  if (remaining() < n) return std::unexpected(short_by(n));
  pos_ += n;
  return {};
}

// The child reader is confined to n bytes and inherits the byte order. The parent moves past all
// of them at once, however much of the child is later read.
Result<Reader> Reader::sub(std::uint64_t n) {
  auto bytes = bytes_u64(n);
  if (!bytes) return std::unexpected(bytes.error());
  return Reader(*bytes, little_);
}

Result<std::uint64_t> Reader::len_field(bool wide) { return number(wide ? 8 : 4); }

// Reads a length byte, that many bytes and padding. On failure the reader goes back to the length
// byte, so the caller can try something else.
Result<Bytes> read_pascal(Reader& r, unsigned align) {
  const Reader start = r;
  auto n = r.u8();
  if (!n) return std::unexpected(PsdError::unexpected_end(r.len(), 1));
  auto name = r.bytes_u64(*n);
  if (!name) {
    r = start;
    return std::unexpected(name.error());
  }
  const unsigned a = align == 0 ? 1 : align;
  // The length byte counts towards the alignment. A 4-byte name aligned to 4 uses 5 bytes and is
  // followed by 3 of padding. An alignment of 0 is treated as 1, which also avoids dividing by
  // zero.
  const std::uint64_t pad = (a - (1 + *n) % a) % a;
  if (auto ok = r.skip(pad); !ok) {
    r = start;
    return std::unexpected(ok.error());
  }
  return Bytes(name->begin(), name->end());
}

void write_pascal(Bytes& out, ByteView bytes, unsigned align) {
  // The length has to fit in one byte, so longer input is cut to 255 bytes.
  const std::size_t n = std::min<std::size_t>(bytes.size(), 255);
  out.push_back(static_cast<std::uint8_t>(n));
  out.insert(out.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
  const unsigned a = align == 0 ? 1 : align;
  for (std::size_t used = 1 + n; used % a != 0; ++used) out.push_back(0);
}

Result<std::vector<std::uint16_t>> read_unicode_units(Reader& r) {
  const Reader start = r;
  auto count = r.u32();
  if (!count) return std::unexpected(count.error());
  // The count is in 16-bit units, so 3 means 6 bytes. Doubling in 64 bits cannot overflow, and the
  // check against the remaining bytes comes before the vector is sized from the input.
  const std::uint64_t bytes = std::uint64_t{*count} * 2;
  if (r.remaining() < bytes) {
    const PsdError e = r.short_by(bytes);
    r = start;
    return std::unexpected(e);
  }
  std::vector<std::uint16_t> units(*count);
  // Cannot fail, because the check above covers all the units.
  for (auto& u : units) u = *r.u16();
  return units;
}

void put(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

void put_u8(Bytes& out, std::uint8_t v) { out.push_back(v); }

void put_u16(Bytes& out, std::uint16_t v) {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  out.insert(out.end(), b, b + 2);
}

void put_i16(Bytes& out, std::int16_t v) { put_u16(out, std::bit_cast<std::uint16_t>(v)); }

void put_u32(Bytes& out, std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                             static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  out.insert(out.end(), b, b + 4);
}

void put_i32(Bytes& out, std::int32_t v) { put_u32(out, std::bit_cast<std::uint32_t>(v)); }

void put_u64(Bytes& out, std::uint64_t v) {
  put_u32(out, static_cast<std::uint32_t>(v >> 32));
  put_u32(out, static_cast<std::uint32_t>(v));
}

void put_f64(Bytes& out, double v) { put_u64(out, std::bit_cast<std::uint64_t>(v)); }

// Reserves a zeroed length field and returns its offset, not a pointer, since later appends may
// move the buffer. end_len needs the same offset and the same width.
std::size_t begin_len(Bytes& out, bool wide) {
  const std::size_t at = out.size();
  out.resize(at + (wide ? 8 : 4), 0);
  return at;
}

Status end_len(Bytes& out, std::size_t at, bool wide) {
  const std::size_t width = wide ? 8 : 4;
  // The length leaves out the field itself: a wide field at 10 in a buffer of 30 bytes gives 12.
  const std::uint64_t n = out.size() - at - width;
  // Only the 4-byte form can fail, and it then leaves the field zero. Callers using the wide form
  // may ignore the status.
  if (!wide && n > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(PsdError::limit(kSectionTooLarge));
  for (std::size_t i = 0; i < width; ++i) out[at + i] = static_cast<std::uint8_t>(n >> (8 * (width - 1 - i)));
  return {};
}

}  // namespace ostrel::psd

#include "ostrel/base/utf8.hpp"

namespace ostrel::psd {

// Joins surrogate pairs and replaces a lone half with U+FFFD, so odd input still converts.
std::string utf16_to_utf8(std::span<const std::uint16_t> units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
      // increment keeps the second half from being read again.
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    base::append_utf8(out, c);
  }
  return out;
}

std::vector<std::uint16_t> utf8_to_utf16(std::string_view text) {
  std::vector<std::uint16_t> out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const base::Utf8Char c = base::decode_utf8(text, at, base::Utf8Invalid::Replace);
    at += c.length;
    const char32_t v = c.valid ? c.value : U'\uFFFD';
    if (v >= 0x10000) {
      // Splits a value above the 16-bit range into two halves, the reverse of utf16_to_utf8:
      // 0x1F600 less 0x10000 is 0xF600, giving D83D and DE00.
      out.push_back(static_cast<std::uint16_t>(0xD800 + ((v - 0x10000) >> 10)));
      out.push_back(static_cast<std::uint16_t>(0xDC00 + ((v - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<std::uint16_t>(v));
    }
  }
  return out;
}

}  // namespace ostrel::psd
