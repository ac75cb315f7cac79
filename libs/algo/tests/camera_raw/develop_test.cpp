/*
 * Runs the develop stages on small pictures, first one at a time and then chained through develop.
 * The pixel stages edit their vector in place, so tests keep a copy to compare with. Expectations
 * are fixed numbers, bounds on the largest change, or a second run that has to match. Comparisons
 * are exact where a stage must leave values alone, as with alpha or neutral settings, and have a
 * tolerance where arithmetic comes in between.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ostrel/algo/camera_raw.hpp"
#include "ostrel/algo/camera_raw/stages.hpp"
#include "ostrel/algo/photo_util/photo_math.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::camera_raw {
namespace {

// Gradients, edges, a few saturated colours, values outside 0..1 and a translucent corner.
std::vector<Rgba> scene(std::size_t w, std::size_t h) {
  // Both sizes must be at least 2, since w - 1 and h - 1 are divisors, and there must be six
  // pixels or more for the write to px[5].
  std::vector<Rgba> px(w * h);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const float u = static_cast<float>(x) / static_cast<float>(w - 1);
      const float v = static_cast<float>(y) / static_cast<float>(h - 1);
      // Blocks of 9 × 7 pixels alternate, and the step goes into red alone, so the edges are
      // coloured as well as bright.
      const float edge = (x / 9 + y / 7) % 2 ? 0.2f : 0.0f;
      px[y * w + x] = {0.1f + 0.7f * u + edge, 0.2f + 0.6f * v, 0.9f - 0.8f * u * v, x < 4 && y < 4 ? 0.3f : 1.0f};
    }
  }
  px[5] = {1.3f, -0.1f, 0.5f, 1};
  return px;
}

TonePlane plane(std::size_t w, std::size_t h, float value) {
  return {w, h, std::vector<float>(w * h, value)};
}

TEST(CameraRawLocalTone, PyramidEdgeCases) {
  TonePlane p{5, 3, {}};
  for (std::size_t i = 0; i < 15; ++i) p.v.push_back(static_cast<float>(i));
  // Sizes round up, and a block cut off by the border averages the samples it has: the third block
  // holds just 4 and 9 and gives 6.5, the last one just 14.
  const TonePlane s = shrink(p, 2);
  EXPECT_EQ(s.w, 3u);
  EXPECT_EQ(s.h, 2u);
  EXPECT_EQ(s.v[2], (4.0f + 9.0f) / 2.0f);
  EXPECT_EQ(s.v[5], 14.0f);
  // The list is unsorted, and the results are members of it: interpolating at 0.01 would give a
  // little more than 1.
  const std::vector<float> list = {5, 1, 3};
  EXPECT_EQ(quantile(list, 0.5f), 3);
  EXPECT_EQ(quantile(list, 0.01f), 1);
  EXPECT_EQ(quantile(list, 0.99f), 5);
  // A single pixel still yields all the levels asked for.
  const auto one = gaussian(plane(1, 1, 2), 3);
  ASSERT_EQ(one.size(), 3u);
  for (const auto& l : one) EXPECT_EQ(l.v, std::vector<float>{2});
  // Levels halve with rounding up, from 5 × 4 to 3 × 2 to 2 × 1. A constant plane stays constant
  // only if the filter weights add up to 1 at the borders too.
  const auto levels = gaussian(plane(5, 4, 0.25f), 3);
  EXPECT_EQ(std::make_pair(levels[1].w, levels[1].h), std::make_pair(std::size_t{3}, std::size_t{2}));
  EXPECT_EQ(std::make_pair(levels[2].w, levels[2].h), std::make_pair(std::size_t{2}, std::size_t{1}));
  for (const auto& l : levels) {
    for (float v : l.v) EXPECT_FLOAT_EQ(v, 0.25f);
  }
  for (float v : up(levels[1], 5, 4).v) EXPECT_FLOAT_EQ(v, 0.25f);
  EXPECT_EQ(up(plane(1, 1, 0.5f), 2, 2).v, std::vector<float>(4, 0.5f));
  EXPECT_EQ(up(plane(1, 1, 0.5f), 1, 1).v, std::vector<float>{2.0f});
  TonePlane wide = plane(300, 10, 0);
  for (std::size_t i = 0; i < wide.v.size(); ++i) wide.v[i] = static_cast<float>(i % 300);
  const auto [lo, hi] = range(wide);
  // The 150 distinct means run from 0.5 to 298.5; the range begins at the second lowest and ends
  // at the second highest, so the extremes do not set it.
  EXPECT_EQ(lo, 2.5f);   // the block means of 2 × 2 blocks are 0.5, 2.5, …
  EXPECT_EQ(hi, 296.5f);
}

TEST(CameraRawLocalTone, PassesKeepTheirAnchorPercentile) {
  TonePlane p{64, 48, {}};
  for (std::size_t y = 0; y < 48; ++y) {
    // A ramp from -8 to -1, with bands of four rows raised by 0.5 to give the passes local
    // structure.
    for (std::size_t x = 0; x < 64; ++x) p.v.push_back(-8.0f + 7.0f * static_cast<float>(x) / 63.0f + (y % 8 < 4 ? 0.5f : 0));
  }
  const TonePlane hl = highlights_pass(p, -1);
  // Highlights hold the dark end in place and shadows the bright end. The checks for inequality
  // rule out a pass that does nothing.
  EXPECT_NEAR(quantile(hl.v, 0.01f), quantile(p.v, 0.01f), 1e-4f);
  EXPECT_NE(hl.v, p.v);
  const TonePlane sh = shadows_pass(p, 0.8f);
  EXPECT_NEAR(quantile(sh.v, 0.99f), quantile(p.v, 0.99f), 1e-4f);
  EXPECT_NE(sh.v, p.v);
  // A uniform plane has no extent: nothing moves.
  EXPECT_EQ(highlights_pass(plane(20, 20, -3), 1).v, plane(20, 20, -3).v);
}

TEST(CameraRawWhitesBlacks, AdaptationGrid) {
  EXPECT_FLOAT_EQ(adapt(whites_grid(), 0, 1), 1.0f);
  EXPECT_FLOAT_EQ(adapt(whites_grid(), 0.9f, 0.05f), 0.825f);
  EXPECT_FLOAT_EQ(adapt(blacks_grid(), 0.8f, 1), 1.4312f);
  // Between knots the grid is interpolated.
  const float mid = adapt(whites_grid(), 0.01f, 0.15f);
  // The two bounds come to 1.775 and 2.525.
  EXPECT_GT(mid, std::min(1.775f, 2.3875f));
  EXPECT_LT(mid, std::max(2.525f, 2.3875f));
}

TEST(CameraRawWhitesBlacks, ModesAndCarriedExcess) {
  CameraRaw s;
  s.whites = -50;  // luminance mode: channel ratios kept, black untouched
  std::vector<Rgba> px = {{0.9f, 0.45f, 0.3f, 0.5f}, {0, -0.01f, 0, 1}, {0.6f, 0.6f, 0.6f, 1}};
  const std::vector<Rgba> before = px;
  whites_blacks(px, 3, 1, s, 0);
  // Black has no ratio to keep, so even its slightly negative green must come back exactly.
  EXPECT_EQ(px[1], before[1]);
  EXPECT_EQ(px[0][3], 0.5f);
  const auto lin = [](float v) { return photo_util::srgb_decode(v); };
  // The ratio is taken between decoded values, because one common gain on linear light does not
  // keep the ratios of encoded values.
  EXPECT_NEAR(lin(px[0][0]) / lin(px[0][1]), lin(before[0][0]) / lin(before[0][1]), 1e-4f);
  EXPECT_LT(px[0][0], before[0][0]);
  s = {};
  s.whites = 50;  // per channel; the part of a linear value above 1 is carried through
  // The linear value 3 is 1 plus an excess of 2. White stays at 1 and the excess is added back, so
  // the result is 3 again.
  px = {{photo_util::srgb_encode(3.0f), 0.5f, 0.5f, 1}};
  whites_blacks(px, 1, 1, s, 0);
  EXPECT_NEAR(photo_util::srgb_decode(px[0][0]), 3.0f, 0.01f);
  s = {};
  s.blacks = -100;
  px = {{0.1f, 0.1f, 0.1f, 1}, {0.5f, 0.5f, 0.5f, 1}};
  whites_blacks(px, 2, 1, s, 0);
  EXPECT_NEAR(px[0][0], 0.0f, 1e-6f);
}

TEST(CameraRawStages, WhiteBalanceAndExposure) {
  CameraRaw s;
  s.exposure = 1;
  std::vector<Rgba> px = {{0.5f, 0, -0.2f, 0.7f}, {0.9f, 0.9f, 0.9f, 1}};
  white_balance(px, 2, s);
  // One stop doubles linear light: 0.5 decodes to 0.214, doubled to 0.428, which encodes to 0.686.
  // Negative blue becomes 0, and values above 1 are not cut off here.
  EXPECT_NEAR(px[0][0], 0.686f, 0.001f);
  EXPECT_EQ(px[0][1], 0);
  EXPECT_EQ(px[0][2], 0);
  EXPECT_EQ(px[0][3], 0.7f);
  EXPECT_GT(px[1][0], 1.0f);
  s = {};
  s.temperature = 100;
  px = {{0.5f, 0.5f, 0.5f, 1}};
  white_balance(px, 1, s);
  const auto y = [](const Rgba& c) {
    return photo_util::luma709(photo_util::srgb_decode(c[0]), photo_util::srgb_decode(c[1]), photo_util::srgb_decode(c[2]));
  };
  EXPECT_GT(px[0][0], 0.5f);
  EXPECT_LT(px[0][2], 0.5f);
  // Warming moves red up and blue down, but the luminance in linear light has to stay.
  EXPECT_NEAR(y(px[0]), y({0.5f, 0.5f, 0.5f, 1}), 1e-5f);
}

// Temperature and tint far outside their slider range act as the range's ends: no gain becomes
// infinite, negative or NaN.
TEST(CameraRawStages, WhiteBalanceClampsTemperatureAndTint) {
  const std::vector<Rgba> grey = {{0.5f, 0.4f, 0.3f, 1}};
  const struct {
    float temperature, tint, as_temperature, as_tint;
  } cases[] = {{1e6f, 0, 100, 0},     {-400, 0, -100, 0},   {0, 1e9f, 0, 100},
               {0, -300, 0, -100},   {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 100, -100},
               {std::nanf(""), 0, 0, 0}};
  for (const auto& c : cases) {
    CameraRaw s, expected;
    s.temperature = c.temperature;
    s.tint = c.tint;
    expected.temperature = c.as_temperature;
    expected.tint = c.as_tint;
    std::vector<Rgba> got = grey, want = grey;
    white_balance(got, 1, s);
    white_balance(want, 1, expected);
    EXPECT_EQ(got, want) << c.temperature << " " << c.tint;
    // Equality alone would also hold if both runs gave the same infinity.
    for (std::size_t k = 0; k < 3; ++k) EXPECT_TRUE(std::isfinite(got[0][k]) && got[0][k] >= 0);
  }
}

TEST(CameraRawStages, ContrastTextureClarity) {
  CameraRaw s;
  s.contrast = 100;
  std::vector<Rgba> px = {{0.25f, 0.25f, 0.25f, 1}, {0.5f, 0.5f, 0.5f, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}};
  presence(px, 4, 1, s, 1);
  // The contrast curve darkens below the middle and has fixed points at 0, 0.5 and 1.
  EXPECT_NEAR(px[0][0], 0.1545f, 0.0005f);
  EXPECT_NEAR(px[1][0], 0.5f, 1e-6f);
  EXPECT_NEAR(px[2][0], 0.0f, 1e-6f);
  EXPECT_NEAR(px[3][0], 1.0f, 1e-6f);
  s = {};
  s.texture = 100;
  std::vector<Rgba> img = scene(40, 30);
  const std::vector<Rgba> before = img;
  presence(img, 40, 30, s, 1);
  for (std::size_t i = 0; i < img.size(); ++i) {
    const float d = photo_util::luma709(img[i][0], img[i][1], img[i][2]) -
                    photo_util::luma709(before[i][0], before[i][1], before[i][2]);
    // Texture may shift luminance by 0.09 at most, with a little room for rounding.
    EXPECT_LE(std::fabs(d), 0.0901f) << i;
  }
  s = {};
  s.clarity = 80;
  px = {{1.5f, 1.5f, 1.5f, 1}, {0.2f, 0.2f, 0.2f, 1}, {0.4f, 0.4f, 0.4f, 1}};
  presence(px, 3, 1, s, 1);
  EXPECT_EQ(px[0][0], px[0][1]);  // grey stays grey
}

TEST(CameraRawStages, ColourPassCases) {
  CameraRaw s;
  s.hsl_sat[0] = -100;
  std::vector<Rgba> px = {{1, 0, 0, 1}, {0.5f, 0.5f, 0.5f, 1}};
  color_pass(px, 2, s);
  // Desaturated red turns into grey of its own luma, and 0.2126 is the Rec. 709 weight of red.
  for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(px[0][c], 0.2126f, 1e-5f);
  EXPECT_EQ(px[1], (Rgba{0.5f, 0.5f, 0.5f, 1}));
  s = {};
  s.hsl_hue[3] = 100;
  px = {{0, 1, 0, 1}};
  color_pass(px, 1, s);
  // Green moves 30 degrees towards cyan, to (0, 1, 0.5), and is then scaled back to its old luma:
  // 0.7152 / 0.7513 = 0.952, and half of that for blue.
  EXPECT_NEAR(px[0][0], 0, 1e-5f);
  EXPECT_NEAR(px[0][1], 0.952f, 0.001f);
  EXPECT_NEAR(px[0][2], 0.476f, 0.001f);
  s = {};
  s.grade_global = {0, 100, 0};
  px = {{0.5f, 0.5f, 0.5f, 1}};
  color_pass(px, 1, s);
  // The tint is pure red minus its luma, times 0.3: 0.3 × (1 − 0.2126) = 0.23622 for red and −0.3
  // × 0.2126 = −0.06378 for the others, so luma does not change.
  EXPECT_NEAR(px[0][0], 0.5f + 0.23622f, 1e-5f);
  EXPECT_NEAR(px[0][1], 0.5f - 0.06378f, 1e-5f);
  s = {};
  s.grade_global.lum = 100;
  px = {{0.2f, 0.3f, 0.4f, 1}};
  color_pass(px, 1, s);
  EXPECT_NEAR(px[0][2], 0.4f * 1.5157f, 1e-4f);
  s = {};
  s.saturation = -100;
  px = {{0.9f, 0.1f, 0.3f, 1}};
  color_pass(px, 1, s);
  EXPECT_NEAR(px[0][0], px[0][1], 1e-6f);
  s = {};
  s.vibrance = 100;
  px = {{1, 0, 0, 1}};
  color_pass(px, 1, s);
  // Vibrance has nothing to add to a fully saturated colour, so the result is exact.
  EXPECT_EQ(px[0], (Rgba{1, 0, 0, 1}));
}

TEST(CameraRawStages, DetailRebuildsAndLimitsHalos) {
  std::vector<Rgba> flat(100, Rgba{0.3f, 0.6f, 0.2f, 0.8f});
  CameraRaw s;
  s.noise_luminance = 100;
  s.noise_color = 100;
  s.sharpen_amount = 150;
  s.sharpen_masking = 50;
  // Noise reduction and sharpening at full strength must rebuild a flat colour, borders included,
  // and leave alpha exact.
  detail(flat, 10, 10, s, 1);
  for (const Rgba& c : flat) {
    EXPECT_NEAR(c[0], 0.3f, 1e-5f);
    EXPECT_NEAR(c[1], 0.6f, 1e-5f);
    EXPECT_NEAR(c[2], 0.2f, 1e-5f);
    EXPECT_EQ(c[3], 0.8f);
  }
  // A step edge gains at most gain × limit × amount in luminance.
  std::vector<Rgba> step(20 * 4);
  for (std::size_t i = 0; i < step.size(); ++i) step[i] = i % 20 < 10 ? Rgba{0.2f, 0.2f, 0.2f, 1} : Rgba{0.8f, 0.8f, 0.8f, 1};
  s = {};
  s.sharpen_amount = 150;
  std::vector<Rgba> sharp = step;
  detail(sharp, 20, 4, s, 1);
  // The pixels are grey, so the change in red equals the change in luminance.
  for (std::size_t i = 0; i < sharp.size(); ++i) EXPECT_LE(std::fabs(sharp[i][0] - step[i][0]), 0.118125f + 1e-5f);
}

// A detail below the slider's range, or NaN, would make the halo limit negative; it acts as 0.
TEST(CameraRawStages, SharpenDetailIsHeldToItsRange) {
  std::vector<Rgba> base = scene(24, 16);
  CameraRaw zero;
  zero.sharpen_amount = 100;
  zero.sharpen_detail = 0;
  std::vector<Rgba> want = base;
  detail(want, 24, 16, zero, 1);
  for (const float d : {-10.5f, -50.0f, -1e9f, std::nanf("")}) {
    // Copying zero keeps the amount at 100, so detail is the one setting that differs.
    CameraRaw s = zero;
    s.sharpen_detail = d;
    std::vector<Rgba> got = base;
    detail(got, 24, 16, s, 1);
    EXPECT_EQ(got, want) << d;
  }
  CameraRaw high = zero;
  high.sharpen_detail = 1000;
  CameraRaw hundred = zero;
  hundred.sharpen_detail = 100;
  std::vector<Rgba> a = base, b = base;
  detail(a, 24, 16, high, 1);
  detail(b, 24, 16, hundred, 1);
  // The upper end is held as well: 1000 acts as 100.
  EXPECT_EQ(a, b);
}

TEST(CameraRawStages, GrainIsAFunctionOfPosition) {
  CameraRaw s;
  s.grain_amount = 100;
  s.seed = 9;
  std::vector<Rgba> a(64 * 8, Rgba{0.5f, 0.5f, 0.5f, 1});
  grain(a, 64, s, 1);
  // Grain is bounded by 0.12 on mid grey and, further down, by 0.048 on black.
  for (const Rgba& c : a) EXPECT_LE(std::fabs(c[0] - 0.5f), 0.12f + 1e-6f);
  // A smaller picture has the same grain at the same positions.
  std::vector<Rgba> b(16 * 4, Rgba{0.5f, 0.5f, 0.5f, 1});
  grain(b, 16, s, 1);
  for (std::size_t y = 0; y < 4; ++y) {
    // The pixel at x = 0, y = 1 is number 16 in one picture and 64 in the other. Noise drawn in
    // pixel order would differ from the second row on.
    for (std::size_t x = 0; x < 16; ++x) EXPECT_EQ(b[y * 16 + x], a[y * 64 + x]);
  }
  s.seed = 10;
  std::vector<Rgba> c(64 * 8, Rgba{0.5f, 0.5f, 0.5f, 1});
  grain(c, 64, s, 1);
  EXPECT_NE(c, a);
  std::vector<Rgba> black(64, Rgba{0, 0, 0, 1});
  grain(black, 64, s, 1);
  for (const Rgba& p : black) EXPECT_LE(std::fabs(p[0]), 0.048f + 1e-6f);
}

TEST(CameraRawDevelop, IdentityAndNeutralStagesLeavePixelsAlone) {
  std::vector<Rgba> px = scene(30, 20);
  const std::vector<Rgba> before = px;
  CameraRaw s;
  develop(px, 30, 20, s, false);
  EXPECT_EQ(px, before);  // even the values outside 0..1
  // An empty picture with an active stage must pass through without touching memory.
  develop(std::span<Rgba>(), 0, 0, CameraRaw{.exposure = 1}, false);
  // Stages whose switch is a value above 0 stay off for negative values; only the clamp runs.
  for (CameraRaw off : {CameraRaw{.grain_amount = -10}, CameraRaw{.noise_luminance = -5}, CameraRaw{.sharpen_amount = -1}}) {
    std::vector<Rgba> got = before;
    develop(got, 30, 20, off, false);
    for (std::size_t i = 0; i < got.size(); ++i) {
      // The scene's px[5] has red 1.3 and green -0.1, so the clamp has work to do in both
      // directions.
      for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(got[i][c], std::clamp(before[i][c], 0.0f, 1.0f));
      EXPECT_EQ(got[i][3], before[i][3]);
    }
  }
  // Highlights on a one-pixel-high strip: the local tone stage needs 2 × 2.
  std::vector<Rgba> strip(before.begin(), before.begin() + 30);
  const std::vector<Rgba> strip_before = strip;
  develop(strip, 30, 1, CameraRaw{.highlights = 50}, true);
  // The strip contains px[5] too, so equality also shows that nothing is clamped when the last
  // argument is true.
  EXPECT_EQ(strip, strip_before);
}

TEST(CameraRawDevelop, StagesOnAUniformImageChangeNothing) {
  // Every neighbourhood stage sees no structure on a uniform picture.
  const CameraRaw cases[] = {CameraRaw{.highlights = 60, .shadows = -40}, CameraRaw{.texture = 100},
                             CameraRaw{.noise_luminance = 80, .noise_color = 80}};
  // Tone, texture and noise reduction run separately, so a failure in one is not hidden by
  // another.
  for (const CameraRaw& s : cases) {
    std::vector<Rgba> px(40 * 30, Rgba{0.4f, 0.45f, 0.5f, 0.6f});
    develop(px, 40, 30, s, true);
    for (const Rgba& c : px) {
      EXPECT_NEAR(c[0], 0.4f, 1e-4f);
      EXPECT_NEAR(c[2], 0.5f, 1e-4f);
      EXPECT_EQ(c[3], 0.6f);
    }
  }
}

TEST(CameraRawDevelop, FloatSamplesKeepValuesAboveOne) {
  std::vector<Rgba> a = {{0.9f, 0.9f, 0.9f, 1}};
  std::vector<Rgba> b = a;
  develop(a, 1, 1, CameraRaw{.exposure = 1}, true);
  develop(b, 1, 1, CameraRaw{.exposure = 1}, false);
  // Exposure takes 0.9 to about 1.22. The last argument decides whether that is kept or cut to
  // exactly 1.
  EXPECT_GT(a[0][0], 1.0f);
  EXPECT_EQ(b[0][0], 1.0f);
}

CameraRaw everything() {
  // Many settings are active together, so a result that depends on the thread count in one stage
  // reaches the final comparison.
  CameraRaw s;
  s.temperature = 20;
  s.tint = -10;
  s.exposure = 0.3f;
  s.contrast = 25;
  s.highlights = -40;
  s.shadows = 35;
  s.whites = 20;
  s.blacks = -15;
  s.texture = 30;
  s.clarity = 40;
  s.dehaze = 25;
  s.vibrance = 20;
  s.saturation = -10;
  s.curve_lights = 20;
  s.point_curve = {{0, 5}, {128, 140}, {255, 250}};
  s.hsl_hue[2] = 30;
  s.grade_shadows = {220, 20, 5};
  s.sharpen_amount = 60;
  s.sharpen_masking = 20;
  s.noise_luminance = 30;
  s.noise_color = 40;
  s.grain_amount = 30;
  s.vignette_amount = -30;
  return s;
}

TEST(CameraRawDevelop, SameBytesForAnyNumberOfThreads) {
  // Large enough that local tone and dehaze work on reduced grids and clarity subsamples.
  const std::size_t w = 1700, h = 90;
  const std::vector<Rgba> base = scene(w, h);
  std::vector<Rgba> one = base;
  {
    // The inner braces end the limit before the second run starts.
    base::WorkerLimit limit(1);
    develop(one, w, h, everything(), false);
  }
  std::vector<Rgba> many = base;
  develop(many, w, h, everything(), false);
  EXPECT_EQ(one, many);
  // Without this, a develop that did nothing would pass the comparison above.
  EXPECT_NE(one, base);
  for (std::size_t i = 0; i < one.size(); ++i) {
    // An assertion ends the test at the first bad pixel instead of reporting up to 153,000 of
    // them.
    for (std::size_t c = 0; c < 3; ++c) ASSERT_TRUE(one[i][c] >= 0 && one[i][c] <= 1) << i;
    ASSERT_EQ(one[i][3], base[i][3]);
  }
}

TEST(CameraRawDevelop, WorkingMemoryEstimate) {
  const auto small = develop_working_bytes(100, 100, CameraRaw{.clarity = 10});
  ASSERT_TRUE(small);
  // The lower bound is 360,000 bytes, or 36 for each pixel.
  EXPECT_GE(*small, 100u * 100u * 9u * 4u);
  // 2^40 × 2^40 pixels do not fit in 64 bits, so the estimate must come back empty instead of
  // wrapping round to a small number.
  EXPECT_FALSE(develop_working_bytes(std::size_t{1} << 40, std::size_t{1} << 40, CameraRaw{.clarity = 10}));
}

}  // namespace
}  // namespace ostrel::algo::camera_raw
