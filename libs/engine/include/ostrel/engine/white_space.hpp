#pragma once
// Trimming user-given names the way the rest of the system does: every Unicode white-space code
// point counts, not only ASCII blanks, so a name of no-break spaces is as blank as one of spaces.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "ostrel/base/utf8.hpp"

namespace ostrel::engine::white_space {

namespace detail {

inline bool is_white(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace detail

// The text without white space at either end.
inline std::string_view trim(std::string_view s) noexcept {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const base::Utf8Char c = base::decode_utf8(s, begin, base::Utf8Invalid::Replace);
    if (!detail::is_white(c.value)) break;
    begin += c.length;
  }
  // From the front, remembering where the last non-white code point ends.
  std::size_t end = begin;
  for (std::size_t at = begin; at < s.size();) {
    const base::Utf8Char c = base::decode_utf8(s, at, base::Utf8Invalid::Replace);
    at += c.length;
    if (!detail::is_white(c.value)) end = at;
  }
  return s.substr(begin, end - begin);
}

inline bool is_blank(std::string_view s) noexcept {
  return trim(s).empty();
}

}  // namespace ostrel::engine::white_space
