/*
 * Reads the fixture fonts through Face and SizedFont and compares names, tables, metrics and
 * outlines with known numbers. Face answers in font units and knows nothing of size, while
 * SizedFont adds a size and an optional variation location and scales what it returns. Missing
 * tables, unmapped characters and glyph ids past the end must give empty results. The last test
 * feeds cut and spoiled files through the same calls, where finishing without a bad read is the
 * whole result.
 */
#include "ostrel/text/font_file.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace ostrel::text {
namespace {

using testing::fixture;
using testing::fixture_bytes;
using testing::RecordingPen;

constexpr Tag kWght = make_tag('w', 'g', 'h', 't');

// Naming the file in the message shows which fixture failed when a test opens several.
Face open_fixture(const std::string& name, unsigned index = 0) {
  auto face = Face::open(fixture(name), index);
  EXPECT_TRUE(face) << name;
  return *face;
}

TEST(FontFile, CountsFacesOfFilesAndCollections) {
  EXPECT_EQ(face_count(fixture_bytes("fixture_sans_regular.ttf")), 1u);
  EXPECT_EQ(face_count(fixture_bytes("fixture_serif.otf")), 1u);
  EXPECT_EQ(face_count(fixture_bytes("fixture_mono.ttc")), 2u);
  std::vector<std::uint8_t> junk(64, 0x41);
  EXPECT_EQ(face_count(junk), 0u);
  EXPECT_EQ(face_count({}), 0u);

  // A collection header claiming far more faces than its offset array holds counts none; one whose
  // offset points outside the file has a face count but no face to open.
  auto ttc = fixture_bytes("fixture_mono.ttc");
  auto lying = ttc;
  // Byte 8 is the high byte of the big-endian face count in a collection header, so 2 becomes
  // 0x7F000002, far more than the file can hold.
  lying[8] = 0x7F;
  EXPECT_EQ(face_count(lying), 0u);
  EXPECT_FALSE(Face::open(FontData::copy(lying), 0));
  auto outside = ttc;
  // Byte 12 is the high byte of the first face's offset. The second offset is untouched, so face 1
  // still opens.
  outside[12] = 0xFF;
  EXPECT_EQ(face_count(outside), 2u);
  EXPECT_FALSE(Face::open(FontData::copy(outside), 0));
  EXPECT_TRUE(Face::open(FontData::copy(outside), 1));
  EXPECT_FALSE(Face::open(FontData::copy(ttc), 2));
  // A plain font file has just face 0, so any higher index is refused as it is for a collection.
  EXPECT_FALSE(Face::open(fixture("fixture_sans_regular.ttf"), 1));
}

TEST(FontFile, ReadsNamesEnglishFirst) {
  Face sans = open_fixture("fixture_sans_regular.ttf");
  // The German family name sorts first in the table; the English one is still the answer.
  EXPECT_EQ(sans.name(NameId::family), "Fixture Sans");
  EXPECT_EQ(sans.name(NameId::subfamily), "Regular");
  EXPECT_EQ(sans.name(NameId::postscript), "FixtureSans-Regular");
  // An absent name gives no value; it is not filled in from the plain family name, so callers have
  // to choose their own fallback.
  EXPECT_FALSE(sans.name(NameId::typographic_family));

  Face bare = open_fixture("fixture_sans_bare.ttf");
  EXPECT_FALSE(bare.name(NameId::subfamily));
  EXPECT_FALSE(bare.name(NameId::typographic_subfamily));

  Face italic = open_fixture("fixture_mono.ttc", 1);
  EXPECT_EQ(italic.index(), 1u);
  EXPECT_EQ(italic.name(NameId::typographic_family), "Fixture Mono");
  EXPECT_EQ(italic.name(NameId::typographic_subfamily), "Italic");
  EXPECT_EQ(italic.name(NameId::postscript), "FixtureMono-Italic");
}

TEST(FontFile, TablesCharacterMapAndFeatures) {
  Face sans = open_fixture("fixture_sans_regular.ttf");
  EXPECT_EQ(sans.table(make_tag('h', 'e', 'a', 'd')).size(), 54u);
  // An absent table is an empty range, not an error.
  EXPECT_TRUE(sans.table(make_tag('v', 'h', 'e', 'a')).empty());
  EXPECT_EQ(sans.units_per_em(), 1000u);
  EXPECT_EQ(sans.glyph_count(), 6u);
  EXPECT_EQ(sans.glyph(U'A'), 2u);
  EXPECT_EQ(sans.glyph(U'd'), 4u);
  // An unmapped character gives no value, so callers needn't compare the result with glyph 0.
  EXPECT_FALSE(sans.glyph(U'z'));
  EXPECT_EQ(sans.gsub_features(), std::vector<Tag>{make_tag('s', 'm', 'c', 'p')});
  EXPECT_TRUE(open_fixture("fixture_sans_bold.ttf").gsub_features().empty());
}

TEST(FontFile, StyleValues) {
  struct Case {
    const char* file;
    unsigned index;
    // Weights are expected as stored: 612 is not rounded to the nearest hundred.
    float weight;
    FaceStyle style;
  } cases[] = {
      {"fixture_sans_regular.ttf", 0, 400, FaceStyle::normal},
      {"fixture_sans_bold.ttf", 0, 700, FaceStyle::normal},
      {"fixture_sans_bare.ttf", 0, 612, FaceStyle::italic},
      {"fixture_mono.ttc", 1, 400, FaceStyle::italic},
  };
  for (const auto& c : cases) {
    Face f = open_fixture(c.file, c.index);
    EXPECT_EQ(f.weight(), c.weight) << c.file;
    EXPECT_EQ(f.style(), c.style) << c.file;
    EXPECT_EQ(f.stretch(), 1.0f) << c.file;
  }
}

TEST(FontFile, MetricsAtASize) {
  // With 1000 units to the em, size 10 scales by 0.01: an ascent of 800 units becomes 8 and an
  // advance of 600 becomes 6. units_per_em itself stays unscaled. Distances below the baseline are
  // negative.
  SizedFont sans(open_fixture("fixture_sans_regular.ttf"), 10);
  FontMetrics m = sans.metrics();
  EXPECT_FLOAT_EQ(m.units_per_em, 1000);
  EXPECT_FLOAT_EQ(m.ascent, 8);
  EXPECT_FLOAT_EQ(m.descent, -2);
  EXPECT_FLOAT_EQ(m.leading, 1);
  EXPECT_FLOAT_EQ(*m.cap_height, 7);
  EXPECT_FLOAT_EQ(*m.x_height, 5);
  EXPECT_FLOAT_EQ(m.underline_offset, -1);
  EXPECT_FLOAT_EQ(m.underline_thickness, 0.5f);
  // OS/2 version 1 has no cap height: the layout falls back on its own.
  EXPECT_FALSE(SizedFont(open_fixture("fixture_serif.otf"), 10).metrics().cap_height);

  EXPECT_FLOAT_EQ(sans.advance(2), 6);
  EXPECT_FLOAT_EQ(sans.advance(1), 2.5f);
  // The font has six glyphs, so id 99 is out of range: its advance is 0 and its bounds are empty.
  EXPECT_EQ(sans.advance(99), 0);
  auto box = sans.bounds(4);
  ASSERT_TRUE(box);
  EXPECT_FLOAT_EQ(box->x_min, 0.5f);
  EXPECT_FLOAT_EQ(box->y_min, 0);
  EXPECT_FLOAT_EQ(box->x_max, 4.5f);
  EXPECT_FLOAT_EQ(box->y_max, 7.5f);
  EXPECT_FALSE(sans.bounds(1));  // the space has no ink
  EXPECT_FALSE(sans.bounds(99));
}

TEST(FontFile, VariationLocationMovesOutlinesAndAdvances) {
  Face flex = open_fixture("fixture_flex.ttf");
  auto axes = flex.axes();
  ASSERT_EQ(axes.size(), 1u);
  EXPECT_EQ(axes[0].tag, kWght);
  EXPECT_EQ(axes[0].min, 100);
  EXPECT_EQ(axes[0].def, 400);
  EXPECT_EQ(axes[0].max, 900);

  // Normalized positions are fixed-point with 16384 for 1.0. The axis runs from 400 by default to
  // 900, so 900 gives 16384 and 650 gives (650 - 400) / 500 = 0.5, which is 8192.
  Variation black{kWght, 900}, half{kWght, 650};
  EXPECT_EQ(flex.normalize({&black, 1}), std::vector<int>{16384});
  EXPECT_EQ(flex.normalize({&half, 1}), std::vector<int>{8192});
  // The result has one entry per axis even when no setting is given; a font without axes gives an
  // empty list.
  EXPECT_EQ(flex.normalize({}), std::vector<int>{0});
  EXPECT_TRUE(open_fixture("fixture_sans_regular.ttf").normalize({&black, 1}).empty());

  SizedFont plain(flex, 20), heavy(flex, 20, flex.normalize({&black, 1})),
      mid(flex, 20, flex.normalize({&half, 1}));
  // At size 20 the scale is 0.02, so the advances stand for 600, 800 and 700 units: the middle
  // location lies halfway between the other two.
  EXPECT_FLOAT_EQ(plain.advance(2), 12);
  EXPECT_FLOAT_EQ(heavy.advance(2), 16);
  EXPECT_FLOAT_EQ(mid.advance(2), 14);
  EXPECT_FLOAT_EQ(plain.bounds(2)->y_max, 14);
  EXPECT_FLOAT_EQ(heavy.bounds(2)->y_max, 16);
  RecordingPen pen;
  ASSERT_TRUE(heavy.draw(2, pen));
  EXPECT_EQ(pen.ops, "M0,0 L6,16 L12,0 Z");
}

TEST(FontFile, OutlinesInFiveOperations) {
  RecordingPen triangle, quad, cubic, space, none;
  SizedFont sans(open_fixture("fixture_sans_regular.ttf"), 10);
  SizedFont serif(open_fixture("fixture_serif.otf"), 10);
  ASSERT_TRUE(sans.draw(2, triangle));
  EXPECT_EQ(triangle.ops, "M0,0 L3,7 L6,0 Z");
  ASSERT_TRUE(sans.draw(5, quad));
  // TrueType outlines arrive as quadratics and the CFF ones below as cubics; neither is converted
  // to the other, so a pen must handle both.
  EXPECT_EQ(quad.ops, "M2.5,0 Q5,0,5,2.5 Q5,5,2.5,5 Q0,5,0,2.5 Q0,0,2.5,0 Z");
  ASSERT_TRUE(serif.draw(5, cubic));
  EXPECT_EQ(cubic.ops,
            "M2.5,0 C3.88,0,5,1.12,5,2.5 C5,3.88,3.88,5,2.5,5 C1.12,5,0,3.88,0,2.5 C0,1.12,1.12,0,2.5,0 Z");
  // A glyph without ink still draws successfully and records nothing, whereas id 6, one past the
  // last glyph, returns false. Callers can tell a space from a missing glyph.
  EXPECT_TRUE(sans.draw(1, space));
  EXPECT_EQ(space.ops, "");
  EXPECT_FALSE(sans.draw(6, none));
}

TEST(FontFile, VerticalOriginsAndBearings) {
  Face serif = open_fixture("fixture_serif.otf");
  // These values are in font units because Face has no size.
  EXPECT_EQ(serif.vertical_origin(2), 900);  // 'A' has its own record
  EXPECT_EQ(serif.vertical_origin(3), 880);  // the others take the default
  EXPECT_EQ(serif.top_side_bearing(2), 120);
  EXPECT_EQ(serif.top_side_bearing(5), 150);
  EXPECT_FALSE(serif.top_side_bearing(6));
  Face sans = open_fixture("fixture_sans_regular.ttf");
  // The sans font has no vertical header table, so it gives no value and leaves the choice of a
  // default to the caller.
  EXPECT_FALSE(sans.vertical_origin(2));
  EXPECT_FALSE(sans.top_side_bearing(2));
}

// Every prefix of every fixture, and each with one byte of its table directory spoiled, is read
// through every entry point: nothing may read outside the bytes (the sanitizer build checks it).
TEST(FontFile, TruncatedAndSpoiledFilesReadSafely) {
  for (const char* name :
       {"fixture_sans_regular.ttf", "fixture_serif.otf", "fixture_flex.ttf", "fixture_mono.ttc"}) {
    auto whole = fixture_bytes(name);
    std::vector<std::vector<std::uint8_t>> variants;
    for (std::size_t n = 0; n < whole.size(); n += 7) variants.emplace_back(whole.begin(), whole.begin() + n);
    for (std::size_t at = 0; at < 200 && at < whole.size(); ++at) {
      auto spoiled = whole;
      // XOR with a nonzero value is sure to change the byte, whatever it was.
      spoiled[at] ^= 0xA5;
      variants.push_back(std::move(spoiled));
    }
    for (auto& bytes : variants) {
      FontData data = FontData::take(std::move(bytes));
      unsigned count = face_count(data.bytes());
      // A damaged header can still claim many faces, so the cap bounds the work for each variant.
      for (unsigned i = 0; i < count && i < 4; ++i) {
        auto face = Face::open(data, i);
        // Refusing to open a damaged face is a correct outcome; only faces that open are read
        // further.
        if (!face) continue;
        for (auto id : {NameId::family, NameId::subfamily, NameId::postscript}) (void)face->name(id);
        (void)face->glyph(U'A');
        (void)face->gsub_features();
        (void)face->axes();
        (void)face->weight();
        (void)face->style();
        SizedFont sized(*face, 12);
        (void)sized.metrics();
        // Ids 6 and 7 lie past the end of a six-glyph font, so out-of-range ids are tried on
        // damaged data as well.
        for (GlyphId g = 0; g < 8; ++g) {
          RecordingPen pen;
          (void)sized.draw(g, pen);
          (void)sized.advance(g);
          (void)sized.bounds(g);
          (void)face->vertical_origin(g);
          (void)face->top_side_bearing(g);
        }
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::text
