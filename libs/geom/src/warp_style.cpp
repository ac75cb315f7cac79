/*
 * Turns warp styles into text and text back into warp styles. A style's numeric value indexes two
 * parallel tables of keywords and debug names, so both must list the styles in enumerator order;
 * the id comes from the enum's own name instead. Parsing drops white space, lowers ASCII letters,
 * and then tries the id and the keyword of each style in turn until one matches.
 */
#include "ostrel/geom/warp_style.hpp"

#include <string>

namespace ostrel::geom {
namespace {

constexpr std::array<std::string_view, WARP_STYLE_COUNT> KEYWORDS = {
    "warpNone",  "warpCustom",     "warpArc",        "warpArcLower", "warpArcUpper", "warpArch",
    "warpBulge", "warpShellLower", "warpShellUpper", "warpFlag",     "warpWave",     "warpFish",
    "warpRise",  "warpFisheye",    "warpInflate",    "warpSqueeze",  "warpTwist"};

constexpr std::array<std::string_view, WARP_STYLE_COUNT> DEBUG_NAMES = {
    "None", "Custom", "Arc",  "ArcLower", "ArcUpper", "Arch",    "Bulge",   "ShellLower", "ShellUpper",
    "Flag", "Wave",   "Fish", "Rise",     "Fisheye",  "Inflate", "Squeeze", "Twist"};

// Byte length of the Unicode white-space character that starts at s[i], or 0. Only the exact
// encodings are matched, so text that is not valid UTF-8 is left as it is.
std::size_t white_space_at(std::string_view s, std::size_t i) {
  // Past the end this yields 0x100, which no byte can equal, so a sequence cut off by the end of
  // the text matches nothing and no read leaves the view.
  auto b = [&](std::size_t k) -> unsigned {
    return k < s.size() ? static_cast<unsigned char>(s[k]) : 0x100u;
  };
  unsigned c = b(i);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c == 0xc2 && (b(i + 1) == 0x85 || b(i + 1) == 0xa0)) return 2;  // U+0085, U+00A0
  if (c == 0xe1 && b(i + 1) == 0x9a && b(i + 2) == 0x80) return 3;    // U+1680
  if (c == 0xe2 && b(i + 1) == 0x80) {
    unsigned t = b(i + 2);
    if (t <= 0x8a || t == 0xa8 || t == 0xa9 || t == 0xaf) return 3;  // U+2000…U+200A, U+2028/9, U+202F
    return 0;
  }
  if (c == 0xe2 && b(i + 1) == 0x81 && b(i + 2) == 0x9f) return 3;  // U+205F
  if (c == 0xe3 && b(i + 1) == 0x80 && b(i + 2) == 0x80) return 3;  // U+3000
  return 0;
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only name is lowered here; folded must already be in lower case, or its capitals would never
// match.
bool equals_ascii_folded(std::string_view folded, std::string_view name) {
  if (folded.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (folded[i] != ascii_lower(name[i])) return false;
  }
  return true;
}

}  // namespace

std::string_view warp_style_id(WarpStyle style) noexcept {
  return base::enum_name(style);
}
std::string_view warp_style_keyword(WarpStyle style) noexcept {
  // The index is not checked, so style must be one of the WARP_STYLE_COUNT enumerators.
  return KEYWORDS[static_cast<std::size_t>(style)];
}
std::string_view warp_style_debug_name(WarpStyle style) noexcept {
  return DEBUG_NAMES[static_cast<std::size_t>(style)];
}

std::optional<WarpStyle> parse_warp_style(std::string_view text) {
  std::string folded;
  folded.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (std::size_t n = white_space_at(text, i)) {
      i += n;
      continue;
    }
    // What is not white space is copied byte by byte, so other multi-byte characters stay whole. "
    // Warp Arc" folds to "warparc" and then matches the keyword "warpArc".
    folded.push_back(ascii_lower(text[i]));
    ++i;
  }
  for (std::size_t k = 0; k < WARP_STYLE_COUNT; ++k) {
    auto style = static_cast<WarpStyle>(k);
    if (equals_ascii_folded(folded, warp_style_id(style)) || equals_ascii_folded(folded, KEYWORDS[k])) {
      return style;
    }
  }
  return std::nullopt;
}

}  // namespace ostrel::geom
