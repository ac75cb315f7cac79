/*
 * Converts text between UTF-8 and UTF-16 units, putting U+FFFD where the input is malformed, so
 * neither direction has a failure to report.
 */
#include "utf16.hpp"

#include "ostrel/base/utf8.hpp"

namespace ostrel::psd::utf16 {

std::vector<std::uint16_t> encode(std::string_view text) {
  std::vector<std::uint16_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const base::Utf8Char c = base::decode_utf8(text, i, base::Utf8Invalid::Replace);
    i += c.length;
    const char32_t v = c.valid ? c.value : U'\uFFFD';
    if (v >= 0x10000) {
      // The 20 bits left are split ten and ten: U+1F600 leaves 0xF600 and gives 0xD83D, 0xDE00.
      const char32_t w = v - 0x10000;
      out.push_back(static_cast<std::uint16_t>(0xD800 + (w >> 10)));
      out.push_back(static_cast<std::uint16_t>(0xDC00 + (w & 0x3FF)));
    } else {
      out.push_back(static_cast<std::uint16_t>(v));
    }
  }
  return out;
}

std::string decode_lossy(std::span<const std::uint16_t> units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    // The bound is tested before units[i + 1] is read, so a high surrogate at the very end falls
    // through to U+FFFD.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    base::append_utf8(out, c);
  }
  return out;
}

}  // namespace ostrel::psd::utf16
