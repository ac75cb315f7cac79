#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ostrel/compose/adjust/brightness_contrast.hpp"
#include "ostrel/compose/adjust/curve_lut.hpp"
#include "ostrel/compose/adjust/tone_luts.hpp"
#include "ostrel/compose/adjust/tone_rules.hpp"

namespace ostrel::compose::adjust {
namespace {

namespace da = doc::adjust;
using color::SampleType;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

float at(std::size_t i) {
  return static_cast<float>(i) / 4095.0f;
}

void expect_identity(const Lut& t) {
  ASSERT_EQ(t.size(), LUT_SIZE);
  for (std::size_t i = 0; i < LUT_SIZE; ++i) ASSERT_EQ(t[i], at(i)) << i;
}

TEST(AdjustLut, LookupClampsAndInterpolates) {
  const Lut t{0.0f, 1.0f, 0.5f};
  EXPECT_EQ(lut_lookup(t, -3.0f), 0.0f);
  EXPECT_EQ(lut_lookup(t, 0.25f), 0.5f);
  EXPECT_EQ(lut_lookup(t, 0.75f), 0.75f);
  EXPECT_EQ(lut_lookup(t, 1.0f), 0.5f);
  EXPECT_EQ(lut_lookup(t, 7.0f), 0.5f);
  EXPECT_TRUE(std::isnan(lut_lookup(t, kNaN)));
}

TEST(AdjustCurveLut, TooFewDistinctPointsGiveTheIdentity) {
  const std::vector<std::vector<da::CurvePoint>> cases{
      {},
      {{0.5f, 0.3f}},
      {{0, 0}, {1, 1}},
      {{0.4f, 0.9f}, {0.4000001f, 0.1f}},  // the second is a duplicate of the first
  };
  for (const auto& points : cases) expect_identity(curve_lut(points));
}

TEST(AdjustCurveLut, DropsANearDuplicateAndKeepsTheFirstOfARun) {
  const std::vector<da::CurvePoint> points{{0, 0}, {0.0000005f, 1}, {1, 1}};
  expect_identity(curve_lut(points));
}

TEST(AdjustCurveLut, SplinePassesThroughItsPointsFlatOutside) {
  const std::vector<da::CurvePoint> points{{0.8f, 0.9f}, {0.2f, 0.1f}, {0.5f, 0.6f}};  // any order
  const Lut t = curve_lut(points);
  EXPECT_NEAR(lut_lookup(t, 0.5f), 0.6f, 1e-4f);
  for (std::size_t i = 0; i < LUT_SIZE; ++i) {
    if (at(i) <= 0.2f) {
      ASSERT_FLOAT_EQ(t[i], 0.1f) << i;
    } else if (at(i) >= 0.8f) {
      ASSERT_FLOAT_EQ(t[i], 0.9f) << i;
    }
  }
  // A natural spline through three points bulges above the chord from 0.2 to 0.5.
  EXPECT_GT(lut_lookup(t, 0.35f), 0.35f);
  // Overshoot is clamped.
  const std::vector<da::CurvePoint> steep{{0, 0}, {0.1f, 1}, {0.2f, 0}, {1, 1}};
  for (float v : curve_lut(steep)) ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
}

TEST(AdjustCurveLut, IgnoresPointsThatAreNotFinite) {
  const std::vector<da::CurvePoint> clean{{0.2f, 0.1f}, {0.8f, 0.9f}};
  const std::vector<da::CurvePoint> dirty{{0.2f, 0.1f}, {kNaN, 0.5f}, {0.5f, kNaN}, {0.8f, 0.9f}};
  EXPECT_EQ(curve_lut(dirty), curve_lut(clean));
}

TEST(AdjustCurveMapLut, DrawnCurves) {
  const std::vector<da::CurvePoint> one{{0.5f, 0.3f}};
  for (float v : curve_map_lut(one)) ASSERT_EQ(v, 0.3f);

  const std::vector<da::CurvePoint> with_nan{{0.0f, 0.0f}, {0.5f, kNaN}, {1.0f, 0.5f}};
  const Lut t = curve_map_lut(with_nan);
  EXPECT_NEAR(lut_lookup(t, 0.5f), 0.25f, 1e-6f);  // the NaN point is ignored
  expect_identity(curve_map_lut({}));
}

TEST(AdjustContourLut, CornersSplitTheCurveIntoSmoothRuns) {
  const std::vector<da::CurvePoint> points{{0, 0}, {0.25f, 0.5f}, {0.5f, 1}, {0.75f, 0.5f}, {1, 0}};
  const bool no_corner[5] = {false, false, false, false, false};
  EXPECT_EQ(contour_curve_lut(points, no_corner), curve_lut(points));

  // A corner at the peak: each side is the spline of its own points.
  const bool peak[5] = {false, false, true, false, false};
  const Lut t = contour_curve_lut(points, peak);
  const std::vector<da::CurvePoint> left{points[0], points[1], points[2]};
  const std::vector<da::CurvePoint> right{points[2], points[3], points[4]};
  const Lut l = curve_lut(left), r = curve_lut(right);
  for (std::size_t i = 0; i < LUT_SIZE; ++i) ASSERT_EQ(t[i], at(i) >= 0.5f ? r[i] : l[i]) << i;

  // A short corner list leaves the later points smooth.
  const bool first_only[1] = {true};
  EXPECT_EQ(contour_curve_lut(points, first_only), curve_lut(points));
}

TEST(AdjustContourLut, CornerAtTheLastPointKeepsTheEndOfTheCurve) {
  // Cone-like contour whose end points are corners: the last entry must stay at the last output,
  // not become the identity's 1.
  const std::vector<da::CurvePoint> points{{0, 0}, {0.5f, 1}, {1, 0}};
  const bool corners[3] = {true, false, true};
  const Lut t = contour_curve_lut(points, corners);
  EXPECT_EQ(t.back(), 0.0f);
  EXPECT_EQ(t, curve_lut(points));
}

TEST(AdjustLevels, SingleValues) {
  da::LevelsChannel flat{0.2f, 0.2f, 1, 0, 1};
  EXPECT_EQ(levels_q(flat, true, 255, 0.21f), 1.0f);  // the range is taken as 1e-6
  EXPECT_EQ(levels_q(flat, false, 0, 0.19f), 0.0f);

  da::LevelsChannel zero_gamma{0, 1, 0, 0, 1}, small_gamma{0, 1, 0.01f, 0, 1};
  for (float x : {0.1f, 0.5f, 0.9f})
    EXPECT_EQ(levels_q(zero_gamma, false, 0, x), levels_q(small_gamma, false, 0, x));

  // Gamma 2 at 8-bit: one step in comes out as four steps (the toe's slope 2^2), not sqrt.
  const da::LevelsChannel g2{0, 1, 2, 0, 1};
  EXPECT_FLOAT_EQ(levels_q(g2, true, 255, 1.0f / 255.0f), 4.0f / 255.0f);
  EXPECT_NEAR(levels_q(g2, false, 0, 1e-4f), 4e-4f, 1e-6f);
  EXPECT_NEAR(levels_q(g2, false, 0, 0.5f), std::sqrt(0.5f), 1e-6f);  // above the toe

  // Quantisation steps: 1/255 at 8-bit, 1/32768 at 16-bit.
  const da::LevelsChannel some{0.1f, 0.9f, 1.3f, 0.05f, 0.95f};
  for (float x : {0.13f, 0.37f, 0.61f, 0.88f}) {
    const float v8 = levels_q(some, true, 255, x) * 255.0f;
    const float v16 = levels_q(some, true, 32768, x) * 32768.0f;
    EXPECT_NEAR(v8, std::round(v8), 1e-3f) << x;
    EXPECT_NEAR(v16, std::round(v16), 1e-2f) << x;
    EXPECT_NE(v16 / 32768.0f * 255.0f, std::round(v16 / 32768.0f * 255.0f)) << x;
  }

  // The exact form passes values beyond 0..1 through and keeps the sign under a gamma.
  const da::LevelsChannel in{0.2f, 1, 1, 0, 1};
  EXPECT_FLOAT_EQ(levels_exact(in, 1.8f), 2.0f);
  const da::LevelsChannel g{0, 1, 2, 0, 1};
  EXPECT_FLOAT_EQ(levels_exact(g, -0.25f), -0.5f);
}

TEST(AdjustToneLuts, LevelsApplyPerChannelThenMaster) {
  da::Levels levels;
  levels.per_channel[0] = {0, 0.5f, 1, 0, 1};  // doubles red
  levels.master = {0, 1, 1, 0, 0.5f};          // halves everything
  const ToneLuts t = tone_luts_q(levels, false, 0);
  EXPECT_NEAR(lut_lookup(t[0], 0.4f), 0.4f, 1e-6f);  // 0.4 -> 0.8 -> 0.4 (master second)
  EXPECT_NEAR(lut_lookup(t[1], 0.4f), 0.2f, 1e-6f);
  EXPECT_NEAR(lut_lookup(t[3], 0.4f), 0.2f, 1e-6f);  // black: master only outside CMYK

  levels.space = da::ToneSpace::Lab;  // master ignored
  EXPECT_NEAR(lut_lookup(tone_luts_q(levels, false, 0)[1], 0.4f), 0.4f, 1e-6f);

  levels.space = da::ToneSpace::Cmyk;
  levels.black = {0, 0.5f, 1, 0, 1};
  EXPECT_NEAR(lut_lookup(tone_luts_q(levels, false, 0)[3], 0.3f), 0.3f, 1e-6f);
}

// Channels that repeat share their table; each table is still its own channel's, entry by entry.
TEST(AdjustToneLuts, LevelsTablesOfRepeatedChannelsAreEachTheirOwn) {
  const da::LevelsChannel a{0.1f, 0.8f, 1.7f, 0.05f, 1}, b{0, 0.6f, 0.7f, 0, 0.9f};
  da::Levels levels;
  levels.master = {0.02f, 0.97f, 1.2f, 0, 1};
  levels.per_channel = {a, b, a};
  levels.black = b;
  levels.space = da::ToneSpace::Cmyk;
  const std::array<da::LevelsChannel, 4> channels{a, b, a, b};
  for (const bool quantise : {false, true}) {
    const float steps = quantise ? 255.0f : 0.0f;
    const ToneLuts t = tone_luts_q(levels, quantise, steps);
    for (std::size_t c = 0; c < 4; ++c) {
      ASSERT_EQ(t[c].size(), LUT_SIZE);
      for (std::size_t i = 0; i < LUT_SIZE; ++i)
        ASSERT_EQ(t[c][i], levels_q(levels.master, quantise, steps, levels_q(channels[c], quantise, steps, at(i))))
            << "table " << c << " entry " << i << (quantise ? " in steps" : "");
    }
  }
  // Without CMYK the black table is the master's alone, though the stored black is the first channel's.
  levels.space = da::ToneSpace::Rgb;
  levels.black = a;
  const ToneLuts rgb = tone_luts_q(levels, false, 0);
  for (std::size_t i = 0; i < LUT_SIZE; i += 97)
    EXPECT_EQ(rgb[3][i], levels_q(levels.master, false, 0, levels_q({}, false, 0, at(i))));
}

TEST(AdjustToneLuts, CurvesRunThroughTheMaster) {
  da::Curves curves;
  curves.master = {{0, 0.2f}, {1, 0.2f}};    // everything to 0.2 ...
  curves.per_channel[2] = {{0, 1}, {1, 1}};  // ... after blue goes to 1
  ToneLuts t = tone_luts_q(curves, false, 0);
  EXPECT_NEAR(lut_lookup(t[2], 0.6f), 0.2f, 1e-6f);
  EXPECT_NEAR(lut_lookup(t[0], 0.6f), 0.2f, 1e-6f);

  curves.space = da::ToneSpace::Lab;
  t = tone_luts_q(curves, false, 0);
  EXPECT_NEAR(lut_lookup(t[0], 0.6f), 0.6f, 1e-6f);
  EXPECT_NEAR(lut_lookup(t[2], 0.6f), 1.0f, 1e-6f);

  curves.space = da::ToneSpace::Cmyk;
  curves.master = {};
  curves.black = {{0, 0.5f}, {1, 0.5f}};
  curves.pencil = true;
  EXPECT_NEAR(lut_lookup(tone_luts_q(curves, false, 0)[3], 0.9f), 0.5f, 1e-6f);
}

TEST(AdjustToneLuts, DepthChoosesTheForm) {
  da::Levels levels;
  levels.master = {0.2f, 0.6f, 1, 0, 1};
  // 32-bit RGB: the exact form, clamped into the table.
  const ToneLuts f = tone_luts_depth(levels, SampleType::F32);
  EXPECT_NEAR(lut_lookup(f[0], 0.4f), 0.5f, 1e-5f);
  EXPECT_EQ(lut_lookup(f[0], 0.9f), 1.0f);
  // 8-bit: quantised to 1/255.
  const ToneLuts e = tone_luts_depth(levels, SampleType::U8);
  EXPECT_EQ(e[0][100], levels_q(levels.master, true, 255, levels_q({}, true, 255, at(100))));
  // No depth: the plain path.
  const ToneLuts n = tone_luts_depth(levels, std::nullopt);
  EXPECT_EQ(n[0][100], levels_q(levels.master, false, 0, at(100)));
  // Other kinds: identity ramps.
  for (const Lut& t : tone_luts_depth(da::Invert{}, SampleType::U8)) expect_identity(t);
}

TEST(AdjustToneLuts, FloatIdentityFlags) {
  da::Curves curves;
  curves.per_channel[1] = {{0, 0}, {0.5f, 0.7f}, {1, 1}};
  curves.per_channel[2] = {{0, 0}, {1, 1}};
  using Flags = std::array<bool, 3>;
  EXPECT_EQ(float_tone_identity(curves, SampleType::F32), (Flags{true, false, true}));
  EXPECT_EQ(float_tone_identity(curves, SampleType::U16), (Flags{false, false, false}));
  curves.master = {{0, 0.1f}, {1, 1}};
  EXPECT_EQ(float_tone_identity(curves, SampleType::F32), (Flags{false, false, false}));
  curves.master = {};
  curves.space = da::ToneSpace::Lab;
  EXPECT_EQ(float_tone_identity(curves, SampleType::F32), (Flags{false, false, false}));
}

TEST(AdjustBrightnessContrast, ModernCurve) {
  // +150: linear with slope 1.375^3 up to 126/255.
  const Lut up = modern_lut(150, 0);
  const float e = (126.0f / 255.0f) / 2.599609375f;
  for (std::size_t i = 1; at(i) < e; i += 37) ASSERT_NEAR(up[i], at(i) * 2.599609375f, 1e-6f) << i;
  for (std::size_t i = 1; i < LUT_SIZE; ++i) ASSERT_GE(up[i], up[i - 1]);
  EXPECT_EQ(up.back(), 1.0f);

  // -b is the inverse of +b (checked as +b after -b: the strong curves flatten near white).
  for (float b : {30.0f, 100.0f, 150.0f}) {
    const Lut fwd = modern_lut(b, 0), inv = modern_lut(-b, 0);
    for (std::size_t i = 0; i < LUT_SIZE; i += 41)
      ASSERT_NEAR(lut_lookup(fwd, inv[i]), at(i), 1e-3f) << b << " " << i;
    EXPECT_LT(inv[2000], at(2000));
  }

  // Brightness 0 and contrast 0: identity; not finite brightness: identity.
  expect_identity(modern_lut(0, 0));
  expect_identity(modern_lut(kNaN, 0));

  // Contrast 128: centre slope factor 1, end factor 0, symmetric around 0.5.
  EXPECT_FLOAT_EQ(modern_contrast(0.25f, 128), (0.125f - 0.25f) + 0.5f * (0.75f - 0.25f));
  EXPECT_FLOAT_EQ(modern_contrast(0.75f, 128), 1.0f - modern_contrast(0.25f, 128));
  EXPECT_FLOAT_EQ(modern_contrast(0.3f, 0), 0.3f);
  const Lut c = modern_lut(0, 60);
  EXPECT_LT(c[400], at(400));
  EXPECT_GT(c[3600], at(3600));

  // The exact single-value form agrees with the tables.
  for (float b : {40.0f, -40.0f}) {
    const Lut t = modern_lut(b, 0);
    for (float x : {0.1f, 0.45f, 0.8f})
      EXPECT_NEAR(modern_brightness(x, b), lut_lookup(t, x), 1e-3f) << b << x;
  }
  EXPECT_EQ(modern_brightness(1.7f, 0), 1.7f);
}

TEST(AdjustBrightnessContrast, LegacyMapping) {
  EXPECT_FLOAT_EQ(legacy_brightness_contrast(0.2f, 0, 0, PIVOT_128), 0.2f);
  // Contrast 100 is taken as 99: a stretch by 100 around the pivot.
  EXPECT_NEAR(legacy_brightness_contrast(PIVOT_127 + 0.001f, 0, 100, PIVOT_127), PIVOT_127 + 0.1f, 1e-5f);
  // Brightness before the stretch with positive contrast, after it with negative.
  EXPECT_NEAR(legacy_brightness_contrast(0.5f, 25.5f, 50, 0.5f), 0.5f + 2 * 0.1f, 1e-6f);
  EXPECT_NEAR(legacy_brightness_contrast(0.5f, 25.5f, -50, 0.5f), 0.5f + 0.1f, 1e-6f);
  const Lut ink = ink_brightness_contrast_lut(true, 0, 99);
  EXPECT_EQ(ink.front(), 0.0f);
  EXPECT_EQ(ink.back(), 1.0f);
  EXPECT_EQ(ink_brightness_contrast_lut(false, 20, 10), modern_lut(20, 10));
}

TEST(AdjustToneRules, Posterize) {
  for (unsigned n : {0u, 1u}) EXPECT_EQ(posterize_8(0.7f, n), posterize_8(0.7f, 2));
  EXPECT_EQ(posterize_8(0.37f, 300), posterize_8(0.37f, 255));
  EXPECT_EQ(posterize_8(0.5f, 4), 170.0f / 255.0f);
  EXPECT_EQ(posterize_16(0.5f, 4), 170.0f / 255.0f);
  // Near a boundary the grids differ: 0.334 is level 0 of 3 on the 8-bit grid, level 1 on the
  // 16-bit one, which still lands on an 8-bit value.
  EXPECT_EQ(posterize_8(0.334f, 3), 0.0f);
  EXPECT_EQ(posterize_16(0.334f, 3), 128.0f / 255.0f);
  for (float x = 0; x <= 1; x += 0.01f) {
    const float v = posterize_16(x, 7) * 255.0f;
    ASSERT_EQ(v, std::round(v)) << x;
  }
  EXPECT_EQ(posterize_8(kNaN, 4), 0.0f);
}

TEST(AdjustToneRules, ThresholdByDepth) {
  const float g128 = 128.0f / 255.0f, g127 = 127.0f / 255.0f;
  // 8-bit at 0.5 (L = 128): 128 grey weighs 12800 > 12750, 127 grey 12700.
  EXPECT_TRUE(threshold_white({g128, g128, g128}, SampleType::U8, 0.5f));
  EXPECT_FALSE(threshold_white({g127, g127, g127}, SampleType::U8, 0.5f));
  EXPECT_TRUE(threshold_white({g128, g128, g128}, std::nullopt, 0.5f));
  EXPECT_TRUE(threshold_white({g128, g128, g128}, SampleType::U16, 0.5f));
  EXPECT_FALSE(threshold_white({g127, g127, g127}, SampleType::U16, 0.5f));
  // 32-bit does not clamp: red 2 weighs 0.6 of white; 8-bit clamps it to 0.3.
  EXPECT_TRUE(threshold_white({2, 0, 0}, SampleType::F32, 0.5f));
  EXPECT_FALSE(threshold_white({2, 0, 0}, SampleType::U8, 0.5f));
}

TEST(AdjustToneRules, Exposure) {
  EXPECT_FLOAT_EQ(exposure_float(0.25f, 0, -0.5f, 2), -0.5f);  // sign kept
  EXPECT_FLOAT_EQ(exposure_float(0.75f, 1, 0, 1), 1.5f);       // not clamped
  EXPECT_EQ(exposure_clamped(0.75f, std::nullopt, 1, 0, 1), 1.0f);
  EXPECT_NEAR(exposure_clamped(0.5f, std::nullopt, 1, 0, 1), 0.5f * std::pow(2.0f, 1 / 2.2f), 1e-6f);
  EXPECT_FLOAT_EQ(exposure_clamped(0.25f, 1.0f, 1, 0, 1), 0.5f);  // tone gamma 1: linear already
  EXPECT_EQ(exposure_clamped(kNaN, std::nullopt, 0, 0.1f, 1), exposure_clamped(0, std::nullopt, 0, 0.1f, 1));
}

}  // namespace
}  // namespace ostrel::compose::adjust
