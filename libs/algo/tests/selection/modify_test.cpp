// Feather against a direct two-dimensional Gaussian, smooth against a direct majority vote, and
// border, expand and contract at the distances where they change.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ostrel/algo/selection/modify.hpp"
#include "ostrel/algo/selection_blur/blur.hpp"
#include "support.hpp"

namespace ostrel::algo::selection {
namespace {

// The separable Gaussian of the whole mask, zero beyond the canvas, normalised over ceil(3σ).
std::vector<double> gaussian_reference(const std::vector<float>& m, std::size_t w, std::size_t h, double sigma) {
  // The reach of the kernel is worked out in float: a sigma of 0.7 gives 2.1 and so 3 pixels to
  // each side, 2.5 gives 7.5 and so 8.
  const long D = static_cast<long>(std::ceil(3.0f * static_cast<float>(sigma)));
  std::vector<double> g(static_cast<std::size_t>(D) + 1);
  double norm = 0;
  // The norm runs over both sides of the kernel while g stores one side only, indexed by |k|. The
  // full 2D + 1 weights therefore sum to 1, although the stored half does not.
  for (long k = -D; k <= D; ++k) norm += std::exp(-static_cast<double>(k * k) / (2 * sigma * sigma));
  for (long k = 0; k <= D; ++k) g[static_cast<std::size_t>(k)] = std::exp(-static_cast<double>(k * k) / (2 * sigma * sigma)) / norm;
  std::vector<double> rows(w * h, 0.0), out(w * h, 0.0);
  for (std::size_t y = 0; y < h; ++y) {
    for (long x = 0; x < static_cast<long>(w); ++x) {
      double acc = 0;
      for (long k = -D; k <= D; ++k) {
        // A sample beyond the line is skipped and the weights are not rescaled, which is what
        // makes the outside count as zero: a fully selected mask still fades towards its edges.
        if (x + k >= 0 && x + k < static_cast<long>(w)) acc += g[static_cast<std::size_t>(std::abs(k))] * m[y * w + static_cast<std::size_t>(x + k)];
      }
      rows[y * w + static_cast<std::size_t>(x)] = acc;
    }
  }
  // The column pass reads finished rows up to D above and below, so the row pass has to be
  // complete before it starts.
  for (long y = 0; y < static_cast<long>(h); ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      double acc = 0;
      for (long k = -D; k <= D; ++k) {
        if (y + k >= 0 && y + k < static_cast<long>(h)) acc += g[static_cast<std::size_t>(std::abs(k))] * rows[static_cast<std::size_t>(y + k) * w + x];
      }
      out[static_cast<std::size_t>(y) * w + x] = acc;
    }
  }
  return out;
}

TEST(Feather, MatchesADirectGaussian) {
  const std::size_t w = 160, h = 120;
  const std::vector<float> m = test::soft_mask(w, h, 4);
  for (const float sigma : {0.7f, 2.5f, 4.0f, 6.5f, 17.0f}) {
    const auto got = feather(m, w, h, sigma);
    const auto want = gaussian_reference(m, w, h, sigma);
    // The cosine fit of long kernels is within a third of an 8-bit level per pass.
    const double tolerance = sigma > 4 ? 2.5e-3 : 2e-6;
    double worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
    EXPECT_LT(worst, tolerance) << sigma;
  }
  // One sigma on each side of 4, where the tolerance above switches, so that short and long
  // kernels both run with one and with eight workers.
  test::expect_same_for_thread_counts([&] { return feather(m, w, h, 9.0f); });
  test::expect_same_for_thread_counts([&] { return feather(m, w, h, 2.0f); });
}

TEST(Feather, KnownValuesAndExactPlateaus) {
  std::vector<float> dot(41 * 41, 0.0f);
  dot[20 * 41 + 20] = 1;
  // For sigma 1 the centre weight is 1 / (1 + 2(0.60653 + 0.13534 + 0.01111)) = 0.39905. The dot
  // is weighted once by the row pass and once by the column pass, hence the square.
  EXPECT_NEAR(feather(dot, 41, 41, 1)[20 * 41 + 20], 0.3990503 * 0.3990503, 1e-6);
  const std::vector<float> full(20 * 20, 1.0f);
  const auto soft = feather(full, 20, 20, 1);
  EXPECT_NEAR(soft[10 * 20 + 10], 1.0f, 1e-6);
  // At the left edge only the centre tap and the three to its right meet the mask: 0.39905 +
  // 0.24204 + 0.05401 + 0.00443 = 0.69953. The corner loses weight in both passes, and 0.69953
  // squared is 0.48934.
  EXPECT_NEAR(soft[10 * 20 + 0], 0.69953f, 1e-5);
  EXPECT_NEAR(soft[0], 0.48934f, 1e-5);
  // With the cosine form, windows inside a run of one value give the value exactly.
  std::vector<float> square(400 * 300, 0.0f);
  for (std::size_t y = 50; y < 250; ++y) {
    for (std::size_t x = 60; x < 340; ++x) square[y * 400 + x] = 1;
  }
  const auto f = feather(square, 400, 300, 10);
  // With sigma 10 the kernel reaches at most 30 pixels. This point lies 100 rows or more inside
  // the square, and the next two lie 55 columns and 45 rows outside it, so each window sees a
  // single value and exact equality can be asked for.
  EXPECT_EQ(f[150 * 400 + 200], 1.0f);
  EXPECT_EQ(f[150 * 400 + 5], 0.0f);
  EXPECT_EQ(f[5 * 400 + 200], 0.0f);
  // Rounding residue must not survive as a tiny coverage: a value is either exactly zero or at
  // least 1e-7 in size.
  for (const float v : f) EXPECT_TRUE(v == 0.0f || std::abs(v) >= 0.0000001f);
}

TEST(Feather, RadiiAndSizesThatReturnTheMask) {
  const std::vector<float> m = test::soft_mask(30, 20, 2);
  for (const float r : {0.09f, -3.0f, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()})
    EXPECT_EQ(feather(m, 30, 20, r), m) << r;
  // 31 × 20 asks for 620 values and the mask has 600; on such a mismatch the mask comes back
  // unchanged.
  EXPECT_EQ(feather(m, 31, 20, 3), m);
  EXPECT_EQ(feather(std::vector<float>(600, 0.0f), 30, 20, 3), std::vector<float>(600, 0.0f));
  // Positive infinity is not among the radii that return the mask: it acts like a radius of
  // 100000.
  EXPECT_EQ(feather(m, 30, 20, std::numeric_limits<float>::infinity()), feather(m, 30, 20, 100000.0f));
}

TEST(Feather, KernelFormsByRadiusAndLineLength) {
  using selection_blur::Kernel;
  // The arguments are the reach, the line length and sigma. Here 3 × 4 = 12, and the explicit form
  // holds 2 × 12 + 1 = 25 taps.
  const auto sigma4 = Kernel::make(12, 100, 4);
  EXPECT_FALSE(sigma4.is_cosine());
  EXPECT_EQ(sigma4.taps().size(), 25u);
  const auto one = Kernel::make(3, 100, 1);
  // Seven taps with the centre at index 3; indices 4 to 6 are the weights at distances 1, 2 and 3.
  EXPECT_NEAR(one.taps()[3], 0.3990503f, 1e-7);
  EXPECT_NEAR(one.taps()[4], 0.2420362f, 1e-7);
  EXPECT_NEAR(one.taps()[5], 0.0540056f, 1e-7);
  EXPECT_NEAR(one.taps()[6], 0.0044330f, 1e-7);
  const auto long_line = Kernel::make(14, 14, 4.5);
  EXPECT_TRUE(long_line.is_cosine());
  EXPECT_EQ(long_line.radius(), 13u);
  // On a line of 10 pixels no two are more than 9 apart, so the reach of 14 is cut to 9 and leaves
  // 2 × 9 + 1 = 19 taps. The same sigma takes the cosine form on a line of 14.
  const auto short_line = Kernel::make(14, 10, 4.5);
  EXPECT_FALSE(short_line.is_cosine());
  EXPECT_EQ(short_line.taps().size(), 19u);
  // Sigma 10 is long enough for the cosine form but falls back to taps here, again cut to the
  // line: 2 × 19 + 1 = 39 for 20 pixels.
  const auto failed_fit = Kernel::make(30, 20, 10);
  EXPECT_FALSE(failed_fit.is_cosine());
  EXPECT_EQ(failed_fit.taps().size(), 39u);
}

TEST(Smooth, MajorityVoteWithEdgesReplicated) {
  const std::size_t w = 90, h = 70;
  std::vector<float> m = test::soft_mask(w, h, 6);
  for (const float radius : {0.49f, 1.0f, 2.6f, 6.0f}) {
    const auto got = smooth(m, w, h, radius);
    // std::round takes halves away from zero: 0.49 becomes 0 and the window is the pixel alone,
    // 2.6 becomes 3 and the window is 7 × 7.
    const long r = static_cast<long>(std::round(std::max(radius, 0.0f)));
    for (long y = 0; y < static_cast<long>(h); ++y) {
      for (long x = 0; x < static_cast<long>(w); ++x) {
        double sum = 0;
        for (long dy = -r; dy <= r; ++dy) {
          for (long dx = -r; dx <= r; ++dx) {
            // Clamping repeats the edge pixels, so the divisor stays (2r + 1)² everywhere, unlike
            // the feather, which counts the outside as zero.
            const long cx = std::clamp(x + dx, 0L, static_cast<long>(w) - 1), cy = std::clamp(y + dy, 0L, static_cast<long>(h) - 1);
            sum += m[static_cast<std::size_t>(cy) * w + static_cast<std::size_t>(cx)];
          }
        }
        const double mean = sum / static_cast<double>((2 * r + 1) * (2 * r + 1));
        // So close to one half, the order of the additions may decide the vote, so these pixels
        // are not compared.
        if (std::abs(mean - 0.5) < 1e-5) continue;
        ASSERT_EQ(got[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)], mean >= 0.5 ? 1.0f : 0.0f)
            << radius << " at " << x << "," << y;
      }
    }
  }
  test::expect_same_for_thread_counts([&] { return smooth(m, w, h, 3); });
}

