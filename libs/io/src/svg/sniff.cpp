/*
 * Tells whether bytes look like an SVG document: the head is made valid UTF-8, byte order marks
 * and then white space are skipped, and the markup that follows decides.
 */
#include <algorithm>
#include <string>
#include <string_view>

#include "ostrel/base/utf8.hpp"
#include "ostrel/io/svg.hpp"

namespace ostrel::io::svg {
namespace {

// The code point at the start of valid UTF-8 text and its length in bytes.
std::pair<char32_t, std::size_t> first_char(std::string_view s) {
  const auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) return {b, 1};
  const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four.
  char32_t c = b & (0xFF >> (n + 1));
  for (std::size_t i = 1; i < n && i < s.size(); ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return {c, std::min(n, s.size())};
}

bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_svg(std::span<const std::uint8_t> bytes) {
  const std::size_t n = std::min<std::size_t>(bytes.size(), 4096);
  const std::string text = base::utf8_lossy({reinterpret_cast<const char*>(bytes.data()), n});
  std::string_view rest = text;
  while (!rest.empty() && first_char(rest).first == 0xFEFF) rest.remove_prefix(first_char(rest).second);
  while (!rest.empty() && is_white(first_char(rest).first)) rest.remove_prefix(first_char(rest).second);
  if (rest.size() < 4) return false;
  if (rest.starts_with("<svg")) return true;
  // A prolog, doctype or comment can open other XML too, so the svg tag must also turn up within
  // the bytes examined, at most 4096.
  if (rest.starts_with("<?xml") || rest.starts_with("<!DOCTYPE") || rest.starts_with("<!--"))
    return rest.find("<svg") != std::string_view::npos;
  return false;
}

}  // namespace ostrel::io::svg
