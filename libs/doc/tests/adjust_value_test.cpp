/*
 * Checks curve sampling, hue range bounds and the adjustment value type against fixed expected
 * values. The curve tests go from a list of points, or from drawn levels that curve_map turns into
 * points, to the 256 outputs of curve_map_outputs, where output i stands for input i / 255. The
 * hue test feeds four angles to canonical_bounds, and the value tests wrap a kind's struct in
 * Adjustment and look at its names, copies and equality. Tests share only constants and two small
 * helpers, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "ostrel/doc/adjust/adjustment.hpp"

namespace ostrel::doc::adjust {
namespace {

constexpr float QUIET_NAN = std::numeric_limits<float>::quiet_NaN();
constexpr float INF = std::numeric_limits<float>::infinity();

// Input level of sample i. Expected values use this same float division so that they can be
// compared exactly; 51 gives 0.2f and 204 gives 0.8f.
float at(std::size_t i) {
  return static_cast<float>(i) / 255.0f;
}

// Compares with EXPECT_EQ, so an identity that carries a rounding error from interpolation would
// fail.
void expect_identity(const std::array<float, 256>& out) {
  for (std::size_t i = 0; i < 256; ++i) EXPECT_EQ(out[i], at(i)) << i;
}

TEST(AdjustCurve, TooFewUsablePointsGiveTheIdentity) {
  // A point counts only when both coordinates are finite: the third list loses both its points and
  // the last keeps just (0.4, 0.1). The list (0, 0), (1, 1) does have two usable points, but their
  // line is the identity itself.
  const std::vector<std::vector<CurvePoint>> cases{
      {},
      {{0.5f, 0.9f}},
      {{QUIET_NAN, 0.2f}, {0.3f, QUIET_NAN}},
      {{0, 0}, {1, 1}},
      {{INF, 0}, {0.4f, 0.1f}, {1, -INF}},  // one point left after dropping the non-finite ones
  };
  for (const auto& points : cases) expect_identity(curve_map_outputs(points));
}

TEST(AdjustCurve, SamplesThePolylineFlatOutsideItsPoints) {
  // The slope is (0.6 - 0.3) / (0.8 - 0.2) = 0.5. Samples 51 and 204 fall exactly on the two
  // points and belong to the flat branches.
  const std::array<CurvePoint, 2> points{{{0.2f, 0.3f}, {0.8f, 0.6f}}};
  const auto out = curve_map_outputs(points);
  for (std::size_t i = 0; i < 256; ++i) {
    const float x = at(i);
    if (x <= 0.2f) {
      EXPECT_EQ(out[i], 0.3f) << i;
    } else if (x >= 0.8f) {
      EXPECT_EQ(out[i], 0.6f) << i;
    } else {
      EXPECT_NEAR(out[i], 0.3f + (x - 0.2f) * 0.5f, 1e-6f) << i;
      // This branch is first taken at i = 52, so i - 1 is a valid index.
      EXPECT_GT(out[i], out[i - 1]);
    }
  }
  // Input order does not matter.
  const std::array<CurvePoint, 2> reversed{points[1], points[0]};
  EXPECT_EQ(curve_map_outputs(reversed), out);
}

TEST(AdjustCurve, ClampsOutputsToTheUnitRange) {
  // The line is -0.5 + 2.5x, so sample 102 (x = 0.4) gives 0.5. Clamping the points to (0, 0) and
  // (1, 1) before interpolating would give 0.4 there, hence the clamp has to act on the result.
  const std::array<CurvePoint, 2> points{{{0, -0.5f}, {1, 2}}};
  const auto out = curve_map_outputs(points);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(out[51], 0.0f);  // -0.5 + 2.5 * 0.2
  EXPECT_NEAR(out[102], 0.5f, 1e-6f);
  EXPECT_EQ(out[153], 1.0f);
  EXPECT_EQ(out[255], 1.0f);
  for (float y : out) {
    EXPECT_GE(y, 0.0f);
    EXPECT_LE(y, 1.0f);
  }
  // Coordinates so far apart that the slope is inf/inf still give levels in range.
  const std::array<CurvePoint, 2> extreme{{{-3e38f, -3e38f}, {3e38f, 3e38f}}};
  for (float y : curve_map_outputs(extreme)) {
    // A NaN fails both comparisons, so they also show that no NaN reaches the output.
    EXPECT_GE(y, 0.0f);
    EXPECT_LE(y, 1.0f);
  }
}

TEST(AdjustCurve, EqualInputsKeepTheirOrderAndMakeAJump) {
  // Given out of order, but the two points at 0.5 keep their relative order.
  const std::vector<CurvePoint> points{{1, 1}, {0.5f, 0.2f}, {0, 0}, {0.5f, 0.8f}};
  // The sorted list is (0, 0), (0.5, 0.2), (0.5, 0.8), (1, 1). With the middle two swapped, sample
  // 127 would give about 0.797 instead of 0.199.
  const auto out = curve_map_outputs(points);
  EXPECT_NEAR(out[127], 0.4f * at(127), 1e-6f);                  // on the way to (0.5, 0.2)
  EXPECT_NEAR(out[128], 0.8f + (at(128) - 0.5f) * 0.4f, 1e-6f);  // from (0.5, 0.8) on
  // -0 sorts before +0, so the point at -0 is the first one.
  const std::vector<CurvePoint> zeros{{0.0f, 0.7f}, {-0.0f, 0.3f}, {1, 1}};
  // An ordinary less-than treats the two zeros as equal and would leave 0.7 in front, as given.
  EXPECT_EQ(curve_map_outputs(zeros)[0], 0.3f);
}

TEST(AdjustCurve, DrawnCurveForm) {
  struct Case {
    std::vector<float> levels;
    float first;  // output of point 0
    float rest;   // output of points 1..255
  };
  // Points past the end of the list repeat its last level, and an empty list counts as all 0. A
  // non-finite level takes the one before it, or 0 at the start, so INF after 0.25 becomes 0.25
  // and not a clamped 1.
  const Case cases[] = {
      {{}, 0, 0},
      {{0.5f}, 0.5f, 0.5f},
      {{QUIET_NAN, 0.7f}, 0, 0.7f},
      {{1.5f, -2.0f}, 1, 0},
      {{0.25f, INF}, 0.25f, 0.25f},
  };
  for (const auto& c : cases) {
    const auto points = curve_map(c.levels);
    ASSERT_EQ(points.size(), 256u);
    for (std::size_t i = 0; i < 256; ++i) {
      EXPECT_EQ(points[i].input, at(i));
      EXPECT_EQ(points[i].output, i == 0 ? c.first : c.rest) << i;
    }
  }
  // Sampling a drawn curve gives back its levels (clamped); extra levels are ignored.
  std::vector<float> levels(300);
  // The formula leaves the unit range at both ends: i = 0 gives -0.05 and i from 233 on exceeds 1,
  // so both clamps are exercised.
  for (std::size_t i = 0; i < levels.size(); ++i)
    levels[i] = std::sqrt(static_cast<float>(i) / 255.0f) * 1.1f - 0.05f;
  const auto out = curve_map_outputs(curve_map(levels));
  for (std::size_t i = 0; i < 256; ++i) EXPECT_NEAR(out[i], std::clamp(levels[i], 0.0f, 1.0f), 1e-6f) << i;
}

TEST(AdjustHueRange, CanonicalBounds) {
  struct Case {
    std::array<float, 4> bounds;
    std::array<float, 4> want;
  };
  // Bounds are angles, made ascending by whole turns and then shifted together: {50, 10, 20, 30}
  // rises to {50, 370, 380, 390} and drops by 360. In {10, 400, 20, 30}, 400 becomes 40 and the
  // last two, which would reach 380 and 390, are held at 369, 359 above the first. One non-finite
  // bound replaces all four with the defaults.
  const Case cases[] = {
      {{-45, -15, 15, 45}, {-45, -15, 15, 45}},   {{50, 10, 20, 30}, {-310, 10, 20, 30}},
      {{300, 330, 30, 60}, {-60, -30, 30, 60}},   {{10, 400, 20, 30}, {10, 40, 369, 369}},
      {{0, 360, 720, 1080}, {0, 0, 0, 0}},        {{-400, -380, -360, -340}, {-40, -20, 0, 20}},
      {{315, 345, 375, 405}, {-45, -15, 15, 45}}, {{0, QUIET_NAN, 10, 20}, {-45, -15, 15, 45}},
      {{0, 10, 20, -INF}, {-45, -15, 15, 45}},
  };
  for (const auto& c : cases) {
    HueRange range{1, 2, 3, c.bounds};
    EXPECT_EQ(range.canonical_bounds(), c.want) << c.bounds[0] << " " << c.bounds[1];
    // The stored bounds must stay untouched. They are compared as bytes because a NaN would fail
    // an == test even when unchanged.
    EXPECT_EQ(std::memcmp(range.bounds.data(), c.bounds.data(), sizeof c.bounds), 0);
  }
  // Finite bounds so large that their differences or the centre overflow still give finite bounds.
  for (const auto& bounds : std::vector<std::array<float, 4>>{
           {-3e38f, 3e38f, 0, 1}, {3.4e38f, -3.4e38f, 3.4e38f, -3.4e38f}, {-3.4e38f, 0, -3.4e38f, 0}}) {
    const auto got = HueRange{0, 0, 0, bounds}.canonical_bounds();
    for (std::size_t i = 0; i < 4; ++i) EXPECT_TRUE(std::isfinite(got[i])) << bounds[0] << " " << i;
  }
}

TEST(AdjustValue, KindTables) {
  struct Row {
    Adjustment value;
    std::string_view display;
    std::optional<std::string_view> id;
  };
  // Rows stand in the order of the kind enum, since the loop compares each kind's number with its
  // row index. A new kind needs its row at the matching position.
  const Row rows[] = {
      {BrightnessContrast{}, "Brightness/Contrast", "brightnessContrast"},
      {Levels{}, "Levels", "levels"},
      {Curves{}, "Curves", "curves"},
      {Exposure{}, "Exposure", "exposure"},
      {Vibrance{}, "Vibrance", "vibrance"},
      {HueSaturation{}, "Hue/Saturation", "hueSaturation"},
      {ColorBalance{}, "Color Balance", "colorBalance"},
      {BlackWhite{}, "Black & White", "blackWhite"},
      {PhotoFilter{}, "Photo Filter", "photoFilter"},
      {ChannelMixer{}, "Channel Mixer", "channelMixer"},
      {ColorLookup{}, "Color Lookup", "colorLookup"},
      {Invert{}, "Invert", "invert"},
      {Posterize{}, "Posterize", "posterize"},
      {Threshold{}, "Threshold", "threshold"},
      {GradientMap{}, "Gradient Map", "gradientMap"},
      {SelectiveColor{}, "Selective Color", "selectiveColor"},
      {Unsupported{}, "Adjustment", std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    EXPECT_EQ(static_cast<std::size_t>(r.value.kind()), i);
    EXPECT_EQ(r.value.display_name(), r.display);
    EXPECT_EQ(command_kind_id(r.value.kind()), r.id);
    if (r.id) {
      EXPECT_EQ(kind_from_command_id(*r.id), r.value.kind());
    }
  }
  // Ids are matched with case: the display name "Levels" is not the id "levels".
  EXPECT_EQ(kind_from_command_id("Levels"), std::nullopt);
  EXPECT_EQ(kind_from_command_id(""), std::nullopt);
}

TEST(AdjustValue, LookupTablesAreSharedByCopiesAndComparedByContent) {
  ColorLookup look{"Film", std::make_shared<const std::vector<float>>(std::vector<float>{0.1f, 0.2f, 0.3f}),
                   1};
  auto original = std::make_unique<Adjustment>(look);
  const Adjustment copy = *original;
  // The raw address is compared to show that copying an Adjustment shares the table; the copy must
  // then keep it alive once the original is destroyed.
  const auto* table = copy.get_if<ColorLookup>()->lut.get();
  EXPECT_EQ(original->get_if<ColorLookup>()->lut.get(), table);
  original.reset();
  EXPECT_EQ(copy.get_if<ColorLookup>()->lut->at(2), 0.3f);

  ColorLookup other = look;
  // A second allocation with the same numbers: the addresses differ, yet the values must be equal.
  other.lut = std::make_shared<const std::vector<float>>(*look.lut);
  EXPECT_EQ(Adjustment(other), Adjustment(look));
  other.lut = std::make_shared<const std::vector<float>>(std::vector<float>{0.1f, 0.2f});
  EXPECT_NE(Adjustment(other), Adjustment(look));
  other.lut = nullptr;
  EXPECT_NE(Adjustment(other), Adjustment(look));
  look.lut = nullptr;
  EXPECT_EQ(Adjustment(other), Adjustment(look));
  look.lut = std::make_shared<const std::vector<float>>(std::vector<float>{QUIET_NAN});
  // Both sides hold the same pointer, so a shortcut that calls equal addresses equal would break
  // this.
  EXPECT_NE(Adjustment(look), Adjustment(look));
}

TEST(AdjustValue, EqualityComparesFloatsByValue) {
  Levels levels;
  levels.per_channel[1].gamma = QUIET_NAN;
  const Adjustment nan_levels = levels;
  EXPECT_NE(nan_levels, nan_levels);

  EXPECT_EQ(Adjustment(Exposure{-0.0f, 0, 1}), Adjustment(Exposure{0.0f, 0, 1}));
  EXPECT_NE(Adjustment(Exposure{0, 0, 1}), Adjustment(Exposure{0, 0, 1.0001f}));
  EXPECT_EQ(Adjustment(Invert{}), Adjustment(Invert{}));
  // The same values under another kind are another adjustment.
  EXPECT_NE(Adjustment(Vibrance{}), Adjustment(BrightnessContrast{}));

  BlackWhite tinted;
  tinted.tint = Rgb{1, 0.5f, 0};
  EXPECT_NE(Adjustment(tinted), Adjustment(BlackWhite{}));
  Curves a;
  a.master = {{0, 0}, {1, 1}};
  Curves b = a;
  // Points are compared as stored, so a repeated end point already makes another value.
  b.master.push_back({1, 1});
  EXPECT_NE(Adjustment(a), Adjustment(b));
  EXPECT_NE(Adjustment(Unsupported{"levl", {1, 2}}), Adjustment(Unsupported{"levl", {1, 3}}));
}

}  // namespace
}  // namespace ostrel::doc::adjust