TEST(Smooth, RadiusRoundingAndFallbacks) {
  std::vector<float> speck(11 * 11, 0.0f);
  // Index 60 is 5 × 11 + 5, the centre. A radius of 0.5 rounds to 1 and the speck has one vote in
  // nine; 0.49 rounds to 0 and it keeps its own.
  speck[60] = 1;
  EXPECT_EQ(smooth(speck, 11, 11, 0.5f), std::vector<float>(121, 0.0f));
  EXPECT_EQ(smooth(speck, 11, 11, 0.49f), speck);
  std::vector<float> hole(11 * 11, 1.0f);
  hole[60] = 0;
  EXPECT_EQ(smooth(hole, 11, 11, 1.4f), std::vector<float>(121, 1.0f));
  EXPECT_EQ(smooth(std::vector<float>(9, 0.0f), 3, 3, 2), std::vector<float>(9, 0.0f));
  // Three values cannot fill 2 × 2, so there is no neighbourhood to vote: each value is cut at 0.5
  // by itself, and 0.5 counts as selected.
  EXPECT_EQ(smooth(std::vector<float>{0.2f, 0.5f, 0.7f}, 2, 2, 1), (std::vector<float>{0, 1, 1}));
}

TEST(BorderExpandContract, DistancesWhereTheyChange) {
  const std::size_t w = 21, h = 21;
  std::vector<float> dot(w * h, 0.0f);
  dot[10 * w + 10] = 1;
  // Width 2 is full up to distance 1 and then falls as 1 - (d - 1) / 2: the diagonal neighbour at
  // 1.414 gets 0.793, distance 2 gets 0.5 and distance 3 gets 0.
  const auto b = border(dot, w, h, 2);
  EXPECT_EQ(b[10 * w + 10], 1.0f);
  EXPECT_EQ(b[10 * w + 11], 1.0f);
  EXPECT_NEAR(b[11 * w + 11], 1 - (std::sqrt(2.0f) - 1) / 2, 1e-6);
  EXPECT_EQ(b[10 * w + 12], 0.5f);
  EXPECT_EQ(b[10 * w + 13], 0.0f);
  EXPECT_EQ(border(dot, w, h, 0), std::vector<float>(w * h, 0.0f));
  // A full mask has no border, since the canvas edge does not count as one. A size that does not
  // fit the mask gives zeros as well, as many as the mask has values.
  EXPECT_EQ(border(std::vector<float>(w * h, 1.0f), w, h, 3), std::vector<float>(w * h, 0.0f));
  EXPECT_EQ(border(dot, w, h + 1, 3), std::vector<float>(w * h, 0.0f));

  // Expanding by 1 is full up to distance 1 and then falls as 2 - d, so the diagonal neighbour
  // gets 0.586 and distance 2 gets nothing.
  const auto e = expand(dot, w, h, 1);
  EXPECT_EQ(e[10 * w + 11], 1.0f);
  EXPECT_NEAR(e[11 * w + 11], 2 - std::sqrt(2.0f), 1e-6);
  EXPECT_EQ(e[10 * w + 12], 0.0f);
  std::vector<float> half = dot;
  half[10 * w + 10] = 0.5f;
  EXPECT_EQ(expand(half, w, h, 1)[10 * w + 11], 1.0f);
  // The source is cut at 0.5. With 0.49 nothing counts as selected, and the input returns with its
  // partial value intact rather than as zeros.
  half[10 * w + 10] = 0.49f;
  EXPECT_EQ(expand(half, w, h, 1), half);
  // A size that does not fit gives an empty vector here, where border gives zeros.
  EXPECT_TRUE(expand(dot, w, h + 1, 1).empty());

  std::vector<float> block(w * h, 0.0f);
  for (std::size_t y = 8; y < 13; ++y) {
    for (std::size_t x = 8; x < 13; ++x) block[y * w + x] = 1;
  }
  // Columns and rows 8 to 12 lose one pixel on each side, which leaves 9 to 11 at full coverage.
  const auto c = contract(block, w, h, 1);
  for (std::size_t y = 8; y < 13; ++y) {
    for (std::size_t x = 8; x < 13; ++x) EXPECT_EQ(c[y * w + x], (x > 8 && x < 12 && y > 8 && y < 12) ? 1.0f : 0.0f);
  }
  // The canvas edge is not unselected: a block on the edge keeps its edge pixels.
  std::vector<float> edge(w * h, 0.0f);
  for (std::size_t y = 0; y < 5; ++y) {
    for (std::size_t x = 0; x < 5; ++x) edge[y * w + x] = 1;
  }
  const auto ce = contract(edge, w, h, 1);
  EXPECT_EQ(ce[0], 1.0f);
  EXPECT_EQ(ce[3], 1.0f);
  EXPECT_EQ(ce[4], 0.0f);
  // For contract a value of exactly 0.5 counts as unselected, so the hole in the middle also
  // clears its neighbour, which was 1 in the result above.
  block[10 * w + 10] = 0.5f;
  EXPECT_EQ(contract(block, w, h, 1)[10 * w + 11], 0.0f);
  EXPECT_EQ(contract(std::vector<float>(w * h, 1.0f), w, h, 4), std::vector<float>(w * h, 1.0f));
}

}  // namespace
}  // namespace ostrel::algo::selection
