#include "ostrel/text/optical.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "layout_test_fonts.hpp"
#include "ostrel/text/font_file.hpp"
#include "ostrel/text/layouter.hpp"

namespace ostrel::text {
namespace {

// Fixture glyph ids follow the fixture's glyph order: .notdef, a..z, A..Z, ...
constexpr std::uint32_t glyph_of(char c) {
  return c >= 'a' && c <= 'z' ? 1 + std::uint32_t(c - 'a') : 27 + std::uint32_t(c - 'A');
}

struct OpticalPairs : ::testing::Test {
  testing::FixtureFonts fonts;
  optical::Cache cache;
  std::optional<float> pair(const LayoutFont& f, std::uint32_t a, std::uint32_t b) {
    return cache.pair(f.id, f.data, f.index, {}, a, b);
  }
};

TEST(OpticalProfile, BandsAndFlattening) {
  EXPECT_FLOAT_EQ(optical::band_height(0), 0.5f * 1.25f / 48 - 0.25f);
  EXPECT_NEAR(optical::band_height(47), 1.0f - 0.5f * 1.25f / 48, 1e-6);
  optical::Flatten pen;
  pen.move_to(0, 0);
  pen.quad_to(5, 10, 10, 0);
  pen.cubic_to(10, -5, 0, -5, 0, 0);
  pen.close();  // already back at the start: no closing segment
  EXPECT_EQ(pen.segments.size(), 8u + 12u);
  EXPECT_FLOAT_EQ(pen.segments[3].x1, 5);
  EXPECT_FLOAT_EQ(pen.segments[3].y1, 5);
}

TEST_F(OpticalPairs, ReferenceSpacingGivesTheConstantTerm) {
  const LayoutFont& f = fonts.main_;
  // A box o (ink 50..450 of 500) beside itself is the reference: only the constant term is left.
  EXPECT_NEAR(*pair(f, glyph_of('o'), glyph_of('o')), -3.3f, 1e-3);
  EXPECT_NEAR(*pair(f, glyph_of('o'), glyph_of('d')), -3.3f, 1e-3);
  // A full stop leaves 0.15 em against the reference's 0.1: pulled closer.
  const auto period = Face::open(f.data, 0)->glyph('.');
  ASSERT_TRUE(period);
  EXPECT_NEAR(*pair(f, glyph_of('o'), *period), 1000 * (0.5384f * (0.1f - 0.15f) - 0.0033f), 0.05);
}

TEST_F(OpticalPairs, NoValueWithoutFacingInkOrReference) {
  const auto space = Face::open(fonts.main_.data, 0)->glyph(' ');
  ASSERT_TRUE(space);
  EXPECT_FALSE(pair(fonts.main_, glyph_of('o'), *space));
  EXPECT_FALSE(pair(fonts.main_, glyph_of('o'), 9999));
  // The fallback fixture has none of o, O, n, H.
  EXPECT_FALSE(pair(fonts.fallback_, 1, 1));
  // Unreadable bytes.
  const LayoutFont junk{FontData::copy(std::vector<std::uint8_t>(64, 7)), 0, 99};
  EXPECT_FALSE(pair(junk, 1, 1));
}

TEST_F(OpticalPairs, ProfilesAreMeasuredOnce) {
  pair(fonts.main_, glyph_of('o'), glyph_of('d'));
  const std::size_t n = cache.profile_count();
  pair(fonts.main_, glyph_of('d'), glyph_of('o'));
  EXPECT_EQ(cache.profile_count(), n);
  EXPECT_NE(optical::face_key(1, 0, {}), optical::face_key(1, 0, {0}));
  EXPECT_NE(optical::face_key(1, 0, {}), optical::face_key(2, 0, {}));
}

TEST(OpticalLayout, SizeTermOnlyForOpticalStylesWithoutManualKern) {
  testing::FixtureFonts fonts;
  Layouter layouter;
  auto second_x = [&](doc::text::Kerning k, float kern, float size_pt) {
    doc::TextLayer layer;
    layer.text = "oo";
    doc::text::CharStyle s;
    s.font_family = "LayoutTest";
    s.size_pt = size_pt;
    s.kerning = k;
    s.kern = kern;
    layer.runs = {{2, s}};
    return layouter.layout(fonts, {}, layer, 72).clusters.at(1).x;
  };
  // 12 points counts as 15: 11 ln(95/15) more than the pair value of -3.3.
  EXPECT_NEAR(second_x(doc::text::Kerning::Optical, 0, 12),
              6 + (11 * std::log(95.0f / 15) - 3.3f) * 12 / 1000, 1e-4);
  EXPECT_NEAR(second_x(doc::text::Kerning::Optical, 0, 100), 50 - 3.3f * 100 / 1000, 1e-4);
  EXPECT_FLOAT_EQ(second_x(doc::text::Kerning::Metrics, 0, 12), 6);
  EXPECT_FLOAT_EQ(second_x(doc::text::Kerning::Optical, 50, 20), 11);  // manual only
}

}  // namespace
}  // namespace ostrel::text
