/*
 * Decodes the variable-length integers and names of the binary format, moving the reader's
 * position forward and throwing a Failure on malformed input.
 */
#include "reader.hpp"

#include "ostrel/base/utf8.hpp"

namespace ostrel::wasm {

std::uint64_t Reader::unsigned_leb(unsigned bits) {
  std::uint64_t result = 0;
  unsigned shift = 0;
  for (;;) {
    const std::uint8_t b = byte();
    // This is the last byte the width allows. For 32 bits it is the fifth, at shift 28, where four
    // bits remain, so 0x10 is too large.
    if (shift + 7 >= bits) {
      if (b & 0x80) malformed("integer representation too long");
      if ((b & 0x7f) >> (bits - shift)) malformed("integer too large");
      return result | (static_cast<std::uint64_t>(b) << shift);
    }
    result |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return result;
    shift += 7;
  }
}

std::int64_t Reader::signed_leb(unsigned bits) {
  std::uint64_t result = 0;
  unsigned shift = 0;
  for (;;) {
    const std::uint8_t b = byte();
    if (shift + 7 >= bits) {
      if (b & 0x80) malformed("integer representation too long");
      // The bits of the last byte above the value's width must all repeat its sign bit.
      const unsigned used = bits - shift;
      // For 33 bits, used is 5 in the fifth byte, so upper holds bits 4 to 6 and must be 0 or 7.
      const std::uint8_t upper = static_cast<std::uint8_t>((b & 0x7f) >> (used - 1));
      const std::uint8_t all = static_cast<std::uint8_t>(0x7f >> (used - 1));
      if (upper != 0 && upper != all) malformed("integer too large");
      result |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      break;
    }
    result |= static_cast<std::uint64_t>(b & 0x7f) << shift;
    shift += 7;
    if (!(b & 0x80)) {
      // An encoding that ends early carries its sign in 0x40: the single byte 0x7f gives -1.
      if (b & 0x40) result |= ~std::uint64_t{0} << shift;
      break;
    }
  }
  if (bits < 64) {
    const unsigned drop = 64 - bits;
    return static_cast<std::int64_t>(result << drop) >> drop;
  }
  return static_cast<std::int64_t>(result);
}

std::string Reader::name() {
  const std::uint32_t n = u32();
  // Checked before the copy, which would otherwise read past end_.
  if (n > left()) malformed("length out of bounds");
  std::string text(reinterpret_cast<const char*>(p_), n);
  p_ += n;
  if (!base::is_utf8(text)) malformed("malformed UTF-8 encoding");
  return text;
}

}  // namespace ostrel::wasm
