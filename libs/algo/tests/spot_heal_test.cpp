// The Spot Healing Brush's fills: hole counts by summed areas, the minimum-error cut, quilting and
// the proximity match.

#include <gtest/gtest.h>

#include <cmath>

#include "ostrel/algo/spot_heal.hpp"

namespace ostrel::algo::inpaint {
namespace {

std::vector<std::uint8_t> box(std::size_t w, std::size_t h, std::size_t x0, std::size_t y0, std::size_t x1,
                              std::size_t y1) {
  std::vector<std::uint8_t> m(w * h, 0);
  for (std::size_t y = y0; y < y1; ++y)
    for (std::size_t x = x0; x < x1; ++x) m[y * w + x] = 1;
  return m;
}

// A pattern that repeats every 8 pixels across and 6 down.
std::vector<float> periodic(std::size_t w, std::size_t h, std::size_t c) {
  std::vector<float> px(w * h * c);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      for (std::size_t k = 0; k < c; ++k)
        px[(y * w + x) * c + k] = static_cast<float>((x % 8) * 6 + (y % 6) + k) / 60.0f;
  return px;
}

TEST(SpotHealTables, WindowCountsClampTheirBounds) {
  const auto mask = box(6, 5, 1, 1, 4, 3);  // 3 × 2 = 6 set
  const auto t = integral(6, 5, mask);
  ASSERT_EQ(t.size(), 7u * 6u);
  struct Case {
    std::int64_t l, t, r, b;
    std::uint32_t n;
  };
  for (const Case& c : {Case{0, 0, 6, 5, 6}, Case{-10, -10, 100, 100, 6}, Case{2, 0, 3, 5, 2},
                        Case{4, 0, 6, 5, 0}, Case{3, 3, 1, 1, 0}, Case{1, 1, 2, 2, 1}}) {
    EXPECT_EQ(window_count(t, 6, 5, c.l, c.t, c.r, c.b), c.n)
        << c.l << " " << c.t << " " << c.r << " " << c.b;
  }
}

TEST(SpotHealMinCut, CheapestConnectedPath) {
  EXPECT_FALSE(min_cut(3, 3, std::vector<float>(9, 0.0f)));
  // The path follows the zeros, one column per row at most; ties go to the lower column.
  const std::vector<float> e{5, 0, 5, 5, 5, 0, 5, 5, 0, 1, 1, 1};
  auto seam = min_cut(4, 3, e);
  ASSERT_TRUE(seam);
  EXPECT_EQ(*seam, (std::vector<std::size_t>{1, 2, 2, 1}));
  // A NaN never wins a minimum.
  auto with_nan = min_cut(2, 2, {NAN, 1, 1, 1});
  ASSERT_TRUE(with_nan);
  EXPECT_EQ((*with_nan)[0], 1u);
}

TEST(SpotHealSynthesize, EdgeCases) {
  const std::size_t w = 40, h = 36;
  const std::vector<float> px = periodic(w, h, 2);
  EXPECT_EQ(synthesize(w, h, 2, px, std::vector<std::uint8_t>(w * h, 0), 8, 24301), px);
  // All hole: no candidate, the membrane of nothing known is zeros.
  EXPECT_EQ(synthesize(w, h, 2, px, std::vector<std::uint8_t>(w * h, 1), 8, 24301),
            std::vector<float>(px.size(), 0.0f));
  // Too small for one candidate square: the membrane too (a flat image stays flat).
  std::vector<float> flat(10 * 10, 0.5f);
  const auto out = synthesize(10, 10, 1, flat, box(10, 10, 4, 4, 6, 6), 8, 1);
  for (float v : out) EXPECT_NEAR(v, 0.5f, 1e-5f);
}

TEST(SpotHealSynthesize, QuiltsTheHoleDeterministically) {
  const std::size_t w = 64, h = 60;
  const std::vector<float> px = periodic(w, h, 1);
  const auto hole = box(w, h, 24, 22, 40, 38);
  const auto a = synthesize(w, h, 1, px, hole, 8, 24301);
  EXPECT_EQ(a, synthesize(w, h, 1, px, hole, 8, 24301));
  EXPECT_NE(a, synthesize(w, h, 1, px, hole, 8, 7));
  for (std::size_t i = 0; i < w * h; ++i) {
    if (!hole[i]) ASSERT_EQ(a[i], px[i]);
    // Every filled value is one the image holds.
    else
      ASSERT_NE(std::find(px.begin(), px.end(), a[i]), px.end());
  }
}

TEST(SpotHealProximity, FindsTheRepeatAndNeverTheHoleItself) {
  const std::size_t w = 80, h = 72;
  const std::vector<float> px = periodic(w, h, 3);
  const auto hole = box(w, h, 36, 30, 42, 36);
  // The pattern repeats every 8 across and 6 down: a whole number of periods matches exactly.
  auto d = best_offset(w, h, 3, px, hole, 4, 30);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->first % 8, 0);
  EXPECT_EQ(d->second % 6, 0);
  EXPECT_NE(*d, (std::pair<std::int32_t, std::int32_t>{0, 0}));
  // The moved area (hole bounds grown by the ring) stays inside and clear of the hole.
  EXPECT_GE(36 - 4 + d->first, 0);
  EXPECT_LE(42 + 4 + d->first, 80);
  EXPECT_TRUE(d->first <= -10 || d->first >= 10 || d->second <= -10 || d->second >= 10);
  EXPECT_FALSE(best_offset(w, h, 3, px, hole, 4, 0));
  EXPECT_FALSE(best_offset(w, h, 3, px, std::vector<std::uint8_t>(w * h, 0), 4, 30));
  EXPECT_FALSE(best_offset(w, h, 3, px, std::vector<std::uint8_t>(w * h, 1), 4, 30));
  // Range 48 refines around the coarse winner.
  auto refined = best_offset(w, h, 3, px, hole, 4, 48);
  ASSERT_TRUE(refined);
  EXPECT_EQ(refined->first % 8, 0);
  EXPECT_EQ(refined->second % 6, 0);
}

}  // namespace
}  // namespace ostrel::algo::inpaint
