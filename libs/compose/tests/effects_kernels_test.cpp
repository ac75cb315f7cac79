// The tent blur against a direct convolution, its taps and margins, the unit pool's hand-out, the
// plane transpose and shifts.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "effects/map.hpp"
#include "effects/units.hpp"
#include "effects_fixtures.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::compose::effects {
namespace {

using testing::mix;

// A map of blobs and noise: flat areas, hard edges and soft ones.
Map test_map(std::size_t w, std::size_t h, std::uint32_t seed) {
  Map m(std::vector<float>(w * h), w, h);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint32_t r = mix(static_cast<std::uint32_t>(y * w + x) ^ seed);
      const bool blob = ((x / 7 + y / 5 + seed) % 3) == 0;
      m.data[y * w + x] = blob ? 1.0f : (r % 4 == 0 ? static_cast<float>(r % 1000) / 999.0f : 0.0f);
    }
  }
  return m;
}

// The tent blur written out: the 2-D convolution with K ⊗ K, zero outside the map, in doubles.
std::vector<double> naive_tent(const Map& m, float width) {
  const auto [radius, k] = tent_kernel(width);
  const auto R = static_cast<std::int64_t>(radius);
  const auto w = static_cast<std::int64_t>(m.w), h = static_cast<std::int64_t>(m.h);
  std::vector<double> out(m.data.size(), 0.0);
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      double s = 0;
      for (std::int64_t j = -R; j <= R; ++j) {
        for (std::int64_t i = -R; i <= R; ++i) {
          const std::int64_t sx = x + i, sy = y + j;
          if (sx < 0 || sx >= w || sy < 0 || sy >= h) continue;
          s += static_cast<double>(k[static_cast<std::size_t>(i + R)]) * k[static_cast<std::size_t>(j + R)] *
               m.data[static_cast<std::size_t>(sy * w + sx)];
        }
      }
      out[static_cast<std::size_t>(y * w + x)] = s;
    }
  }
  return out;
}

TEST(EffectsKernels, TentEqualsDirectConvolution) {
  struct Case {
    std::size_t w, h;
    float width;
  };
  // Small maps run on the calling thread, the 300 × 240 one on the pool; widths cover whole, half
  // and fractional boxes and a box wider than the map.
  for (const Case c : {Case{17, 11, 2.0f}, Case{17, 11, 3.0f}, Case{31, 23, 2.5f}, Case{31, 23, 7.3f},
                       Case{12, 9, 40.0f}, Case{300, 240, 5.5f}}) {
    Map m = test_map(c.w, c.h, static_cast<std::uint32_t>(c.w * 31 + c.h));
    const std::vector<double> want = naive_tent(m, c.width);
    tent(m, c.width);
    double worst = 0;
    for (std::size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::fabs(want[i] - m.data[i]));
    EXPECT_LT(worst, 2e-6) << c.w << "x" << c.h << " width " << c.width;
  }
}

TEST(EffectsKernels, TentTapsAndMargins) {
  const auto row_after = [](float width, std::size_t n, std::size_t at) {
    std::vector<float> row(n, 0.0f), out(n);
    row[at] = 1.0f;
    tent_fast(row, out, width);
    return out;
  };
  const std::vector<float> w2 = row_after(2.0f, 9, 4);
  const float taps2[] = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(w2[static_cast<std::size_t>(2 + i)], taps2[i]);
  EXPECT_EQ(w2[1], 0.0f);
  const std::vector<float> w3 = row_after(3.0f, 9, 4);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(w3[static_cast<std::size_t>(2 + i)], (3 - std::abs(i - 2)) / 9.0f, 1e-7f);
  // A 1 at the row's start: what spills past it is lost.
  const std::vector<float> edge = row_after(2.0f, 6, 0);
  EXPECT_FLOAT_EQ(edge[0], 0.375f);
  EXPECT_FLOAT_EQ(edge[1], 0.25f);
  EXPECT_FLOAT_EQ(edge[2], 0.0625f);
  // Widths above 512 blur as 512.
  EXPECT_EQ(row_after(600.0f, 1200, 600), row_after(512.0f, 1200, 600));
  // The kernel's own taps agree.
  const auto [r2, k2] = tent_kernel(2.0f);
  EXPECT_EQ(r2, 2);
  for (int i = 0; i < 5; ++i) EXPECT_FLOAT_EQ(k2[static_cast<std::size_t>(i)], taps2[i]);
}

