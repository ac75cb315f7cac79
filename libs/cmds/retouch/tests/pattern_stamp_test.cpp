// The Pattern Stamp through the session.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"
#include "pattern_stamp.hpp"
#include "result_readers.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using engine::test::doc_of;
using engine::test::error_of;
using engine::test::steps;

using base::json::Value;
using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using Px = std::array<float, 4>;

// Eight bits a channel round 0.25 to 64/255, so painted pattern colours are compared within 1/255
// instead of exactly.
const PixelFormat kRgba8{ColorMode::Rgb, SampleType::U8, true};
const PixelFormat kRgb8{ColorMode::Rgb, SampleType::U8, false};

// Gives the live surface of the top layer, so a read after a command sees its result. A state to
// compare with later has to be copied out first, as Refusals does with `read_region`.
raster::Surface& pixels(Session& s) {
  return *doc_of(s).layers.back().content.raster();
}
// A 4 × 3 pattern whose texel (i, j) is (i / 4, j / 4, 0.5), opaque except texel (3, 2).
doc::Pattern gradient_pattern() {
  raster::Surface px(kRgba8);
  for (std::int32_t j = 0; j < 3; ++j)
    for (std::int32_t i = 0; i < 4; ++i)
      px.write_pixel(i, j, std::vector<float>{i / 4.0f, j / 4.0f, 0.5f, i == 3 && j == 2 ? 0.0f : 1.0f});
  return doc::Pattern("Steps", std::move(px), 4, 3);
}

// Computes the colour expected at a tiling position from the same formula as `gradient_pattern`;
// the two must change together. C++ `%` keeps the sign of the dividend, hence the second step: for
// i = -1, -1 % 4 is -1, plus 4 is 3, and texel 3 is the left neighbour of texel 0.
Px texel(std::int64_t i, std::int64_t j) {
  i = ((i % 4) + 4) % 4;
  j = ((j % 3) + 3) % 3;
  return {i / 4.0f, j / 4.0f, 0.5f, i == 3 && j == 2 ? 0.0f : 1.0f};
}

// The layer starts opaque white, so a pixel that no dab reached still reads exactly 1 in each
// channel. The library is replaced, not extended, which makes `patterns()[0]` the gradient
// pattern.
void open(Session& s, const PixelFormat& format) {
  doc::Document d("Untitled", 64, 32, ColorMode::Rgb, SampleType::U8);
  doc::Layer layer = doc::Layer::raster("Layer 1", format);
  layer.content.raster()->fill_rect({0, 0, 64, 32}, Px{1, 1, 1, 1});
  d.layers.push_back(std::move(layer));
  s.add_document(std::move(d), std::nullopt);
  s.patterns() = {gradient_pattern()};
}

// Fills in the brush settings around `extra`. A `size` in `extra` wins over the default 12, but
// `points`, `hardness` and `spacing` are written last and override whatever `extra` holds.
Value stamp(Value points, Value extra = Value::object()) {
  Value p = std::move(extra);
  p["points"] = std::move(points);
  if (!p.contains("size")) p["size"] = 12;
  p["hardness"] = 100;
  p["spacing"] = 10;
  return p;
}

Value pt(double x, double y) {
  return Value::array({x, y});
}

