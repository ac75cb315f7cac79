#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "ostrel/compose/adjust/color_balance.hpp"
#include "ostrel/compose/adjust/dither.hpp"
#include "ostrel/compose/adjust/hue_saturation.hpp"
#include "ostrel/compose/adjust/lut3d.hpp"
#include "ostrel/compose/adjust/photo_filter.hpp"
#include "ostrel/compose/adjust/selective_color.hpp"
#include "ostrel/compose/adjust/vibrance.hpp"

namespace ostrel::compose::adjust {
namespace {

namespace da = doc::adjust;

void expect_rgb_near(const Rgb& got, const Rgb& want, float tol) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << "channel " << i;
}

TEST(AdjustHueSaturation, ShiftSaturateColorize) {
  expect_rgb_near(hue_saturation({1, 0, 0}, false, 180, 0, 0), {0, 1, 1}, 1e-6f);
  expect_rgb_near(hue_saturation({0, 1, 1}, false, -180, 0, 0), {1, 0, 0}, 1e-6f);
  // +100 % saturation divides by 1/512, not by 0: any colour becomes fully saturated.
  expect_rgb_near(hue_saturation({0.5f, 0.4f, 0.4f}, false, 0, 1, 0), {0.9f, 0.0f, 0.0f}, 1e-5f);
  expect_rgb_near(hue_saturation({0.5f, 0.4f, 0.4f}, false, 0, -1, 0), {0.45f, 0.45f, 0.45f}, 1e-6f);
  // Lightness before the conversion.
  expect_rgb_near(hue_saturation({0.2f, 0.2f, 0.2f}, false, 0, 0, 0.5f), {0.6f, 0.6f, 0.6f}, 1e-6f);
  // Colorize takes the magnitude of the saturation: -50 and 50 are the same.
  const Rgb a = hue_saturation({0.3f, 0.6f, 0.2f}, true, 120, -0.5f, 0);
  EXPECT_EQ(a, hue_saturation({0.3f, 0.6f, 0.2f}, true, 120, 0.5f, 0));
  expect_rgb_near(a, hsl_to_rgb(1.0f / 3.0f, 0.5f, 0.4f), 1e-6f);
  expect_rgb_near(hsl_to_rgb(0, 1, 0.5f), {1, 0, 0}, 1e-6f);
  expect_rgb_near(hsl_to_rgb(0.7f, 0, 0.3f), {0.3f, 0.3f, 0.3f}, 0);
}

// The whole saturation taken away: the shortcut gives the very bits of the general formula, for
// greys, colours, samples beyond 0..1 and samples that are no number or infinite, whatever the hue.
TEST(AdjustHueSaturation, GreyShortcutMatchesTheFormula) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> samples = {0.0f, -0.0f, 1e-8f, 0.2f, 0.5f, 0.7f, 1.0f, 1.5f, -0.3f, 3e38f, inf, -inf, nan};
  const std::vector<float> hues = {0.0f, 37.5f, -200.0f, nan};
  const auto bits = [](const Rgb& c) {
    return std::array{std::bit_cast<std::uint32_t>(c[0]), std::bit_cast<std::uint32_t>(c[1]),
                      std::bit_cast<std::uint32_t>(c[2])};
  };
  for (float r : samples)
    for (float g : samples)
      for (float b : {0.0f, 0.4f, 1.0f, 2.0f, -1.0f, inf, nan})
        for (float hue : hues) {
          const Rgb c{r, g, b};
          EXPECT_EQ(bits(hue_saturation_grey(c, hue)), bits(hue_saturation(c, false, hue, -1.0f, 0.0f)))
              << r << " " << g << " " << b << " hue " << hue;
        }
}

TEST(AdjustHueSaturation, RangeWeights) {
  std::array<da::HueRange, 6> ranges = da::default_hue_ranges();
  ranges[0].hue = 100;  // reds: bounds (-45, -15, 15, 45)
  const auto t = hue_range_tables(ranges);
  auto weight_at = [&](float degrees) { return lut_lookup(t[0], degrees / 360.0f) / 100.0f; };
  EXPECT_NEAR(weight_at(0), 1.0f, 1e-6f);
  EXPECT_NEAR(weight_at(14), 1.0f, 1e-6f);
  EXPECT_NEAR(weight_at(346), 1.0f, 1e-6f);
  EXPECT_NEAR(weight_at(30), 0.5f, 1e-3f);
  EXPECT_NEAR(weight_at(330), 0.5f, 1e-3f);
  EXPECT_NEAR(weight_at(90), 0.0f, 1e-6f);
  for (float v : t[1]) ASSERT_EQ(v, 0.0f);

  // Ranges that change nothing add nothing; bounds that are not finite count as 0 degrees.
  std::array<da::HueRange, 6> odd = da::default_hue_ranges();
  odd[2] = {0, 50, 0, {90, std::nanf(""), std::nanf(""), 120}};
  const auto u = hue_range_tables(odd);
  EXPECT_NEAR(lut_lookup(u[1], 100.0f / 360.0f), 0.5f * 20.0f / 30.0f, 1e-3f);
  EXPECT_EQ(lut_lookup(u[0], 100.0f / 360.0f), 0.0f);
}

