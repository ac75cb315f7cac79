// Dab rasterising: the soft profile against a plain restatement, the fast round path against the
// general one, aliased, square and sampled tips, noise, textures and the combine modes.

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "ostrel/paint/brush_context.hpp"
#include "ostrel/paint/procedural.hpp"

namespace ostrel::paint {
namespace {

brush::BrushSettings round_brush(float hardness) {
  brush::BrushSettings b;
  b.hardness = hardness;
  return b;
}

// Takes a radius, not a diameter; flow, roundness, angle and depth keep the defaults of Dab until
// a test sets them.
Dab dab_at(double x, double y, float radius) {
  Dab d;
  d.x = x;
  d.y = y;
  d.radius = radius;
  return d;
}

// The soft profile restated: the table row interpolated, then (1 − t²/64)^64.
float reference_soft(float r, float hardness, float d) {
  const float a_tab[11] = {0.0f, 0.14f, 0.28f, 0.40f, 0.52f, 0.63f, 0.70f, 0.78f, 0.84f, 0.89f, 1.0f};
  const float b_tab[11] = {0.664f, 0.58f, 0.5f, 0.44f, 0.36f, 0.29f, 0.24f, 0.19f, 0.15f, 0.11f, 0.0f};
  // Capping the row at 9 keeps i + 1 inside the tables. Hardness 1 gives i = 9 and f = 1, which
  // lands on the last entries, a = 1 and b = 0.
  const int i = std::min(static_cast<int>(std::floor(10.0f * hardness)), 9);
  const float f = 10.0f * hardness - static_cast<float>(i);
  const float a = a_tab[i] + (a_tab[i + 1] - a_tab[i]) * f;
  const float b = b_tab[i] + (b_tab[i + 1] - b_tab[i]) * f;
  const float w = std::clamp(0.3f * r, 0.25f, 1.2f);
  // For r = 10 and hardness 1, w = 1.2, so the core ends at min(10, 8.8) = 8.8, sigma is 1.2 and
  // the extent is 8.8 + 3.12 = 11.92.
  const float inner = std::max(std::min(r * a, r - w), 0.0f);
  const float sigma = std::max({r * b, w, 0.001f});
  const float extent = std::max(inner + 2.6f * sigma, r);
  // At 2.6 sigma the bell has dropped below 0.001, so cutting it to 0 half a pixel further out
  // leaves no visible step.
  if (d >= extent + 0.5f) return 0.0f;
  if (d <= inner) return 1.0f;
  const float t = (d - inner) / sigma;
  float q = std::clamp(1.0f - t * t / 64.0f, 0.0f, 1.0f);
  // Six squarings raise q to the 64th power.
  for (int k = 0; k < 6; ++k) q *= q;
  return q;
}

// Row-major coverage over rect, whose x1 and y1 are exclusive. at() takes canvas coordinates and
// does no bounds check, so callers must stay inside rect.
struct Raster {
  geom::Rect rect;
  std::vector<float> values;
  float at(std::int32_t x, std::int32_t y) const {
    return values[static_cast<std::size_t>(y - rect.y0) * rect.width() +
                  static_cast<std::size_t>(x - rect.x0)];
  }
};

// Rasterises over the dab's own rect. The edge values are thrown away; with_edges matters because
// a non-null list changes the path taken and, for wet edges, leaves the shaping undone.
Raster raster(const BrushContext& ctx, const Dab& d, bool with_edges = false) {
  Raster r{ctx.dab_rect(d, false), {}};
  std::vector<float> edges;
  ctx.rasterize_into(d, false, r.rect, r.values, with_edges ? &edges : nullptr);
  return r;
}

TEST(SoftRound, MatchesTheProfileAtEveryPixelCentre) {
  for (float hardness : {0.0f, 0.35f, 0.8f, 1.0f}) {
    // With roundness 0.6 the radius 5 gives a minor radius of 3, the smallest that is still
    // sampled once at the pixel centre. A smaller radius here would be supersampled and no longer
    // equal the point formula.
    for (float radius : {5.0f, 7.5f, 40.0f}) {
      BrushContext ctx(round_brush(hardness));
      Dab d = dab_at(20.3, 11.6, radius);
      d.flow = 0.75f;
      d.roundness = 0.6f;
      const Raster r = raster(ctx, d);
      const float cx = static_cast<float>(d.x), cy = static_cast<float>(d.y);
      const float minor = radius * 0.6f;
      for (std::int32_t y = r.rect.y0; y < r.rect.y1; ++y) {
        for (std::int32_t x = r.rect.x0; x < r.rect.x1; ++x) {
          const float dx = static_cast<float>(x) + 0.5f - cx;
          const float dy = static_cast<float>(y) + 0.5f - cy;
          // The long axis is squeezed so that distance is measured against the minor radius: at
          // radius 5, dx = 5 becomes 3, which is the minor radius itself.
          const float sdx = 0.6f * dx;
          const float want = reference_soft(minor, hardness, std::sqrt(sdx * sdx + dy * dy));
          // The comparison is exact, so reference_soft has to keep the same order of float
          // operations as the rasteriser; regrouping a term can fail this by one rounding step.
          ASSERT_EQ(r.at(x, y), want > 0.0f ? 0.75f * want : 0.0f)
              << hardness << " " << radius << " " << x << "," << y;
        }
      }
    }
  }
}

TEST(SoftRound, HardTipHasAOnePixelRimAndSoftTipNoCore) {
  BrushContext hard(round_brush(1.0f));
  const Raster r = raster(hard, dab_at(50.5, 50.5, 10.0f));
  // Solid to r − w = 8.8, then the bell with σ = 1.2.
  EXPECT_EQ(r.at(58, 50), 1.0f);
  EXPECT_GT(r.at(59, 50), 0.0f);
  EXPECT_LT(r.at(59, 50), 1.0f);
  // Pixel 59 has its centre at 59.5, so d = 9, just past the core: t = 0.2 / 1.2 and the value is
  // about 0.97.
  EXPECT_EQ(r.at(59, 50), reference_soft(10.0f, 1.0f, 9.0f));
  BrushContext soft(round_brush(0.0f));
  const Raster s = raster(soft, dab_at(50.5, 50.5, 10.0f));
  EXPECT_EQ(s.at(50, 50), 1.0f);  // d = 0 is inside an empty core
  EXPECT_LT(s.at(51, 50), 1.0f);
}

TEST(SoftRound, SmallDabsAreSupersampledBelowMinorRadiusThree) {
  BrushContext ctx(round_brush(0.5f));
  const auto centre_value = [&](float radius) {
    const Raster r = raster(ctx, dab_at(10.0, 10.0, radius));
    // The dab sits on a pixel corner and pixel (11, 10) has its centre at (11.5, 10.5), hence the
    // offset (1.5, 0.5). The second value is what a single sample there would give.
    return std::pair{r.at(11, 10), reference_soft(radius, 0.5f, std::hypot(1.5f, 0.5f))};
  };
  const auto [super, point] = centre_value(2.9f);
  EXPECT_NE(super, point);
  const auto [plain, point3] = centre_value(3.0f);
  EXPECT_EQ(plain, point3);
}

TEST(Rasterize, FastRoundPathEqualsTheGeneralPath) {
  // Asking for edges forces the general path; the coverage must not change.
  for (bool aliased : {false, true}) {
    // At roundness 0.45 the minor radii are about 1.4, 5.4 and 14.3, so the smallest dab compares
    // the two paths below the supersampling limit and the others above it.
    for (float radius : {3.2f, 12.0f, 31.7f}) {
      brush::BrushSettings b = round_brush(0.6f);
      b.aliased = aliased;
      BrushContext ctx(b);
      Dab d = dab_at(17.25, -4.8, radius);
      d.roundness = 0.45f;
      d.flow = 0.5f;
      EXPECT_EQ(raster(ctx, d).values, raster(ctx, d, true).values) << aliased << " " << radius;
    }
  }
}

TEST(Rasterize, AliasedDabsSitOnPixelCentresOrCornersWithBinaryCoverage) {
  brush::BrushSettings b;
  b.aliased = true;
  BrushContext ctx(b);
  // An odd diameter snaps to the nearest pixel centre, taking both 10.7 and 10.9 to 10.5; an even
  // one snaps to the nearest corner, 11.
  for (const auto& [diameter, centre] : {std::pair{3.0f, 10.5}, std::pair{4.0f, 11.0}}) {
    const Raster r = raster(ctx, dab_at(10.7, 10.9, diameter / 2.0f));
    double sx = 0, sy = 0, n = 0;
    for (std::int32_t y = r.rect.y0; y < r.rect.y1; ++y) {
      for (std::int32_t x = r.rect.x0; x < r.rect.x1; ++x) {
        const float v = r.at(x, y);
        ASSERT_TRUE(v == 0.0f || v == 1.0f);
        // Sums the centres of the covered pixels, so sx / n is the centroid, which for a symmetric
        // shape is the snapped centre. If nothing were covered, 0 / 0 would give NaN and both
        // checks would fail.
        if (v > 0) sx += x + 0.5, sy += y + 0.5, n += 1;
      }
    }
    EXPECT_EQ(sx / n, centre) << diameter;
    EXPECT_EQ(sy / n, centre) << diameter;
  }
}

TEST(Rasterize, SquareCoversTheAxisAlignedSquareWhateverTheAngle) {
  brush::BrushSettings b;
  b.aliased = true;
  b.square = true;
  BrushContext ctx(b);
  Dab d = dab_at(20.5, 20.5, 4.0f);
  // An angle and a strong squeeze are set on purpose: the covered area below must come out as if
  // neither were there.
  d.angle = 0.7f;
  d.roundness = 0.2f;
  const Raster r = raster(ctx, d);
  const float covered = std::accumulate(r.values.begin(), r.values.end(), 0.0f);
  // An even diameter sits on a pixel corner: |dx| < 4 at 8 pixel centres each way.
  EXPECT_EQ(covered, 8.0f * 8.0f);
  // Without aliasing "square" does nothing.
  b.aliased = false;
  BrushContext soft(b);
  EXPECT_LT(raster(soft, d).values[0], 1.0f);
}

TEST(Rasterize, SampledTipSpansTheDiameterSqueezedByRoundness) {
  brush::BrushSettings b;
  // The tile needs exactly 100 × 50 = 5000 samples, since usable_tile turns down a count that does
  // not match the sides. They are all at full value, so summed coverage measures size directly.
  b.tip = brush::GrayTile(100, 50, std::vector<std::uint16_t>(5000, 65535));
  BrushContext ctx(b);
  ASSERT_TRUE(ctx.tip());
  // The coverage summed across the centre row and column is the drawn width and height.
  const auto extent = [&](float roundness) {
    // Radius 25 gives a diameter of 50, which the tile's longer side fills: 100 × 50 is drawn as
    // 50 × 25, and roundness 0.5 halves the height again to 12.5.
    Dab d = dab_at(100.0, 100.0, 25.0f);
    d.roundness = roundness;
    const Raster r = raster(ctx, d);
    float cols = 0, rows = 0;
    for (std::int32_t x = r.rect.x0; x < r.rect.x1; ++x) cols += r.at(x, 100);
    for (std::int32_t y = r.rect.y0; y < r.rect.y1; ++y) rows += r.at(100, y);
    return std::pair{cols, rows};
  };
  const auto [w1, h1] = extent(1.0f);
  EXPECT_NEAR(w1, 50.0f, 0.5f);
  EXPECT_NEAR(h1, 25.0f, 0.5f);
  const auto [w2, h2] = extent(0.5f);
  EXPECT_NEAR(w2, 50.0f, 0.5f);
  EXPECT_NEAR(h2, 12.5f, 0.5f);

  // An unusable tile paints as a round tip.
  brush::BrushSettings broken;
  broken.tip = brush::GrayTile();
  BrushContext round(broken);
  EXPECT_FALSE(round.tip());
  BrushContext plain(brush::BrushSettings{});
  EXPECT_EQ(raster(round, dab_at(5, 5, 4)).values, raster(plain, dab_at(5, 5, 4)).values);
}

TEST(Rasterize, DabRectAndEmptyRects) {
  brush::BrushSettings b;
  b.aliased = true;
  BrushContext ctx(b);
  // The numbers match the centre ± (5 + 1) rounded outwards: 4.7 to 4, −9.2 to −10, 16.7 to 17 and
  // 2.8 to 3.
  EXPECT_EQ(ctx.dab_rect(dab_at(10.7, -3.2, 5.0f), false), (geom::Rect{4, -10, 17, 3}));
  // Both vectors start with stale contents, so the checks show that a rect of zero width clears
  // them and does not merely return early.
  std::vector<float> out{1, 2, 3}, edges{4};
  ctx.rasterize_into(dab_at(0, 0, 3), false, geom::Rect{5, 5, 5, 9}, out, &edges);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(edges.empty());
  // A huge dab far out saturates instead of wrapping.
  const geom::Rect far = ctx.dab_rect(dab_at(2.147483e9, -2.147483e9, 5000.0f), false);
  EXPECT_EQ(far.x1, 2147483647);
  EXPECT_EQ(far.y0, -2147483647 - 1);
}

TEST(Rasterize, EdgesAndWetEdges) {
  brush::BrushSettings b = round_brush(1.0f);
  b.wetEdges = true;
  BrushContext ctx(b);
  const Dab d = dab_at(30.5, 30.5, 10.0f);
  Raster with_edges{ctx.dab_rect(d, false), {}};
  std::vector<float> edges;
  ctx.rasterize_into(d, false, with_edges.rect, with_edges.values, &edges);
  // With an edge list the shaping is left to the caller; the centre is at full strength and its
  // edge value is 1.
  EXPECT_EQ(with_edges.at(30, 30), 1.0f);
  EXPECT_EQ(edges[static_cast<std::size_t>(30 - with_edges.rect.y0) * with_edges.rect.width() +
                  (30 - with_edges.rect.x0)],
            1.0f);
  // Without it the dab's centre half is painted at half strength.
  const Raster wet = raster(ctx, d);
  EXPECT_EQ(wet.at(30, 30), 0.5f);
  // At ρ = 0.8: e = 0.6, S = 0.648, factor 0.824; the rim tends to full strength.
  EXPECT_EQ(wet.at(38, 30), with_edges.at(38, 30) * (0.5f + 0.5f * (0.6f * 0.6f * (3.0f - 2.0f * 0.6f))));
  // These two calls differ in the sixth argument alone: 1, the value the edge list holds at a
  // dab's centre, halves the mask, and 0 leaves it whole.
  EXPECT_EQ(ctx.stroke_mask_wet(true, false, 0, 0, 1.0f, 1.0f, 0.0f), 0.5f);
  EXPECT_EQ(ctx.stroke_mask_wet(true, false, 0, 0, 1.0f, 0.0f, 0.0f), 1.0f);
}

TEST(Rasterize, NoiseGrainIsFixedToTheCanvas) {
  brush::BrushSettings b = round_brush(0.0f);
  b.noise = true;
  BrushContext ctx(b);
  const Raster a = raster(ctx, dab_at(20.0, 20.0, 8.0f));
  const Raster c = raster(ctx, dab_at(21.0, 20.0, 8.0f));
  const Raster plain = raster(BrushContext(round_brush(0.0f)), dab_at(20.0, 20.0, 8.0f));
  const Raster plain_c = raster(BrushContext(round_brush(0.0f)), dab_at(21.0, 20.0, 8.0f));
  // The grain pulls each value 70 % towards 0 or 1 by a threshold fixed to the pixel: where one dab
  // pulls a pixel up, a dab covering it more strongly pulls it up too.
  int up = 0, checked = 0;
  for (std::int32_t y = 14; y < 26; ++y) {
    for (std::int32_t x = 15; x < 26; ++x) {
      const float p = plain.at(x, y), q = plain_c.at(x, y);
      // Saturated pixels tell nothing about the direction: a 1 pulled up stays 1, so va > p would
      // be false either way.
      if (p <= 0.0f || p >= 1.0f || q <= 0.0f || q >= 1.0f) continue;
      const float va = a.at(x, y), vc = c.at(x, y);
      // For p = 0.4 the two permitted results are 0.4 + 0.42 = 0.82 and 0.4 − 0.28 = 0.12.
      EXPECT_TRUE(va == p + 0.7f * (1.0f - p) || va == p + 0.7f * (0.0f - p));
      const bool a_up = va > p, c_up = vc > q;
      // Since the threshold belongs to the pixel, a value that passes it implies that a larger
      // value there passes too. Grain that moved with the dab would break this for some pixels.
      if (p <= q && a_up) EXPECT_TRUE(c_up);
      if (q <= p && c_up) EXPECT_TRUE(a_up);
      up += a_up;
      ++checked;
    }
  }
  // Keeps the loop from passing on skipped pixels alone; the window holds 12 × 11 = 132 of them.
  EXPECT_GT(checked, 50);
  EXPECT_GT(up, 0);
  EXPECT_EQ(a.values, raster(ctx, dab_at(20.0, 20.0, 8.0f)).values);
}

TEST(Texture, ScaleOneWrapsAndTinyScalesClamp) {
  PatternImage t{{0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.1f}, 3, 2};
  // Column −1 wraps to column 2 of row 0, giving 0.5. In the next check column 4 wraps to 1 and
  // row −1 to 1, giving 1.
  EXPECT_EQ(BrushContext::texture_at(t, -1, 0, 1.0f), 0.5f);
  EXPECT_EQ(BrushContext::texture_at(t, 4, -1, 1.0f), 1.0f);
  // Scale 0 and NaN both act as 0.01, so neither reaches the coordinate division.
  EXPECT_EQ(BrushContext::texture_at(t, 0, 0, 0.0f), BrushContext::texture_at(t, 0, 0, 0.01f));
  EXPECT_EQ(BrushContext::texture_at(t, 7, 3, NAN), BrushContext::texture_at(t, 7, 3, 0.01f));
  // Scale 2 magnifies: document pixel 1 sits a quarter of the way between cells 0 and 1.
  PatternImage row{{0.0f, 0.25f, 0.5f}, 3, 1};
  // The pixel centre maps to 1.5 / 2 − 0.5 = 0.25, so the result is 0.25 of the way from 0 to
  // 0.25.
  EXPECT_EQ(BrushContext::texture_at(row, 1, 0, 2.0f), 0.0625f);
}

TEST(Texture, BrightnessContrastAndInvert) {
  brush::BrushSettings b;
  b.texture.enabled = true;
  std::vector<std::uint16_t> ramp{0, 16384, 32000, 33500, 65535};
  b.texture.pattern = brush::GrayTile(5, 1, ramp);
  b.texture.contrast = 1.0f;
  BrushContext hard(b);
  ASSERT_TRUE(hard.texture());
  // Full contrast turns the ramp into a step at one half: 32000 / 65535 is about 0.488 and goes to
  // 0, 33500 / 65535 about 0.511 and goes to 1.
  EXPECT_EQ(hard.texture()->values, (std::vector<float>{0, 0, 0, 1, 1}));
  b.texture.contrast = -1.0f;
  b.texture.invert = true;
  BrushContext half(b);
  // Contrast −1 squeezes the range to 0.25 to 0.75 around the middle, and inverting then swaps the
  // ends.
  EXPECT_EQ(half.texture()->values[0], 1.0f - 0.25f);
  EXPECT_EQ(half.texture()->values[4], 1.0f - 0.75f);
  b.texture.pattern = brush::GrayTile(0, 0, {});
  EXPECT_FALSE(BrushContext(b).texture());
  b.texture.pattern = brush::ProceduralPattern{brush::PatternStyle::Dots, 4, 1};
  // The requested size 4 is raised to the minimum side of 8.
  EXPECT_EQ(BrushContext(b).texture()->width, 8u);
}

TEST(Texture, EachTipModulatesByTheDabsDepth) {
  brush::BrushSettings b = round_brush(1.0f);
  b.texture.enabled = true;
  b.texture.eachTip = true;
  b.texture.pattern = brush::GrayTile(1, 1, {0});
  BrushContext ctx(b);
  Dab d = dab_at(10.5, 10.5, 5.0f);
  d.depth = 0.5f;
  EXPECT_EQ(raster(ctx, d).at(10, 10), 0.5f);  // multiply: 1 × (1 − 0.5 + 0)
  b.texture.eachTip = false;
  BrushContext stroke_level(b);
  // With eachTip off the dab ignores both texture and depth. The texture is applied in
  // stroke_mask_wet instead, where its 0 wipes out full coverage.
  EXPECT_EQ(raster(stroke_level, d).at(10, 10), 1.0f);
  EXPECT_EQ(stroke_level.stroke_mask_wet(false, false, 3, 3, 1.0f, 0.0f, 0.0f), 0.0f);
}

TEST(Combine, ModesTable) {
  using M = brush::MaskMode;
  // Inputs c, t and d are coverage, texture value and depth; mask and texture are the results
  // expected from the two combine functions, which differ here just for the two height modes.
  struct Case {
    M mode;
    float c, t, d, mask, texture;
  };
  const Case cases[] = {
      {M::Multiply, 0.8f, 0.5f, 1.0f, 0.4f, 0.4f},      {M::Subtract, 0.8f, 0.5f, 1.0f, 0.3f, 0.3f},
      {M::Darken, 0.8f, 0.5f, 1.0f, 0.5f, 0.5f},        {M::Overlay, 0.25f, 0.5f, 1.0f, 0.25f, 0.25f},
      {M::ColorDodge, 0.25f, 0.5f, 1.0f, 0.5f, 0.5f},   {M::ColorBurn, 0.75f, 0.5f, 1.0f, 0.5f, 0.5f},
      {M::LinearBurn, 0.75f, 0.5f, 1.0f, 0.25f, 0.25f}, {M::HardMix, 0.75f, 0.5f, 0.5f, 0.875f, 0.875f},
      {M::Height, 0.5f, 0.6f, 1.0f, 0.5f, 1.0f},        {M::LinearHeight, 0.5f, 0.6f, 1.0f, 0.45f, 1.0f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(mask_combine(c.mode, c.c, c.t, c.d), c.mask) << static_cast<int>(c.mode);
    EXPECT_FLOAT_EQ(texture_combine(c.mode, c.c, c.t, c.d), c.texture) << static_cast<int>(c.mode);
    // Zero or negative coverage must stay 0 in each mode, or a texture could paint where the dab
    // does not reach.
    EXPECT_EQ(mask_combine(c.mode, 0.0f, c.t, c.d), 0.0f);
    EXPECT_EQ(texture_combine(c.mode, -1.0f, c.t, c.d), 0.0f);
  }
}

TEST(Pattern, SizesDeterminismAndSeeds) {
  EXPECT_EQ(pattern(0, 0, 1).width, 8u);
  EXPECT_EQ(pattern(0, 5000, 1).height, 1024u);
  for (std::uint32_t style : {0u, 1u, 2u}) {
    EXPECT_EQ(pattern(style, 32, 5).values, pattern(style, 32, 5).values);
    EXPECT_NE(pattern(style, 32, 5).values, pattern(style, 32, 6).values) << style;
  }
  // Style 3 ignores the seed, and the next check shows that an unknown style such as 9 falls back
  // to it.
  EXPECT_EQ(pattern(3, 32, 5).values, pattern(3, 32, 6).values);
  EXPECT_EQ(pattern(9, 32, 5).values, pattern(3, 32, 5).values);
  for (std::uint32_t style : {0u, 1u, 2u, 3u}) {
    for (float v : pattern(style, 40, 2).values) ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
  }
  // Dots: white between them, dark in their middle.
  const PatternImage dots = pattern(3, 16, 0);
  EXPECT_EQ(dots.values[0], 1.0f);
  EXPECT_LT(dots.values[3 * 16 + 3], 0.01f);
}

}  // namespace
}  // namespace ostrel::paint
