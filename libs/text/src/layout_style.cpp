/*
 * Turns a character style into the property set that paragraph shaping takes, from the family list
 * and size to OpenType features and variation axes. style_props builds the whole set and gets its
 * features from feature_list, which can also be called alone where a range needs new features and
 * nothing else. vertical_class sorts code points for vertical text: 0 lies on its side, 1 stands
 * upright, and 2 stands upright when the font has a vertical form for it. No state is kept between
 * calls.
 */
#include "ostrel/text/layout_style.hpp"

#include <unicode/uscript.h>

#include <algorithm>
#include <cmath>

namespace ostrel::text {
namespace {

bool four_ascii(const std::string& tag) {
  return tag.size() == 4 &&
         std::all_of(tag.begin(), tag.end(), [](char c) { return (unsigned char)c < 0x80; });
}

// Quotes and backslashes would break out of the quoted family names the list is written as.
std::string clean_family(const std::string& f) {
  std::string out;
  for (char c : f) {
    if (c != '"' && c != '\\') out.push_back(c);
  }
  return out;
}

bool in(char32_t c, char32_t lo, char32_t hi) {
  return c >= lo && c <= hi;
}

bool cjk_script(char32_t c) {
  UErrorCode err = U_ZERO_ERROR;
  switch (uscript_getScript(static_cast<UChar32>(c), &err)) {
    case USCRIPT_HAN:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_KATAKANA_OR_HIRAGANA:
    case USCRIPT_HANGUL:
    case USCRIPT_BOPOMOFO:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::vector<FontSetting> feature_list(const doc::text::CharStyle& s, std::uint8_t small_caps) {
  std::vector<FontSetting> out;
  // Font kerning is switched off when the style has another kerning mode or a manual kern, since
  // the layouter then adds its own adjustment between clusters and the two would add up.
  if (s.kerning != doc::text::Kerning::Metrics || s.kern != 0) out.push_back({"kern", 0});
  if (!s.ligatures) {
    out.push_back({"liga", 0});
    out.push_back({"clig", 0});
  }
  if (s.discretionary_ligatures) out.push_back({"dlig", 1});
  // Mode 1 means the font has smcp. In mode 2 small caps are imitated with shrunken capitals, so
  // the feature stays out.
  if (small_caps == 1) out.push_back({"smcp", 1});
  for (const auto& f : s.features) {
    if (four_ascii(f.tag)) out.push_back({f.tag, float(f.value)});
  }
  return out;
}

StyleProps style_props(const doc::text::CharStyle& s, const std::vector<std::string>& fallbacks,
                       std::uint32_t brush, std::uint8_t small_caps, float scale) {
  StyleProps p;
  if (!s.font_family.empty()) p.families.push_back(clean_family(s.font_family));
  for (const std::string& f : fallbacks) p.families.push_back(clean_family(f));
  p.families.push_back("sans-serif");
  const float size = s.size_pt * scale;
  // std::max(NaN, 0.01f) would return the NaN, so that case is caught first.
  p.font_size = std::isnan(size) ? 0.01f : std::max(size, 0.01f);
  p.weight = std::clamp<std::uint16_t>(s.weight, 1, 1000);
  p.italic = s.italic;
  p.features = feature_list(s, small_caps);
  bool has_opsz = false;
  for (const auto& v : s.variations) {
    if (!four_ascii(v.axis) || !std::isfinite(v.value)) continue;
    p.variations.push_back({v.axis, v.value});
    has_opsz = has_opsz || v.axis == "opsz";
  }
  // Optical size follows the size in points, before scaling, so resolution does not change the
  // design. An opsz axis set by the style wins.
  if (std::isfinite(s.size_pt) && !has_opsz) p.variations.push_back({"opsz", std::max(s.size_pt, 0.01f)});
  // Tracking is in thousandths of the font size: 50 at size 20 adds 1.
  p.letter_spacing = p.font_size * s.tracking / 1000.0f;
  p.underline = s.underline;
  p.strikethrough = s.strikethrough;
  p.brush = {brush, 0};
  if (s.language && !s.language->empty()) p.locale = *s.language;
  return p;
}

std::uint8_t vertical_class(char32_t c) {
  static constexpr char32_t kClass2[][2] = {
      {0x2014, 0x2016}, {0x2025, 0x2026}, {0x2329, 0x232A}, {0x3008, 0x3011}, {0x3014, 0x301F},
      {0x3030, 0x3030}, {0x30A0, 0x30A0}, {0x30FC, 0x30FC}, {0xFE59, 0xFE5E}, {0xFF08, 0xFF09},
      {0xFF0D, 0xFF0D}, {0xFF1A, 0xFF1E}, {0xFF3B, 0xFF3B}, {0xFF3D, 0xFF3D}, {0xFF3F, 0xFF3F},
      {0xFF5B, 0xFF60}, {0xFFE3, 0xFFE3}};
  for (const auto& r : kClass2) {
    if (in(c, r[0], r[1])) return 2;
  }
  // This must come before the script test, which would call halfwidth katakana such as U+FF71
  // katakana and stand it upright.
  if (in(c, 0xFF61, 0xFFDC)) return 0;
  if (cjk_script(c)) return 1;
  static constexpr char32_t kUpright[][2] = {{0x00A7, 0x00A7}, {0x00A9, 0x00A9},  {0x00AE, 0x00AE},
                                             {0x00B1, 0x00B1}, {0x00D7, 0x00D7},  {0x00F7, 0x00F7},
                                             {0x00BC, 0x00BE}, {0xFE10, 0xFE1F},  {0xFE30, 0xFE4F},
                                             {0x2E80, 0x2EFF}, {0x1F000, 0x1FAFF}};
  for (const auto& r : kUpright) {
    if (in(c, r[0], r[1])) return 1;
  }
  return 0;
}

}  // namespace ostrel::text
