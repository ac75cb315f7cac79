// Effect paints through masks, gradient positions and sampling, and the contour tables.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "effects/paint.hpp"
#include "ostrel/compose/pattern.hpp"

namespace ostrel::compose::effects {
namespace {

using color::ColorMode;
using doc::GradientStyle;
using geom::Rect;

color::Color rgb(float r, float g, float b) { return color::Color{ColorMode::Rgb, {r, g, b, 0}, 1}; }

// Only colour stops are set. Without opacity stops the gradient counts as opaque, which the glow
// test below relies on when it expects alpha 1.
doc::effects::Gradient black_to_white() {
  doc::effects::Gradient g;
  g.stops = {{0.0f, rgb(0, 0, 0)}, {1.0f, rgb(1, 1, 1)}};
  return g;
}

const pattern::PreparedPatterns& no_patterns() {
  static const pattern::PreparedPatterns p({}, color::SampleSpace());
  return p;
}

TEST(EffectsPaint, ColourThroughAMask) {
  const Rect rect{0, 0, 3, 1};
  std::vector<Rgba> target(3, Rgba{0, 0, 1, 1});
  const std::vector<float> mask{0.0f, 0.5f, 1.0f};
  // At opacity 0 the target must stay as it is, even where the mask is 1.
  paint_fx(target, mask, rgb(1, 0, 0), rect, rect, BlendMode::Normal, 0.0f, {0, 0}, no_patterns());
  for (const Rgba& p : target) EXPECT_EQ(p, (Rgba{0, 0, 1, 1}));
  paint_fx(target, mask, rgb(1, 0, 0), rect, rect, BlendMode::Normal, 1.0f, {0, 0}, no_patterns());
  EXPECT_EQ(target[0], (Rgba{0, 0, 1, 1}));
  // Half red over opaque blue: red 0 + 0.5, blue 1 − 0.5, alpha still 1. These values are exact in
  // binary, so plain equality works.
  EXPECT_EQ(target[1], (Rgba{0.5f, 0, 0.5f, 1}));
  EXPECT_EQ(target[2], (Rgba{1, 0, 0, 1}));
  // Multiply of red on white is red; on transparency the colour shows as it is.
  std::vector<Rgba> t2{Rgba{1, 1, 1, 1}, Rgba{0, 0, 0, 0}};
  // The second rectangle is the one the target and mask cover: two pixels here, so two mask
  // samples, while the first stays three wide.
  paint_fx(t2, std::vector<float>{1, 1}, rgb(1, 0, 0), rect, Rect{0, 0, 2, 1}, BlendMode::Multiply, 1.0f, {0, 0},
           no_patterns());
  EXPECT_EQ(t2[0], (Rgba{1, 0, 0, 1}));
  EXPECT_EQ(t2[1], (Rgba{1, 0, 0, 1}));
}

TEST(EffectsPaint, GradientPositions) {
  const Rect box{0, 0, 100, 100};
  const auto t = [&](GradientStyle s, float angle, float x, float y, bool reverse = false) {
    return gradient_t(s, reverse, box, angle, 1.0f, 0.0f, 0.0f, x, y);
  };
  // Along a 100 pixel box at angle 0 the position is (x − 0.5) / 100: 0.5 gives 0 and 50.5 gives
  // 0.5. At 150.5 the raw value 1.5 is clamped to 1.
  EXPECT_FLOAT_EQ(t(GradientStyle::Linear, 0, 0.5f, 50.5f), 0.0f);
  EXPECT_FLOAT_EQ(t(GradientStyle::Linear, 0, 50.5f, 50.5f), 0.5f);
  EXPECT_FLOAT_EQ(t(GradientStyle::Linear, 0, 150.5f, 50.5f), 1.0f);
  EXPECT_FLOAT_EQ(t(GradientStyle::Linear, 0, 50.5f, 50.5f, true), 0.5f);
  // Reversing gives 1 − t, so the start becomes 1 while the middle, just above, keeps 0.5.
  EXPECT_FLOAT_EQ(t(GradientStyle::Linear, 0, 0.5f, 50.5f, true), 1.0f);
  // Radial: 1 at half the diagonal span (the box's width at angle 0) from the centre.
  EXPECT_FLOAT_EQ(t(GradientStyle::Radial, 0, 50.0f, 50.0f), 0.0f);
  EXPECT_FLOAT_EQ(t(GradientStyle::Radial, 0, 100.0f, 50.0f), 1.0f);
  // 25 pixels from the centre out of a half span of 50 gives 0.5.
  EXPECT_FLOAT_EQ(t(GradientStyle::Radial, 0, 75.0f, 50.0f), 0.5f);
  // Reflected: 0 on the centre line, 1 at half the straight span either side.
  EXPECT_NEAR(t(GradientStyle::Reflected, 0, 50.5f, 10.0f), 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(t(GradientStyle::Reflected, 0, 100.5f, 10.0f), 1.0f);
  EXPECT_FLOAT_EQ(t(GradientStyle::Reflected, 0, 0.5f, 10.0f), 1.0f);
  // Angle 0: right of the centre is 0, straight above it 0.75.
  EXPECT_FLOAT_EQ(t(GradientStyle::Angle, 0, 80.0f, 50.0f), 0.0f);
  // Three quarters of a turn from the right to straight up means the position grows clockwise on
  // screen.
  EXPECT_FLOAT_EQ(t(GradientStyle::Angle, 0, 50.0f, 20.0f), 0.75f);
}

TEST(EffectsPaint, GradientSampling) {
  const PreparedGradient none = PreparedGradient::make(doc::effects::Gradient{});
  // A gradient with no stops falls back to an opaque grey ramp in which the position itself is the
  // level.
  EXPECT_EQ(none.sample(0.3f), (Rgba{0.3f, 0.3f, 0.3f, 1.0f}));
  doc::effects::Gradient g;
  g.stops = {{0.0f, rgb(0, 0, 0)}, {0.5f, rgb(1, 0, 0)}, {0.5f, rgb(0, 0, 1)}, {1.0f, rgb(0, 1, 0)}};
  g.opacity_stops = {{0.0f, 1.0f}, {1.0f, 0.0f}};
  const PreparedGradient p = PreparedGradient::make(g);
  EXPECT_EQ(p.sample(0.5f), (Rgba{1, 0, 0, 0.5f}));  // the first of two stops at the same place
  // Past the doubled stop the second one takes over: halfway from blue at 0.5 to green at 1 gives
  // 0.5 of each. Both stops are needed to keep the hard edge between red and blue.
  const Rgba above = p.sample(0.75f);
  EXPECT_FLOAT_EQ(above[1], 0.5f);
  EXPECT_FLOAT_EQ(above[2], 0.5f);
  // Positions outside 0 to 1 take the end stops, for colour and opacity alike: alpha is 1 before
  // the start and 0 past the end.
  EXPECT_EQ(p.sample(-1.0f), (Rgba{0, 0, 0, 1}));
  EXPECT_EQ(p.sample(2.0f), (Rgba{0, 1, 0, 0}));
}

TEST(EffectsPaint, GlowGradientIsIndexedByStrength) {
  doc::effects::Glow glow;
  doc::effects::Gradient g = black_to_white();
  g.style = GradientStyle::Radial;  // not used: strength picks the colour
  glow.paint = g;
  glow.range = 0.5f;
  const Rect rect{0, 0, 3, 1};
  std::vector<Rgba> target(3, Rgba{0, 0, 0, 0});
  paint_glow(target, std::vector<float>{1.0f, 0.25f, 0.0f}, glow, rect, rect, no_patterns(), {0, 0});
  EXPECT_EQ(target[0], (Rgba{0, 0, 0, 1}));  // strongest: the first stop
  // The colour position is 1 − mask = 0.75, taken from the mask before the range boost. The
  // boosted strength, 0.25 · 4 = 1, would pick the first stop, black.
  EXPECT_FLOAT_EQ(target[1][0], 0.75f);
  EXPECT_FLOAT_EQ(target[1][3], 1.0f);  // range 0.5: k = 4, full strength from a mask of 0.25
  EXPECT_EQ(target[2], (Rgba{0, 0, 0, 0}));
}

TEST(EffectsPaint, PatternScalesThatMakeNoSenseDrawAtOne) {
  raster::Surface s(color::PixelFormat{ColorMode::Rgb, color::SampleType::U8, true});
  s.fill_rect({0, 0, 2, 2}, std::array<float, 4>{1, 0, 0, 1});
  // Painted over the red fill, this leaves column 0 red and column 1 blue, a tile whose scale
  // shows in the result.
  s.fill_rect({1, 0, 2, 2}, std::array<float, 4>{0, 0, 1, 1});
  const std::vector<doc::Pattern> list{doc::Pattern("p", std::move(s), 2, 2)};
  const pattern::PreparedPatterns patterns(list, color::SampleSpace());
  const Rect rect{0, 0, 4, 4};
  const std::vector<float> mask(16, 1.0f);
  const auto painted = [&](float scale) {
    // Each call starts from a fresh transparent target, so whole results can be compared.
    std::vector<Rgba> target(16, Rgba{0, 0, 0, 0});
    paint_fx(target, mask, doc::effects::PatternPaint{"p", list[0].id, scale}, rect, rect, BlendMode::Normal, 1.0f,
             {0, 0}, patterns);
    return target;
  };
  const std::vector<Rgba> one = painted(1.0f);
  EXPECT_EQ(one[0], (Rgba{1, 0, 0, 1}));
  for (const float bad : {0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN()}) EXPECT_EQ(painted(bad), one);
  // Shows that the scale does have an effect; without this the equalities above would also hold if
  // it were ignored.
  EXPECT_NE(painted(2.0f), one);
  // An unknown pattern paints nothing.
  std::vector<Rgba> target(16, Rgba{0, 0, 0, 0});
  paint_fx(target, mask, doc::effects::PatternPaint{"q", "nope", 1.0f}, rect, rect, BlendMode::Normal, 1.0f, {0, 0},
           patterns);
  for (const Rgba& p : target) EXPECT_EQ(p[3], 0.0f);
}

doc::effects::CustomContour custom(std::vector<doc::adjust::CurvePoint> points) {
  return doc::effects::CustomContour{"c", std::move(points), {}};
}

TEST(EffectsPaint, ContourTables) {
  const Lut half = ranged_lut(doc::effects::Contour{}, 0.5f);
  ASSERT_TRUE(half);
  ASSERT_EQ(half->size(), 4096u);
  for (const std::size_t i : {0u, 1000u, 2047u, 2048u, 4095u}) {
    // Range 0.5 doubles the input and caps it at 1: entry 1000 gives about 0.488, entry 2047 just
    // under 1, and from 2048 on the table is flat.
    EXPECT_FLOAT_EQ((*half)[i], std::min(static_cast<float>(i) / 4095.0f / 0.5f, 1.0f)) << i;
  }
  // A default contour at range 1 would change nothing, so no table comes back. An infinite range
  // also yields none, and callers must be ready for an empty result.
  EXPECT_FALSE(ranged_lut(doc::effects::Contour{}, 1.0f));
  EXPECT_FALSE(ranged_lut(doc::effects::Contour{}, std::numeric_limits<float>::infinity()));

  // The rising and the falling line must both end up as the same rising ramp in the satin table.
  for (const auto& line : {custom({{0, 0}, {1, 1}}), custom({{0, 1}, {1, 0}})}) {
    doc::effects::Satin satin;
    satin.contour = line;
    const Lut t = satin_lut(satin);
    ASSERT_TRUE(t);
    for (std::size_t i = 0; i < t->size(); i += 511) {
      EXPECT_NEAR((*t)[i], static_cast<float>(i) / static_cast<float>(t->size() - 1), 1e-5f) << i;
    }
  }
  doc::effects::Satin linear;
  // The default contour needs no table at all, unlike a custom contour drawn as a straight line.
  EXPECT_FALSE(satin_lut(linear));

  Map m(std::vector<float>{-1.0f, 0.3f, 2.0f, std::numeric_limits<float>::quiet_NaN()}, 4, 1);
  // A table with one entry has no neighbour to interpolate with, so −1, 0.3 and 2 all give 0.25.
  // NaN passes through unchanged instead of being turned into an index.
  apply_lut(m, std::vector<float>{0.25f});
  EXPECT_EQ(m.data[0], 0.25f);
  EXPECT_EQ(m.data[1], 0.25f);
  EXPECT_EQ(m.data[2], 0.25f);
  EXPECT_TRUE(std::isnan(m.data[3]));
  Map ramp(std::vector<float>{0.0f, 0.25f, 1.0f}, 3, 1);
  // Entries are interpolated: 0.25 lies a quarter of the way from 1 to 0 and gives 0.75, where a
  // nearest-entry lookup would give 1.
  apply_lut(ramp, std::vector<float>{1.0f, 0.0f});
  EXPECT_EQ(ramp.data, (std::vector<float>{1.0f, 0.75f, 0.0f}));
}

}  // namespace
}  // namespace ostrel::compose::effects
