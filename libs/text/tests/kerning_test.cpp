/*
 * Checks that pair_kerning reports the kerning between the character at a byte offset and the next
 * one, in thousandths of an em, and gives nothing where no such pair exists. The fixture builds a
 * one-run layer from its own style at the moment of the call, so a test changes the style and asks
 * again. The last test takes the same pair through a FontDb.
 */
#include "ostrel/text/kerning.hpp"

#include <gtest/gtest.h>

#include "layout_test_fonts.hpp"

namespace ostrel::text {
namespace {

struct PairKerning : ::testing::Test {
  testing::FixtureFonts fonts;
  Layouter layouter;
  doc::text::CharStyle style;
  PairKerning() {
    style.font_family = "LayoutTest";
    style.size_pt = 20;
  }
  std::optional<float> at(const std::string& text, std::uint64_t byte, float resolution = 72,
                          doc::text::TextShape shape = {}) {
    doc::TextLayer layer;
    layer.text = text;
    layer.runs = {{text.size(), style}};
    layer.shape = shape;
    return pair_kerning(layouter, fonts, {}, layer, byte, resolution);
  }
};

TEST_F(PairKerning, FontKerningPlusManualKern) {
  EXPECT_NEAR(*at("AV", 0), -100, 1e-3);
  // Twice the resolution doubles the pixels, but −2 of 20 and −4 of 40 are both −100 thousandths.
  EXPECT_NEAR(*at("AV", 0, 144), -100, 1e-3);
  EXPECT_NEAR(*at("xAV", 1), -100, 1e-3);
  style.kern = 50;
  EXPECT_NEAR(*at("AV", 0), 50, 1e-3);  // a manual kern switches the font's pairs off
  style.kern = 0;
  style.kerning = doc::text::Kerning::Off;
  EXPECT_NEAR(*at("AV", 0), 0, 1e-3);
  style.kerning = doc::text::Kerning::Metrics;
  EXPECT_NEAR(*at("ab", 0), 0, 1e-3);
}

TEST_F(PairKerning, NothingWhereThereIsNoPair) {
  EXPECT_FALSE(at("AV", 1));       // last character
  EXPECT_FALSE(at("A\nV", 0));     // before a line break
  EXPECT_FALSE(at("\u00e9V", 1));  // not a character boundary
  EXPECT_FALSE(at("AV", 5));
  // A soft wrap between them.
  EXPECT_FALSE(at("AV", 0, 72, doc::text::TextShape::Box{0, 0, 1, 500}));
  // The same call answers −100 at 20 points, so the zero size alone removes the answer.
  style.size_pt = 0;
  EXPECT_FALSE(at("AV", 0));
}

}  // namespace
}  // namespace ostrel::text

#include "ostrel/text/fonts.hpp"

namespace ostrel::text {
namespace {

TEST(PairKerningDb, ThroughTheFontDatabase) {
  FontDb db = FontDb::empty();
  db.register_blob(testing::read_fixture("LayoutTest.ttf"));
  Layouter layouter;
  doc::TextLayer layer;
  layer.text = "AV";
  doc::text::CharStyle s;
  s.font_family = "LayoutTest";
  s.font_style = "Regular";
  s.size_pt = 20;
  layer.runs = {{2, s}};
  EXPECT_NEAR(*pair_kerning(layouter, db, layer, 0, 72), -100, 1e-3);
}

}  // namespace
}  // namespace ostrel::text
