// The exact distance transform against the brute-force nearest site.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ostrel/algo/selection/distance.hpp"
#include "support.hpp"

namespace ostrel::algo::selection::distance {
namespace {

// Compares the distance transform with a reference that measures every pixel against every site
// and gives FAR everywhere when there is no site. The random masks must match it bit for bit, the
// small ones have hand-written distances, and a large mask must give the same result for different
// thread counts.
std::vector<float> brute(const std::vector<std::uint8_t>& m, std::size_t w, std::size_t h) {
  std::vector<float> out(w * h, FAR);
  std::vector<std::pair<long, long>> sites;
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (m[i]) sites.emplace_back(i % w, i / w);
  }
  if (sites.empty()) return out;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Signed coordinates are needed, since x - sx is often negative and would wrap around in
    // std::size_t.
    const long x = static_cast<long>(i % w), y = static_cast<long>(i / w);
    long best = std::numeric_limits<long>::max();
    for (const auto& [sx, sy] : sites) best = std::min(best, (x - sx) * (x - sx) + (y - sy) * (y - sy));
    // The squared distance is an exact integer, so rounding enters only at the root and the
    // narrowing to float. The bitwise comparison depends on this.
    out[i] = static_cast<float>(std::sqrt(static_cast<double>(best)));
  }
  return out;
}

TEST(DistanceTransform, ExactAgainstBruteForce) {
  // Single rows and columns and unequal sides would show up swapped width and height.
  const std::pair<std::size_t, std::size_t> sizes[] = {{1, 1}, {5, 1}, {1, 7}, {17, 13}, {64, 40}, {300, 230}};
  for (const auto& [w, h] : sizes) {
    for (std::uint32_t seed = 0; seed < 3; ++seed) {
      std::vector<std::uint8_t> m = test::blob_bits(w, h, seed);
      if (seed == 2) {
        std::fill(m.begin(), m.end(), 0);
        // A lone site makes the distances long; for 17 by 13 it is at (5, 6).
        m[(h / 2) * w + w / 3] = 1;
      }
      test::expect_bitwise_equal(edt(m, w, h), brute(m, w, h));
    }
  }
}

TEST(DistanceTransform, TrivialMasksAndSizes) {
  EXPECT_TRUE(edt({}, 0, 3).empty());
  // Five mask values cannot fill 2 by 3 pixels, and the result is empty.
  EXPECT_TRUE(edt(std::vector<std::uint8_t>(5, 0), 2, 3).empty());
  EXPECT_EQ(edt(std::vector<std::uint8_t>{1}, 1, 1), std::vector<float>{0.0f});
  EXPECT_EQ(edt(std::vector<std::uint8_t>{0}, 1, 1), std::vector<float>{FAR});
  EXPECT_EQ(edt(std::vector<std::uint8_t>(6, 1), 3, 2), std::vector<float>(6, 0.0f));
  const auto corner = edt(std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0}, 3, 3);
  EXPECT_EQ(corner[1], 1.0f);
  EXPECT_EQ(corner[3], 1.0f);
  EXPECT_EQ(corner[4], std::sqrt(2.0f));
  // Index 8 is pixel (2, 2), two steps from the site on both axes.
  EXPECT_EQ(corner[8], static_cast<float>(std::sqrt(8.0)));
  EXPECT_EQ(corner[2], 2.0f);
  EXPECT_EQ(edt(std::vector<std::uint8_t>{0, 0, 0, 0, 1}, 5, 1)[0], 4.0f);
}

TEST(DistanceTransform, SameForAnyThreadCount) {
  const std::size_t w = 700, h = 530;
  const auto m = test::blob_bits(w, h, 9);
  test::expect_same_for_thread_counts([&] { return edt(m, w, h); });
}

}  // namespace
}  // namespace ostrel::algo::selection::distance