TEST(AdjustColorBalance, Channels) {
  const da::ColorBalance zero;
  for (int c = 0; c < 3; ++c)
    for (float x : {0.0f, 0.25f, 0.5f, 1.0f}) EXPECT_EQ(color_balance_channel(zero, false, c, x), x);

  da::ColorBalance b;
  b.shadows = {-51, 0, 0};  // cyan in the shadows: red's black point moves to 0.2
  EXPECT_EQ(color_balance_channel(b, false, 0, 0.2f), 0.0f);
  EXPECT_EQ(color_balance_channel(b, false, 1, 0.2f), 0.2f);  // green untouched
  b = {};
  b.highlights = {0, 0, 51};  // blue in the highlights: blue's white point to 0.8
  EXPECT_EQ(color_balance_channel(b, false, 2, 0.85f), 1.0f);
  b = {};
  b.midtones = {100, 0, 0};  // red midtones brighten with a toe: finite slope at 0
  const float small = color_balance_channel(b, false, 0, 1e-4f);
  EXPECT_GT(small, 1e-4f);
  EXPECT_LT(small, 0.01f);
  EXPECT_GT(color_balance_channel(b, false, 0, 0.5f), 0.6f);
  // Preserving luminosity balances the shifts against each other: equal shifts cancel.
  b = {};
  b.midtones = {30, 30, 30};
  for (int c = 0; c < 3; ++c) EXPECT_EQ(color_balance_channel(b, true, c, 0.4f), 0.4f);
  EXPECT_EQ(color_balance_channel(zero, false, 0, std::nanf("")), 0.0f);
}

TEST(AdjustSelectiveColor, Groups) {
  std::array<std::array<float, 4>, 9> adj{};
  adj[0] = {100, 0, 0, 0};  // reds: cyan +100
  expect_rgb_near(selective_color({1, 0, 0}, false, adj), {0, 0, 0}, 0);
  // Relative: proportional to what the channel lacks, so a full red stays.
  expect_rgb_near(selective_color({1, 0, 0}, true, adj), {1, 0, 0}, 0);
  expect_rgb_near(selective_color({0.8f, 0.2f, 0.2f}, true, adj), {0.8f - 0.6f * 0.2f, 0.2f, 0.2f}, 1e-6f);
  // Blues untouched by a reds adjustment.
  expect_rgb_near(selective_color({0.1f, 0.2f, 0.9f}, false, adj), {0.1f, 0.2f, 0.9f}, 0);
  // Blacks: black ink darkens dark pixels.
  std::array<std::array<float, 4>, 9> blacks{};
  blacks[8] = {0, 0, 0, 50};
  const Rgb dark = selective_color({0.1f, 0.1f, 0.1f}, false, blacks);
  expect_rgb_near(dark, {0.1f - 0.8f * 0.5f * 0.2f, 0.1f - 0.8f * 0.5f * 0.2f, 0.1f - 0.8f * 0.5f * 0.2f},
                  1e-6f);
}

TEST(AdjustVibrance, PixelsAndPivot) {
  // Grey: vibrance does nothing; the saturation pivot leaves it grey.
  expect_rgb_near(vibrance_px({0.4f, 0.4f, 0.4f}, std::nullopt, 1, 0.5f, 1), {0.4f, 0.4f, 0.4f}, 1e-6f);
  // The pivot of pure blue is 0 (blue has no weight): saturation scales it.
  expect_rgb_near(vibrance_px({0, 0, 0.5f}, 1.0f, 0, 0.5f, 1e30f), {0, 0, 0.75f}, 1e-6f);
  expect_rgb_near(vibrance_px({0, 0, 0.9f}, 1.0f, 0, 0.5f, 1), {0, 0, 1}, 0);
  // Vibrance raises a muted colour's saturation more than a saturated one's.
  const Rgb muted = vibrance_lin({0.4f, 0.3f, 0.3f}, 0.5f);
  const Rgb vivid = vibrance_lin({0.4f, 0.05f, 0.05f}, 0.5f);
  EXPECT_GT((muted[0] - muted[1]) / 0.1f, (vivid[0] - vivid[1]) / 0.35f);
  const Rgb less = vibrance_lin({0.4f, 0.3f, 0.3f}, -1.0f);
  EXPECT_LT(less[0] - less[1], 0.1f);
  expect_rgb_near(vibrance_lin({0, 0, 0}, 1), {0, 0, 0}, 0);
}