TEST(EffectsKernels, TentOfWidthOneOrLessLeavesTheMap) {
  for (const float width : {1.0f, 0.5f, 0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN()}) {
    Map m = test_map(13, 7, 5);
    const std::vector<float> before = m.data;
    tent(m, width);
    EXPECT_EQ(m.data, before) << width;
  }
}

TEST(EffectsKernels, ResultsDoNotDependOnTheThreadCount) {
  Map a = test_map(400, 300, 9);
  Map b = a;
  tent(a, 9.5f);
  {
    const base::WorkerLimit one(1);
    tent(b, 9.5f);
  }
  EXPECT_EQ(a.data, b.data);
}

TEST(EffectsKernels, UnitsAreHandedOutOnceInOrderOfTheirSlices) {
  for (const std::size_t n : {std::size_t{1000}, std::size_t{128000}}) {
    std::vector<std::uint32_t> primary(n, 0);
    std::vector<std::uint32_t> secondary(n / 2 + 3, 0);  // shorter: the last units get less or none
    std::mutex lock;
    std::vector<std::size_t> seen;
    par_units(std::span<std::uint32_t>(primary), 128, std::span<std::uint32_t>(secondary), 64,
              [] { return NoScratch{}; },
              [&](NoScratch&, std::size_t unit, std::span<std::uint32_t> p, std::span<std::uint32_t> s) {
                for (auto& v : p) v = static_cast<std::uint32_t>(unit + 1);
                for (auto& v : s) v = static_cast<std::uint32_t>(unit + 1);
                std::lock_guard guard(lock);
                seen.push_back(unit);
              });
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(seen.size(), (n + 127) / 128);
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(primary[i], i / 128 + 1) << i;
    // The unit count comes from the primary output: secondary values past its last unit stay.
    for (std::size_t i = 0; i < secondary.size(); ++i) {
      ASSERT_EQ(secondary[i], i < seen.size() * 64 ? i / 64 + 1 : 0) << i;
    }
  }
}

TEST(EffectsKernels, TransposeAndShift) {
  EXPECT_EQ(transpose_map(std::vector<float>{1, 2, 3, 4, 5, 6}, 3, 2), (std::vector<float>{1, 4, 2, 5, 3, 6}));
  const std::vector<float> big = test_map(70, 45, 3).data;
  const std::vector<float> t = transpose_map(big, 70, 45);
  EXPECT_EQ(transpose_map(t, 45, 70), big);

  Map one(std::vector<float>(5, 0.0f), 5, 1);
  one.data[2] = 1.0f;
  EXPECT_EQ(Map::shifted(one, 0.5f, 0.0f, 0.0f).data, (std::vector<float>{0, 0, 0.5f, 0.5f, 0}));
  EXPECT_EQ(Map::shifted(one, std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f).data, one.data);
  EXPECT_EQ(Map::shifted(one, -2.0f, 0.0f, 7.0f).data, (std::vector<float>{1, 0, 0, 7, 7}));
  Map col(std::vector<float>{1, 2, 3}, 1, 3);
  EXPECT_EQ(Map::shifted(col, 0.0f, 1.0f, 9.0f).data, (std::vector<float>{9, 1, 2}));
  EXPECT_EQ(Map::shifted(col, 1e30f, 0.0f, 9.0f).data, (std::vector<float>{9, 9, 9}));
}

}  // namespace
}  // namespace ostrel::compose::effects
