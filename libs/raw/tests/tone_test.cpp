// The reduced-grid filters, the local tone map and the haze estimate.

#include <gtest/gtest.h>

#include <cmath>

#include "tone.hpp"

namespace ostrel::raw::tone {
namespace {

// A row source of one channel from a function of (x, y).
template <class F>
auto source(F f) {
  return [f](std::size_t y, std::size_t x0, std::size_t n, float* out) {
    for (std::size_t i = 0; i < n; ++i) out[i] = f(x0 + i, y);
  };
}

TEST(RawToneFilters, GridsAndFilters) {
  auto pixel = source([](std::size_t x, std::size_t y) { return static_cast<float>(x + 10 * y); });
  EXPECT_EQ(reduce(3, 2, 2, 1, pixel), (std::vector<float>{5.5f, 7.0f}));  // the second block is one column of two
  std::vector<float> thousand(1000);
  for (std::size_t i = 0; i < 1000; ++i) thousand[i] = static_cast<float>(1000 - i);
  EXPECT_EQ(quantile(thousand), 2.0f);
  EXPECT_EQ(quantile(std::vector<float>{7.0f}), 7.0f);
  const std::vector<float> flat(12, 3.0f);
  for (std::size_t r : {0, 1, 9}) EXPECT_EQ(box_mean(flat, 4, 3, r), flat) << r;
  const std::vector<float> ramp{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(box_mean(ramp, 3, 2, 0), ramp);
  const auto [a, b] = linear_fit(ramp, ramp, 3, 2, 1, 0.0f);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_NEAR(a[i], 1.0f, 1e-4);
    EXPECT_NEAR(b[i], 0.0f, 1e-3);
  }
  const auto [ca, cb] = linear_fit(flat, flat, 4, 3, 1, 1.0f);
  EXPECT_EQ(ca, std::vector<float>(12, 0.0f));
  EXPECT_EQ(cb, flat);
  EXPECT_EQ(bilinear(std::vector<float>{4.5f}, 1, 1, 300, 200, 299, 7), 4.5f);
  EXPECT_EQ(bilinear(ramp, 3, 2, 3, 2, 2, 1), 6.0f);
  EXPECT_EQ(gauss(ramp, 3, 2, 0.05f), ramp);
  // An impulse spreads over R = ceil(3σ) = 2 samples each way.
  std::vector<float> impulse(9, 0.0f);
  impulse[4] = 1;
  const auto g = gauss(impulse, 9, 1, 0.5f);
  EXPECT_GT(g[2], 0.0f);
  EXPECT_EQ(g[1], 0.0f);
  std::vector<float> dip(25, 1.0f);
  dip[0] = -3;
  const auto m = min_filter(dip, 5, 5, 1);
  EXPECT_EQ(m[6], -3.0f);
  EXPECT_EQ(m[2], 1.0f);
}

TEST(RawToneMap, LevelsAndBlackPoint) {
  auto grey = source([](std::size_t, std::size_t) { return 0.18f; });
  EXPECT_FALSE(ToneMap::build(100, 80, grey, {}, 0));
  const auto black = ToneMap::build(100, 80, grey, {}, 0.33f);
  ASSERT_TRUE(black);
  EXPECT_FALSE(black->local || black->texture);
  EXPECT_EQ(black->black_point, 0.33f * 0.18f);
  EXPECT_EQ(black_level(100, 80, grey, 0.33f), 0.33f * 0.18f);
  // Grid sizes follow the long side.
  EXPECT_EQ(ToneMap::build(1232, 800, grey, {10, 0, 0, 0}, 0)->local->grid_width, 1232u);
  const auto halved = ToneMap::build(1233, 800, grey, {10, 0, 0, 0}, 0);
  EXPECT_EQ(halved->local->grid_width, 617u);
  EXPECT_EQ(halved->local->grid_height, 400u);
  EXPECT_EQ(ToneMap::build(2465, 10, grey, {0, 0, 0, 10}, 0)->texture->grid_width, 1233u);
  // On a flat picture every guided layer is the mean: clarity adds only its base term, shadows the
  // curve's value at the power mean.
  const auto clarity = ToneMap::build(64, 64, grey, {0, 0, 100, 0}, 0);
  EXPECT_NEAR(clarity->local->offset[100], -0.2342f + 0.2993f, 1e-5);
  EXPECT_NEAR(clarity->local->slope[100], 0.0f, 1e-6);
  EXPECT_NEAR(ToneMap::build(64, 64, grey, {100, 0, 0, 0}, 0)->local->offset[7], 0.104f, 1e-5);
  EXPECT_NEAR(ToneMap::build(64, 64, grey, {0, 0, 0, 100}, 0)->texture->offset[7], 0.0f, 1e-6);
}

TEST(RawHaze, VeilAndTransmission) {
  auto colour = [](float r, float g, float b) {
    return [=](std::size_t, std::size_t, std::size_t n, float* out) {
      for (std::size_t i = 0; i < n; ++i) out[3 * i] = r, out[3 * i + 1] = g, out[3 * i + 2] = b;
    };
  };
  EXPECT_FALSE(Haze::build(40, 30, colour(0.2f, 0.3f, 0.4f), 0));
  const auto veil = Haze::build(40, 30, colour(0.2f, 0.3f, 0.4f), -50);
  ASSERT_TRUE(veil);
  EXPECT_TRUE(veil->transmission.empty());
  EXPECT_NEAR(veil->veil, 0.11f, 1e-7);
  EXPECT_NEAR(veil->airlight[1], 0.3f, 1e-6);
  // A uniform picture is its own airlight: the normalised dark channel is 1 everywhere.
  const auto full = Haze::build(40, 30, colour(0.2f, 0.3f, 0.4f), 150);
  ASSERT_TRUE(full);
  for (float t : full->transmission) EXPECT_NEAR(t, 0.2f, 1e-5);
  EXPECT_NEAR(Haze::build(40, 30, colour(0.2f, 0.3f, 0.4f), 100)->transmission[0], full->transmission[0], 0);
}

}  // namespace
}  // namespace ostrel::raw::tone
