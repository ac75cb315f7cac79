// Bevel and emboss: sides, heights of the chisel, edges and their normals, lighting.

#include <gtest/gtest.h>

#include <cmath>

#include "effects/bevel.hpp"
#include "effects_fixtures.hpp"
#include "ostrel/compose/pattern.hpp"

namespace ostrel::compose::effects {
namespace {

using namespace testing;  // NOLINT: the fixtures
using fx::BevelStyle;
using fx::BevelTechnique;

// The local static is built on first use and lives until the program ends, so the returned
// reference stays valid. Its pattern list is empty, so a texture lookup through it finds nothing.
const pattern::PreparedPatterns& no_patterns() {
  static const pattern::PreparedPatterns p({}, color::SampleSpace());
  return p;
}

// A disc of radius r centred in a side × side map, with an anti-aliased rim.
Map disc(std::size_t side, float r) {
  Map m(std::vector<float>(side * side, 0.0f), side, side);
  // Distances are taken from pixel centres. With an even side the disc's centre falls between four
  // pixels, which makes the map symmetric, and tests can compare mirrored pixels.
  const float c = static_cast<float>(side) / 2.0f;
  for (std::size_t y = 0; y < side; ++y) {
    for (std::size_t x = 0; x < side; ++x) {
      const float d = std::hypot(static_cast<float>(x) + 0.5f - c, static_cast<float>(y) + 0.5f - c);
      // Coverage falls from 1 to 0 over one pixel around the rim: for r = 7 a distance of 6.5
      // gives 1, 7 gives 0.5 and 7.5 gives 0.
      m.data[y * side + x] = std::clamp(r - d + 0.5f, 0.0f, 1.0f);
    }
  }
  return m;
}

// The angle and altitude passed here are the global light; a bevel that does not use it is lit by
// its own angle. Tests that need real patterns call bevel_branch directly.
BevelResult run(const Map& alpha, const fx::Bevel& b, float angle = 120, float altitude = 30) {
  return bevel_branch(alpha, b, 0, 0, {0, 0}, no_patterns(), angle, altitude);
}

float sum(const Map& m) {
  // Added up in double so that many small values do not lose precision, then narrowed once at the
  // end.
  double s = 0;
  for (const float v : m.data) s += v;
  return static_cast<float>(s);
}

TEST(EffectsBevel, Sides) {
  EXPECT_EQ(bevel_side(BevelStyle::OuterBevel), kBevelOuter);
  EXPECT_EQ(bevel_side(BevelStyle::Emboss), kBevelEmboss);
  // Pillow emboss shares its side with emboss, and stroke emboss shares the inner bevel's.
  EXPECT_EQ(bevel_side(BevelStyle::PillowEmboss), kBevelEmboss);
  EXPECT_EQ(bevel_side(BevelStyle::InnerBevel), kBevelInside);
  EXPECT_EQ(bevel_side(BevelStyle::StrokeEmboss), kBevelInside);
}

TEST(EffectsBevel, ChiselHeights) {
  // At size 4 one step of height is 1 / (4 + 1) = 0.2. Half a pixel inside gives 0.2, 4.5 pixels
  // reach 1, and greater depths stay there; a distance of exactly 0 has no height.
  EXPECT_EQ(bevel_chisel_h(kBevelInside, false, 4, 0.0f, 0), 0.0f);
  EXPECT_FLOAT_EQ(bevel_chisel_h(kBevelInside, false, 4, 0.5f, 0), 0.2f);
  EXPECT_FLOAT_EQ(bevel_chisel_h(kBevelInside, false, 4, 4.5f, 0), 1.0f);
  EXPECT_FLOAT_EQ(bevel_chisel_h(kBevelInside, false, 4, 40.0f, 0), 1.0f);
  // With the flag set, heights and their ceiling both sit one step higher: 0.4 instead of 0.2 and
  // 1.2 instead of 1.
  EXPECT_FLOAT_EQ(bevel_chisel_h(kBevelInside, true, 4, 0.5f, 0), 0.4f);
  EXPECT_FLOAT_EQ(bevel_chisel_h(kBevelInside, true, 4, 40.0f, 0), 1.2f);
  // The outer side reads the last argument and runs the other way, highest at the shape and 0 far
  // from it.
  EXPECT_FLOAT_EQ(bevel_chisel_h(kBevelOuter, false, 4, 0, -0.5f), 1.2f);
  EXPECT_FLOAT_EQ(bevel_chisel_h(kBevelOuter, false, 4, 0, 40.0f), 0.0f);
  // Emboss splits the range at 0.5: distances inside use the upper half and distances outside the
  // lower half, so the two slopes never cross the middle.
  for (const float d : {0.1f, 1.0f, 3.0f, 9.0f}) {
    const float in = bevel_chisel_h(kBevelEmboss, false, 4, d, 0);
    const float out = bevel_chisel_h(kBevelEmboss, false, 4, 0, d);
    EXPECT_GE(in, 0.5f);
    EXPECT_LE(in, 1.0f);
    EXPECT_GE(out, 0.0f);
    EXPECT_LE(out, 0.5f);
  }
}

TEST(EffectsBevel, EdgesOfCoverage) {
  // Only 0 and 1: no pixel is partly covered, so there are no edge pixels.
  Map hard(std::vector<float>(12 * 12, 0.0f), 12, 12);
  for (std::size_t y = 3; y < 9; ++y) {
    for (std::size_t x = 3; x < 9; ++x) hard.data[y * 12 + x] = 1.0f;
  }
  EXPECT_TRUE(sharp_edges(hard).edges.empty());
  // A column of half-covered pixels between empty and full ones: offset 0, normal along x.
  Map half = hard;
  // The half-covered column touches the left face of the square, with empty pixels at x = 1 and
  // full ones at x = 3.
  for (std::size_t y = 3; y < 9; ++y) half.data[y * 12 + 2] = 0.5f;
  const EdgeIndex index = sharp_edges(half);
  ASSERT_FALSE(index.edges.empty());
  // Labels hold one number per pixel in row-major order and count from one, hence the minus 1. Row
  // 5 lies away from the column's ends, so coverage changes only along x and the normal points
  // towards the full side.
  const EdgePixel& e = index.edges[index.labels[5 * 12 + 2] - 1];
  EXPECT_NEAR(e.offset, 0.0f, 1e-6f);
  EXPECT_NEAR(e.nx, 1.0f, 1e-6f);
  EXPECT_NEAR(e.ny, 0.0f, 1e-6f);
  // With the other two arguments at 0 the offset is just coverage minus one half, here 0.3.
  EXPECT_EQ(edge_offset(0.8f, 0, 0), 0.8f - 0.5f);
  // Edges come in row-major pixel order.
  for (std::size_t k = 1; k < index.edges.size(); ++k) EXPECT_LT(index.edges[k - 1].index, index.edges[k].index);
}

TEST(EffectsBevel, SizeZeroIsSizeOneAndSmallSoftenDoesNotBlur) {
  const Map a = disc(24, 7);
  fx::Bevel b = bevel(BevelStyle::InnerBevel, BevelTechnique::Smooth, 0);
  const BevelResult zero = run(a, b);
  // The size stays 1 for the soften check below, so its result can be compared with the same
  // reference.
  b.size = 1;
  const BevelResult one = run(a, b);
  EXPECT_EQ(zero.highlight.data, one.highlight.data);
  b.soften = 0.5f;
  EXPECT_EQ(run(a, b).shadow.data, one.shadow.data);
}

TEST(EffectsBevel, DownEqualsTheOppositeLight) {
  for (const BevelTechnique t : {BevelTechnique::Smooth, BevelTechnique::ChiselHard}) {
    const Map a = disc(32, 10);
    fx::Bevel b = bevel(BevelStyle::InnerBevel, t, 5);
    b.up = false;
    const BevelResult down = run(a, b);
    // The direction goes back to up before the light turns; with both changed at once they would
    // cancel out. Lowering the surface reverses its slopes, which is what moving the light by 180°
    // does to the shading.
    b.up = true;
    b.angle += 180.0f;
    const BevelResult turned = run(a, b);
    for (std::size_t i = 0; i < a.data.size(); ++i) {
      // The turned angle goes through different trigonometric rounding, so the maps agree closely
      // rather than bit for bit.
      EXPECT_NEAR(down.highlight.data[i], turned.highlight.data[i], 1e-5f);
      EXPECT_NEAR(down.shadow.data[i], turned.shadow.data[i], 1e-5f);
    }
  }
}

TEST(EffectsBevel, LightFromAboveLeft) {
  // The default light at 120° comes from the upper left: an inner bevel's upper-left rim is lit,
  // the lower-right rim in shadow.
  const Map a = disc(40, 14);
  for (const BevelTechnique t : {BevelTechnique::Smooth, BevelTechnique::ChiselHard, BevelTechnique::ChiselSoft}) {
    const BevelResult r = run(a, bevel(BevelStyle::InnerBevel, t, 6));
    // Both pixels lie about 12 from the centre of a disc of radius 14, so they sit some 2 pixels
    // inside the rim, on the slope of a size 6 bevel. The centre pixel is more than 13 deep and
    // therefore flat.
    const std::size_t ul = 11 * 40 + 11, lr = 28 * 40 + 28;
    EXPECT_GT(r.highlight.data[ul], 0.1f) << static_cast<int>(t);
    EXPECT_EQ(r.shadow.data[ul], 0.0f);
    EXPECT_GT(r.shadow.data[lr], 0.1f) << static_cast<int>(t);
    EXPECT_EQ(r.highlight.data[lr], 0.0f);
    EXPECT_EQ(r.highlight.data[20 * 40 + 20], 0.0f);  // flat top
    EXPECT_EQ(r.shadow.data[0], 0.0f);                // outside an inner bevel
  }
  // Overhead light: flat areas give nothing, every slope goes to the shadow map.
  fx::Bevel overhead = bevel(BevelStyle::InnerBevel, BevelTechnique::Smooth, 6);
  // Without this flag the altitude of 90 handed to run would not reach the bevel.
  overhead.use_global_light = true;
  const BevelResult top = run(a, overhead, 120, 90);
  EXPECT_EQ(sum(top.highlight), 0.0f);
  EXPECT_GT(sum(top.shadow), 0.0f);
  EXPECT_EQ(top.shadow.data[20 * 40 + 20], 0.0f);
}

TEST(EffectsBevel, OuterAndEmbossReachOutside) {
  const Map a = disc(40, 10);
  const BevelResult outer = run(a, bevel(BevelStyle::OuterBevel, BevelTechnique::Smooth, 5));
  EXPECT_EQ(outer.side, kBevelOuter);
  EXPECT_EQ(outer.highlight.data[20 * 40 + 20], 0.0f);  // fully covered: not an outer pixel
  // Pixel (11, 11) and its mirror are about 2 pixels outside the radius of 10, within reach of a
  // size 5 outer bevel; light on one or shade on the other is enough.
  EXPECT_GT(outer.highlight.data[11 * 40 + 11] + outer.shadow.data[28 * 40 + 28], 0.0f);
  for (const BevelStyle s : {BevelStyle::Emboss, BevelStyle::PillowEmboss}) {
    const BevelResult e = run(a, bevel(s, BevelTechnique::Smooth, 6));
    EXPECT_EQ(e.side, kBevelEmboss);
    // Coverage of one half divides the map, and each part must receive some light or shade of its
    // own.
    float inside = 0, outside = 0;
    for (std::size_t i = 0; i < a.data.size(); ++i) {
      (a.data[i] > 0.5f ? inside : outside) += e.highlight.data[i] + e.shadow.data[i];
    }
    EXPECT_GT(inside, 0.0f);
    EXPECT_GT(outside, 0.0f);
  }
}

TEST(EffectsBevel, MissingTextureLeavesTheHeights) {
  const Map a = disc(24, 7);
  fx::Bevel b = bevel(BevelStyle::InnerBevel, BevelTechnique::Smooth, 4);
  const BevelResult plain = run(a, b);
  // The id matches no prepared pattern, so the texture must be skipped without disturbing the
  // shading.
  b.texture = fx::BevelTexture{"none", "missing", 0.0f, 1.0f, false, true, {0, 0}};
  EXPECT_EQ(run(a, b).highlight.data, plain.highlight.data);
}

TEST(EffectsBevel, TextureRoughensTheSurface) {
  raster::Surface s(kRgbaF);
  // The order of the fills matters: white covers the whole 4 × 4 tile, then black overwrites
  // columns 0 and 1. The other way round the stripes would vanish.
  s.fill_rect({0, 0, 4, 4}, std::array<float, 4>{1, 1, 1, 1});
  s.fill_rect({0, 0, 2, 4}, std::array<float, 4>{0, 0, 0, 1});
  const std::vector<doc::Pattern> list{doc::Pattern("stripes", std::move(s), 4, 4)};
  const pattern::PreparedPatterns patterns(list, color::SampleSpace());
  const Map a = disc(32, 12);
  fx::Bevel b = bevel(BevelStyle::InnerBevel, BevelTechnique::Smooth, 3);
  const BevelResult plain = bevel_branch(a, b, 0, 0, {0, 0}, patterns, 120, 30);
  // The texture refers to its pattern by the id of the list entry, so the list has to be built
  // first.
  b.texture = fx::BevelTexture{"stripes", list[0].id, 1.0f, 1.0f, false, true, {0, 0}};
  const BevelResult textured = bevel_branch(a, b, 0, 0, {0, 0}, patterns, 120, 30);
  // The flat top is flat no more: the stripes light and shade it.
  EXPECT_EQ(plain.highlight.data[16 * 32 + 16] + plain.shadow.data[16 * 32 + 16], 0.0f);
  // The whole maps are summed because a single pixel may fall on a level part of a stripe.
  EXPECT_GT(sum(textured.highlight) + sum(textured.shadow), sum(plain.highlight) + sum(plain.shadow));
  // Scale 0 samples at unit scale.
  b.texture->scale = 0.0f;
  EXPECT_EQ(bevel_branch(a, b, 0, 0, {0, 0}, patterns, 120, 30).highlight.data, textured.highlight.data);
}

}  // namespace
}  // namespace ostrel::compose::effects