// The phase is the canvas point where texel (0, 0) lands. With phase (1, 2), pixel (10, 10) shows
// texel (9, 8), which wraps to (1, 2).
TEST(PatternStamp, PaintsThePatternRegisteredToThePhase) {
  Session s;
  open(s, kRgba8);
  const std::size_t before = steps(s);
  auto r = s.execute("paint.patternStamp",
                     stamp(Value::array({pt(10, 10), pt(20, 10)}), Value{{"phase", Value::array({1, 2})}}));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(steps(s), before + 1);
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Pattern Stamp");
  EXPECT_EQ((*r)["phase"], Value::array({1.0, 2.0}));
  EXPECT_EQ((*r)["aligned"], true);
  EXPECT_EQ((*r)["pattern"], s.patterns()[0].id);
  ASSERT_EQ(doc_of(s).patterns.size(), 1u);  // the pattern painted travels with the document
  // Columns 9 to 21 stay well inside the stroke, which reaches about 6 pixels beyond its end
  // points at 10 and 20, so its edge can't disturb the comparison. Row 8 of the tiling is pattern
  // row 2, the one with the transparent texel; columns 12, 16 and 20 hit it and are skipped.
  for (std::int32_t x = 9; x <= 21; ++x) {
    const Px want = texel(x - 1, 10 - 2);
    if (want[3] == 0.0f) continue;
    const Px got = pixels(s).rgba(x, 10);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], 1.0f / 255) << x;
  }
  EXPECT_EQ(pixels(s).rgba(40, 10), (Px{1, 1, 1, 1}));

  // A second aligned stroke continues the same tiling; an unaligned one starts at its first point.
  auto aligned = s.execute("paint.patternStamp", stamp(Value::array({pt(40, 20), pt(50, 20)})));
  ASSERT_TRUE(aligned) << error_of(aligned);
  // The phase (1, 2) of the first stroke is not remembered: without the parameter an aligned
  // stroke tiles from the canvas origin.
  EXPECT_EQ((*aligned)["phase"], Value::array({0.0, 0.0}));
  for (std::int32_t x = 40; x <= 50; ++x) {
    if (texel(x, 20)[3] == 0.0f) continue;
    EXPECT_NEAR(pixels(s).rgba(x, 20)[0], texel(x, 20)[0], 1.0f / 255) << x;
  }
  auto loose =
      s.execute("paint.patternStamp", stamp(Value::array({pt(41, 5), pt(50, 5)}), Value{{"aligned", false}}));
  ASSERT_TRUE(loose) << error_of(loose);
  // Unaligned, the first point itself becomes the phase, so pixel (41, 5) takes texel (0, 0).
  EXPECT_EQ((*loose)["phase"], Value::array({41.0, 5.0}));
  for (std::int32_t x = 41; x <= 50; ++x) {
    if (texel(x - 41, 0)[3] == 0.0f) continue;
    EXPECT_NEAR(pixels(s).rgba(x, 5)[0], texel(x - 41, 0)[0], 1.0f / 255) << x;
  }
}

// Each case runs in a fresh session and must leave the history, the pixels and the document's own
// pattern list as they were. The last one matters because a successful stroke copies its pattern
// into the document, so a refusal has to come before that copy.
TEST(PatternStamp, Refusals) {
  const Value line = Value::array({pt(5, 5), pt(9, 5)});
  const std::pair<Value, std::string> cases[] = {
      {stamp(line, Value{{"scale", 1000.5}}), "scale must be 1..1000 %"},
      {stamp(line, Value{{"scale", 0.5}}), "scale must be 1..1000 %"},
      {stamp(line, Value{{"scale", "big"}}), "`scale` must be a number (1..1000 %)"},
      {stamp(line, Value{{"angle", "left"}}), "`angle` must be a number (degrees)"},
      {stamp(line, Value{{"seed", "derived"}, {"impressionist", true}}),
       "`seed` must be a number, not \"derived\""},
      {stamp(line, Value{{"phase", Value::array({10})}}), "`phase` must be [px, py]"},
      {stamp(line, Value{{"mode", "nope"}}), "unknown blend mode `nope`"},
      {stamp(line, Value{{"pattern", "missing"}}), "no pattern \"missing\" (see pattern.list)"},
      // pad = 12 + 8: 20 + 9980 = 10000 each way.
      {stamp(Value::array({pt(0, 0), pt(9980, 9980)})),
       "stroke too large (10000×10000 px, at most 67108864)"},
  };
  for (const auto& [params, want] : cases) {
    Session s;
    open(s, kRgba8);
    const std::size_t before = steps(s);
    const std::vector<float> pixels_before = pixels(s).read_region({0, 0, 64, 32});
    EXPECT_EQ(error_of(s.execute("paint.patternStamp", params)),
              "invalid parameters for `paint.patternStamp`: " + want);
    EXPECT_EQ(steps(s), before);
    EXPECT_TRUE(doc_of(s).patterns.empty());
    EXPECT_TRUE(pixels(s).read_region({0, 0, 64, 32}) == pixels_before);
  }
  // 1000 itself is accepted, so the upper bound of the scale is inclusive; 1000.5 in the table
  // above is just past it.
  Session ok;
  open(ok, kRgba8);
  EXPECT_TRUE(ok.execute("paint.patternStamp", stamp(Value::array({pt(5, 5)}), Value{{"scale", 1000}})));
}

