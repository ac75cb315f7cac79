/*
 * Turns bytes into lowercase hex text and back. The decoder refuses malformed text with a
 * corrupt-data error that quotes the offending part, and the four-byte key parser is built on it
 * and adds only a length check.
 */
#include "ostrel/format/convert/hex.hpp"

#include <fmt/format.h>

namespace ostrel::format::convert {
namespace {

// Gives 0 to 15, or -1 for anything else. Capitals are accepted too, although `hex` writes only
// lowercase.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether byte position i of UTF-8 text starts a character (or is its end).
bool at_char_boundary(std::string_view text, std::size_t i) {
  return i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
}

FormatError bad_hex(std::string_view what) {
  return FormatError::corrupt(fmt::format("bad hex `{}`", what));
}

}  // namespace

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Odd lengths are refused first, so reading `text[i + 1]` below stays in range. Empty text gives
// an empty vector.
std::expected<std::vector<std::uint8_t>, FormatError> unhex(std::string_view text) {
  if (text.size() % 2 != 0) return std::unexpected(bad_hex(text));
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    // A pair that cuts a multi-byte character in two is no text to quote.
    if (!at_char_boundary(text, i) || !at_char_boundary(text, i + 2)) return std::unexpected(bad_hex("x"));
    // For "4f", hi is 4 and lo is 15, giving 4 << 4 | 15 = 79.
    const int hi = digit_value(text[i]);
    const int lo = digit_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::unexpected(bad_hex(text.substr(i, 2)));
    out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
  }
  return out;
}

// Needs exactly eight hex digits; a wrong count of valid digits quotes the whole text.
std::expected<std::array<std::uint8_t, 4>, FormatError> key4(std::string_view text) {
  auto bytes = unhex(text);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (bytes->size() != 4)
    return std::unexpected(FormatError::corrupt(fmt::format("bad 4-byte key `{}`", text)));
  return std::array<std::uint8_t, 4>{(*bytes)[0], (*bytes)[1], (*bytes)[2], (*bytes)[3]};
}

}  // namespace ostrel::format::convert