TEST(AdjustPhotoFilter, Matrix) {
  for (bool preserve : {false, true}) {
    const Matrix3 m = photo_filter_matrix({1, 0.5f, 0}, preserve, 0);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(m[i][j], i == j ? 1.0f : 0.0f, 1e-5f);
  }
  // A warm filter raises red against blue; preserving luminosity keeps white's Y.
  const Matrix3 warm = photo_filter_matrix({1, 0.5f, 0}, false, 1);
  EXPECT_GT(warm[0][0] + warm[0][1] + warm[0][2], warm[2][0] + warm[2][1] + warm[2][2]);
  const Matrix3 kept = photo_filter_matrix({1, 0.5f, 0}, true, 1);
  const float y = 0.222504f * (kept[0][0] + kept[0][1] + kept[0][2]) +
                  0.716878f * (kept[1][0] + kept[1][1] + kept[1][2]) +
                  0.060618f * (kept[2][0] + kept[2][1] + kept[2][2]);
  EXPECT_NEAR(y, 1.0f, 1e-4f);
  EXPECT_EQ(photo_filter_matrix({1, 0, 0}, false, std::nanf("")), photo_filter_matrix({1, 0, 0}, false, 0));
}

// A size-n table of f(r, g, b) at the grid points, red fastest.
std::vector<float> grid(std::uint32_t n, Rgb (*f)(float, float, float)) {
  std::vector<float> out;
  for (std::uint32_t b = 0; b < n; ++b)
    for (std::uint32_t g = 0; g < n; ++g)
      for (std::uint32_t r = 0; r < n; ++r) {
        const float s = static_cast<float>(n - 1);
        const Rgb v = f(static_cast<float>(r) / s, static_cast<float>(g) / s, static_cast<float>(b) / s);
        out.insert(out.end(), v.begin(), v.end());
      }
  return out;
}

TEST(AdjustLut3d, SamplesTheGrid) {
  // Channels swapped: shows the red-fastest layout.
  const auto swap = grid(5, [](float r, float g, float b) { return Rgb{b, g, r}; });
  for (bool tetra : {false, true}) {
    expect_rgb_near(lut3d_sample(swap, 5, {0.1f, 0.6f, 0.85f}, tetra), {0.85f, 0.6f, 0.1f}, 1e-6f);
    expect_rgb_near(lut3d_sample(swap, 5, {-1, 2, 1}, tetra), {1, 1, 0}, 1e-6f);
  }
  // A curved table: the two interpolations differ inside a cell but agree on the grid.
  const auto curved = grid(3, [](float r, float g, float b) { return Rgb{r * g, g * b, b * r}; });
  const Rgb tri = lut3d_sample(curved, 3, {0.2f, 0.3f, 0.1f}, false);
  const Rgb tet = lut3d_sample(curved, 3, {0.2f, 0.3f, 0.1f}, true);
  EXPECT_NE(tri, tet);
  expect_rgb_near(lut3d_sample(curved, 3, {0.5f, 1, 0.5f}, true), {0.5f, 0.5f, 0.25f}, 1e-6f);
  // Unusable tables leave the colour alone.
  EXPECT_FALSE(lut3d_usable(swap, 1));
  EXPECT_FALSE(lut3d_usable(std::span(swap).first(swap.size() - 1), 5));
  EXPECT_FALSE(lut3d_usable(swap, std::uint64_t{1} << 40));  // size³·3 overflows
  expect_rgb_near(lut3d_sample(swap, 6, {0.1f, 0.2f, 0.3f}, false), {0.1f, 0.2f, 0.3f}, 0);
}

TEST(AdjustDither, OffsetsFollowTheMatrix) {
  EXPECT_FLOAT_EQ(dither_offset(0, 0), (0.5f / 16.0f - 0.5f) / 255.0f);
  EXPECT_FLOAT_EQ(dither_offset(3, 2), (9.5f / 16.0f - 0.5f) / 255.0f);
  EXPECT_EQ(dither_offset(7, 6), dither_offset(3, 2));
  EXPECT_EQ(dither_offset(-1, -2), dither_offset(3, 2));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_LE(std::fabs(dither_offset(x, y)), 0.47f / 255.0f);
}

}  // namespace
}  // namespace ostrel::compose::adjust
