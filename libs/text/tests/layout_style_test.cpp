/*
 * Checks how a character style becomes what the shaper is given: family list, pixel size, spacing,
 * weight, variations and features. Values out of range are clamped and malformed tags dropped, so
 * a bad style still yields usable properties.
 */
#include "ostrel/text/layout_style.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ostrel::text {
namespace {

using doc::text::CharStyle;

std::vector<std::string> tags(const std::vector<FontSetting>& s) {
  std::vector<std::string> out;
  for (const auto& f : s) out.push_back(f.tag + "=" + std::to_string(int(f.value)));
  return out;
}

TEST(LayoutStyle, PropsClampAndCarryTheBrush) {
  CharStyle s;
  s.font_family = "My \"Odd\\ Font";
  s.size_pt = 10;
  s.tracking = 100;
  s.weight = 0;
  s.language = "de-CH";
  const StyleProps p = style_props(s, {"Inter", "Q\"x"}, 7, 0, 2);
  // Quotes and backslashes are removed from names, and the generic family closes the list.
  EXPECT_EQ(p.families, (std::vector<std::string>{"My Odd Font", "Inter", "Qx", "sans-serif"}));
  // The last argument is pixels per point: 10 × 2 = 20. Tracking of 100 thousandths of that is 2.
  EXPECT_FLOAT_EQ(p.font_size, 20);
  EXPECT_FLOAT_EQ(p.letter_spacing, 2);
  EXPECT_EQ(p.weight, 1);
  EXPECT_EQ(p.brush, (RunBrush{7, 0}));
  EXPECT_EQ(p.locale, "de-CH");
  // opsz follows the size in points, whatever the resolution.
  EXPECT_EQ(p.variations, (std::vector<FontSetting>{{"opsz", 10}}));

  s.weight = 1200;
  s.size_pt = 0;
  s.font_family.clear();
  // An opsz set by the style replaces the automatic one; the NaN value and the seven-letter tag
  // are dropped.
  s.variations = {{"opsz", 30}, {"wdth", NAN}, {"toolong", 1}};
  const StyleProps q = style_props(s, {}, 0, 0, 1);
  EXPECT_EQ(q.weight, 1000);
  EXPECT_FLOAT_EQ(q.font_size, 0.01f);
  EXPECT_EQ(q.families, (std::vector<std::string>{"sans-serif"}));
  EXPECT_EQ(q.variations, (std::vector<FontSetting>{{"opsz", 30}}));
  s.size_pt = NAN;
  EXPECT_FLOAT_EQ(style_props(s, {}, 0, 0, 1).font_size, 0.01f);
}

TEST(LayoutStyle, FeatureList) {
  CharStyle s;
  EXPECT_TRUE(feature_list(s, 0).empty());
  s.kern = 10;
  EXPECT_EQ(tags(feature_list(s, 0)), (std::vector<std::string>{"kern=0"}));
  s.kern = 0;
  s.kerning = doc::text::Kerning::Optical;
  s.ligatures = false;
  s.discretionary_ligatures = true;
  s.features = {{"ss01", 1}, {"bad", 1}, {"frac", 2}};
  // The second argument adds smcp. The style's own features follow the switches in their given
  // order, without the three-letter tag.
  EXPECT_EQ(tags(feature_list(s, 1)),
            (std::vector<std::string>{"kern=0", "liga=0", "clig=0", "dlig=1", "smcp=1", "ss01=1", "frac=2"}));
}

TEST(LayoutStyle, VerticalClasses) {
  struct Case {
    char32_t c;
    std::uint8_t cls;
  };
  // Class 0 holds Latin, digits and half-width katakana, 1 ideographs, hiragana, Hangul and
  // symbols, 2 the long-vowel mark and the corner bracket.
  for (const Case& c :
       {Case{U'a', 0}, Case{U'7', 0}, Case{0x4E00, 1}, Case{0x3042, 1}, Case{0x30FC, 2}, Case{0x300C, 2},
        Case{0xFF71, 0}, Case{0x00A9, 1}, Case{0x1F600, 1}, Case{0xAC00, 1}}) {
    EXPECT_EQ(vertical_class(c.c), c.cls) << std::hex << std::uint32_t(c.c);
  }
}

}  // namespace
}  // namespace ostrel::text
