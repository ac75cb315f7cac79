#pragma once
// Trimming user-given names the way the rest of the system does: every Unicode white-space code
// point counts, not only ASCII blanks, so a name of no-break spaces is as blank as one of spaces.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace ostrel::engine::white_space {

namespace detail {

inline bool is_white(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point starting at `at` and its length; a broken sequence reads as one non-white byte.
inline std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t at) noexcept {
  const auto b0 = static_cast<unsigned char>(s[at]);
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || at + len > s.size()) return {0xFFFD, 1};
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[at + i]);
    if ((b >> 6) != 0x2) return {0xFFFD, 1};
    c = (c << 6) | (b & 0x3F);
  }
  return {c, len};
}

}  // namespace detail

// The text without white space at either end.
inline std::string_view trim(std::string_view s) noexcept {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const auto [c, len] = detail::decode(s, begin);
    if (!detail::is_white(c)) break;
    begin += len;
  }
  // From the front, remembering where the last non-white code point ends.
  std::size_t end = begin;
  for (std::size_t at = begin; at < s.size();) {
    const auto [c, len] = detail::decode(s, at);
    at += len;
    if (!detail::is_white(c)) end = at;
  }
  return s.substr(begin, end - begin);
}

inline bool is_blank(std::string_view s) noexcept {
  return trim(s).empty();
}

}  // namespace ostrel::engine::white_space
