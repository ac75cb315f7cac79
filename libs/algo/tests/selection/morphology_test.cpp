// Dilation and erosion by the octagon against a brute-force neighbourhood, on every path.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ostrel/algo/matting/morphology.hpp"
#include "support.hpp"

namespace ostrel::algo::matting {
namespace {

const float NaN = std::numeric_limits<float>::quiet_NaN();

// The shape is a square of half-side s = ceil(r / 2) widened by a diamond of radius c = floor(r /
// 2). For r = 3, s is 2 and c is 1: (3, 2) exceeds the square by 1 and is inside, (3, 3) exceeds
// it by 2 and is outside.
bool in_octagon(long dx, long dy, long r) {
  const long s = r - r / 2, c = r / 2;
  return std::max(std::abs(dx) - s, 0L) + std::max(std::abs(dy) - s, 0L) <= c;
}

float brute_at(const std::vector<float>& v, long w, long h, long x, long y, long r, bool dilate) {
  float e = v[static_cast<std::size_t>(y * w + x)];
  // The bounds clip the neighbourhood to the image, so an edge pixel takes its extreme from fewer
  // values and nothing is assumed about the outside.
  for (long dy = std::max(-r, -y); dy <= std::min(r, h - 1 - y); ++dy) {
    for (long dx = std::max(-r, -x); dx <= std::min(r, w - 1 - x); ++dx) {
      const long nx = x + dx, ny = y + dy;
      if (!in_octagon(dx, dy, r)) continue;
      const float s = v[static_cast<std::size_t>(ny * w + nx)];
      // fmax and fmin return the number when one operand is NaN, so a NaN survives only where the
      // whole neighbourhood is NaN.
      e = dilate ? std::fmax(e, s) : std::fmin(e, s);
    }
  }
  return e;
}

std::vector<float> values(std::size_t w, std::size_t h, std::uint32_t seed) {
  std::vector<float> v = test::soft_mask(w, h, seed);
  // Adding 0 to 0.06 breaks up the flat areas of the mask; on a plateau an extreme taken from the
  // wrong pixel would look right.
  for (std::size_t i = 0; i < v.size(); ++i) v[i] += static_cast<float>(test::hash(static_cast<std::uint32_t>(i), seed) % 7) * 0.01f;
  return v;
}

TEST(Morphology, EveryPathMatchesTheOctagon) {
  struct Case {
    std::size_t w, h;
    long r;
    std::size_t step;  // every step-th pixel is checked
  } cases[] = {{23, 17, 1, 1}, {23, 17, 2, 1}, {40, 31, 3, 1},   {40, 31, 4, 1},     {57, 44, 11, 1},
               {10, 10, 1000, 1}, {600, 500, 6, 13}, {1100, 1000, 5, 37}, {1100, 1000, 64, 997}};
  for (const Case& c : cases) {
    const auto v = values(c.w, c.h, static_cast<std::uint32_t>(c.r));
    for (const bool dilate : {true, false}) {
      const auto got = morph(v, c.w, c.h, static_cast<std::uint64_t>(c.r), dilate);
      ASSERT_EQ(got.size(), v.size());
      // The brute force visits up to 129 × 129 positions per pixel at radius 64, so the large
      // images are sampled. Their steps do not divide the width, so the checked columns shift from
      // row to row.
      for (std::size_t i = 0; i < v.size(); i += c.step) {
        const long x = static_cast<long>(i % c.w), y = static_cast<long>(i / c.w);
        ASSERT_EQ(got[i], brute_at(v, static_cast<long>(c.w), static_cast<long>(c.h), x, y, c.r, dilate))
            << c.w << "x" << c.h << " r " << c.r << " dilate " << dilate << " at " << x << "," << y;
      }
    }
  }
  const auto big = values(1100, 1000, 3);
  test::expect_same_for_thread_counts([&] { return morph(big, 1100, 1000, 9, true); });
  test::expect_same_for_thread_counts([&] { return morph(big, 1100, 1000, 100, false); });
}

TEST(Morphology, ShapesOfASinglePoint) {
  const std::size_t n = 15;
  std::vector<float> dot(n * n, 0.0f);
  dot[7 * n + 7] = 1;
  const auto r3 = morph(dot, n, n, 3, true);
  const auto r4 = morph(dot, n, n, 4, true);
  int count3 = 0, count4 = 0;
  for (float v : r3) count3 += v == 1.0f;
  for (float v : r4) count4 += v == 1.0f;
  // Radius 3 fills 7 × 7 without the four corner pixels. Radius 4 has s = 2 and c = 2 and loses
  // three pixels at each corner of 9 × 9, those at (4, 4), (4, 3) and (3, 4).
  EXPECT_EQ(count3, 49 - 4);
  EXPECT_EQ(count4, 81 - 12);
  EXPECT_EQ(r4[(7 + 4) * n + 7 + 4], 0.0f);
  EXPECT_EQ(r4[(7 + 4) * n + 7 + 2], 1.0f);
  const auto r2 = morph(dot, n, n, 2, true);
  EXPECT_EQ(r2[(7 + 2) * n + 7 + 2], 0.0f);
  EXPECT_EQ(r2[(7 + 2) * n + 7 + 1], 1.0f);
}

TEST(Morphology, BordersNaNsTailsAndDegenerateSizes) {
  // Eroding a full mask with a radius larger than the image changes nothing: the outside is not
  // taken as 0.
  EXPECT_EQ(morph(std::vector<float>(30, 1.0f), 6, 5, 7, false), std::vector<float>(30, 1.0f));
  std::vector<float> v(26, 0.2f);
  // The 26th value lies beyond the 5 × 5 image. It must come through unchanged, and its 9 must not
  // reach the pixels.
  v[25] = 9.0f;  // the tail
  v[12] = NaN;
  for (const std::uint64_t r : {1, 2, 3, 5}) {
    const auto d = morph(v, 5, 5, r, true);
    ASSERT_EQ(d.size(), 26u);
    EXPECT_EQ(d[12], 0.2f);
    EXPECT_EQ(d[25], 9.0f);
  }
  EXPECT_TRUE(std::isnan(morph(std::vector<float>(9, NaN), 3, 3, 4, false)[4]));
  EXPECT_TRUE(morph(std::vector<float>(8, 0.0f), 3, 3, 1, true).empty());
  // The input holds a NaN, which never equals itself, so plain vector equality would fail even on
  // an exact copy.
  test::expect_bitwise_equal(morph(v, 5, 5, 0, true), v);
  test::expect_bitwise_equal(morph(v, 0, 5, 3, true), v);
  std::vector<float> a, b;
  const std::vector<float> line{3, 1, 4, 1, 5};
  std::vector<float> out(5);
  running_extreme(line, out, 0, true, a, b);
  EXPECT_EQ(out, line);
  // Radius 4 spans the whole line of five from either end, so each position gets the minimum, 1.
  running_extreme(line, out, 4, false, a, b);
  EXPECT_EQ(out, std::vector<float>(5, 1.0f));
}

}  // namespace
}  // namespace ostrel::algo::matting
