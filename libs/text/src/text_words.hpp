#pragma once
// Small readings of text the font and Photoshop type code share: the weight names of the usual
// ladder, and how long one UTF-8 character is in bytes and in UTF-16 units.

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

namespace ostrel::text {

// The weight name of a CSS-style weight (100 Thin … 900 Black), each taking the 100 around it.
inline const char* weight_name(long weight) {
  return weight <= 150   ? "Thin"
         : weight <= 250 ? "ExtraLight"
         : weight <= 350 ? "Light"
         : weight <= 450 ? "Regular"
         : weight <= 550 ? "Medium"
         : weight <= 650 ? "SemiBold"
         : weight <= 750 ? "Bold"
         : weight <= 850 ? "ExtraBold"
                         : "Black";
}

// Bytes and UTF-16 units of the UTF-8 character at `at`, cut short at the end of the text; a
// stray byte counts as one of each.
inline std::pair<std::size_t, std::size_t> char_at(std::string_view text, std::size_t at) {
  const auto b = static_cast<unsigned char>(text[at]);
  std::size_t n = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  n = std::min(n, text.size() - at);
  return {n, n == 4 ? 2 : 1};
}

}  // namespace ostrel::text