// Availability depends on the library holding a pattern, not on the preset naming one that exists.
// An unknown preset still paints, while an empty library disables the command.
TEST(PatternStamp, EnabledNeedsAPattern) {
  Session s;
  open(s, kRgba8);
  EXPECT_TRUE(cmds::pattern_stamp::enabled(s));
  s.presets().pattern = "not in the library";
  EXPECT_TRUE(
      s.execute("paint.patternStamp", stamp(Value::array({pt(5, 5)}))));  // the first pattern stands in
  s.patterns().clear();
  EXPECT_EQ(cmds::pattern_stamp::enabled(s).error(), "no pattern selected");
}

TEST(PatternStamp, ImpressionistRepeatsForTheSameSeedAndPoints) {
  const Value points = Value::array({pt(8, 16), pt(30, 16), pt(56, 16)});
  // A new session for each run leaves the seed as the one difference between results. The check
  // inside is an EXPECT because gtest's ASSERT macros return without a value and don't compile in
  // a lambda that returns pixels.
  const auto paint = [&](Value extra) {
    Session s;
    open(s, kRgba8);
    extra["impressionist"] = true;
    auto r = s.execute("paint.patternStamp", stamp(points, std::move(extra)));
    EXPECT_TRUE(r) << error_of(r);
    return pixels(s).read_region({0, 0, 64, 32});
  };
  EXPECT_TRUE(paint(Value{{"seed", 7}}) == paint(Value{{"seed", 7}}));
  EXPECT_FALSE(paint(Value{{"seed", 7}}) == paint(Value{{"seed", 8}}));
  // A seed of -1 counts as no seed given: both runs paint the same pixels.
  EXPECT_TRUE(paint(Value::object()) == paint(Value{{"seed", -1}}));
  EXPECT_FALSE(paint(Value::object()) == paint(Value{{"seed", 7}}));
}

TEST(PatternStamp, ImpressionistOnALayerWithoutAlphaIgnoresPatternTransparency) {
  // One colour throughout, half of it half transparent: wherever the dab is full, a layer without
  // alpha takes the colour itself rather than a mix with what lay under it.
  raster::Surface px(kRgba8);
  // The colour is the same in all 16 texels and the alpha differs by column, so a wrong result can
  // come from the alpha alone. Mixed at half strength with the white layer, red would be 0.5 × 0.2
  // + 0.5 × 1 = 0.6 instead of 0.2.
  for (std::int32_t j = 0; j < 4; ++j)
    for (std::int32_t i = 0; i < 4; ++i)
      px.write_pixel(i, j, std::vector<float>{0.2f, 0.4f, 0.6f, i < 2 ? 1.0f : 0.5f});
  Session s;
  open(s, kRgb8);
  s.patterns() = {doc::Pattern("Veil", std::move(px), 4, 4)};
  ASSERT_TRUE(s.execute("paint.patternStamp",
                        stamp(Value::array({pt(30, 16)}), Value{{"impressionist", true}, {"size", 30}})));
  // These columns lie at most 6 pixels from the centre of a dab 30 wide, away from its edge.
  for (std::int32_t x = 24; x < 36; ++x) {
    const Px p = pixels(s).rgba(x, 16);
    EXPECT_NEAR(p[0], 0.2f, 1.0f / 255) << x;
    EXPECT_NEAR(p[1], 0.4f, 1.0f / 255) << x;
    EXPECT_NEAR(p[2], 0.6f, 1.0f / 255) << x;
  }
}

TEST(PatternStamp, SeedHashesThePointsText) {
  const Value a = Value{{"points", Value::array({pt(1, 2)})}};
  const Value b = Value{{"points", Value::array({pt(1, 3)})}};
  EXPECT_EQ(cmds::pattern_stamp::stamp_seed(a), cmds::pattern_stamp::stamp_seed(a));
  EXPECT_NE(cmds::pattern_stamp::stamp_seed(a), cmds::pattern_stamp::stamp_seed(b));
  // An explicit seed is passed through unhashed.
  EXPECT_EQ(cmds::pattern_stamp::stamp_seed(Value{{"seed", 42}}), 42u);
  // FNV-1a of the empty text, then one SplitMix64 step.
  EXPECT_EQ(cmds::pattern_stamp::stamp_seed(Value::object()), 0xc3817c016ba4ff30ull);
}

}  // namespace
}  // namespace ostrel::engine
