// The membrane fill and seamless cloning against a dense solve of the same equations.

#include "ostrel/algo/poisson.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::poisson {
namespace {

// std::vector<bool> packs its bits and cannot supply a span of bool, hence the plain array. The
// span points into this object, so the mask must outlive each call that uses it.
struct Mask {
  std::unique_ptr<bool[]> bits;
  std::size_t size = 0;
  explicit Mask(std::size_t n, bool value = false) : bits(new bool[n]), size(n) {
    for (std::size_t i = 0; i < n; ++i) bits[i] = value;
  }
  std::span<const bool> span() const { return {bits.get(), size}; }
};

// Each hole value is the mean of its existing neighbours: the linear system solved by elimination.
std::vector<double> dense_reference(std::size_t w, std::size_t h, std::span<const float> plane,
                                    std::span<const bool> mask) {
  // slot gives a hole pixel its unknown's number, and holes is the inverse list; SIZE_MAX marks
  // known pixels.
  std::vector<std::size_t> slot(w * h, SIZE_MAX);
  std::vector<std::size_t> holes;
  for (std::size_t i = 0; i < w * h; ++i) {
    // The size is read before the push, so the slot equals the index the new entry is about to
    // get.
    if (mask[i]) slot[i] = holes.size(), holes.push_back(i);
  }
  const std::size_t n = holes.size();
  // Each row has n coefficients followed by the right-hand side in column n, so row swaps and
  // eliminations carry both together.
  std::vector<double> a(n * (n + 1), 0.0);
  for (std::size_t r = 0; r < n; ++r) {
    const std::size_t i = holes[r];
    const std::size_t x = i % w, y = i / w;
    std::vector<std::size_t> nb;
    if (x > 0) nb.push_back(i - 1);
    if (x + 1 < w) nb.push_back(i + 1);
    if (y > 0) nb.push_back(i - w);
    if (y + 1 < h) nb.push_back(i + w);
    // The diagonal counts the neighbours that exist: 4 inside, 3 on a border, 2 in a corner of a
    // larger grid. A hole u with three known neighbours of 1 and one hole neighbour v gives 4u - v
    // = 3.
    a[r * (n + 1) + r] = static_cast<double>(nb.size());
    for (std::size_t j : nb) {
      if (mask[j]) {
        a[r * (n + 1) + slot[j]] -= 1.0;
      } else {
        a[r * (n + 1) + n] += plane[j];
      }
    }
  }
  // Each column is cleared in the rows above the pivot as well as below, so no back substitution
  // is needed. At least one pixel must be known: with none, adding a constant to a solution gives
  // another one and the matrix is singular.
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < n; ++r) {
      if (std::abs(a[r * (n + 1) + c]) > std::abs(a[pivot * (n + 1) + c])) pivot = r;
    }
    // Swapping rows reorders equations, not unknowns, so row r still ends up holding the value of
    // holes[r].
    for (std::size_t k = 0; k <= n; ++k) std::swap(a[c * (n + 1) + k], a[pivot * (n + 1) + k]);
    for (std::size_t r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = a[r * (n + 1) + c] / a[c * (n + 1) + c];
      if (f == 0.0) continue;
      // Columns before c are already zero in the pivot row, so the update can start at c; it must
      // run to n to include the right-hand side.
      for (std::size_t k = c; k <= n; ++k) a[r * (n + 1) + k] -= f * a[c * (n + 1) + k];
    }
  }
  std::vector<double> out(w * h);
  for (std::size_t i = 0; i < w * h; ++i) out[i] = plane[i];
  for (std::size_t r = 0; r < n; ++r) out[holes[r]] = a[r * (n + 1) + n] / a[r * (n + 1) + r];
  return out;
}

// A smooth field with some texture, deterministic.
std::vector<float> field(std::size_t w, std::size_t h, std::size_t channels) {
  std::vector<float> out(w * h * channels);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      for (std::size_t c = 0; c < channels; ++c) {
        // The sines stay within 0.3 of the base 0.3 and the stepped term adds 0 to 0.2, so values
        // stay between about 0 and 0.8. At x = 1, y = 0, c = 0 the step is 7 % 5 = 2, adding 0.1.
        // The channel number shifts phase and step, so mixed-up channels would show.
        out[(y * w + x) * channels + c] = 0.3f + 0.2f * std::sin(0.4f * x + 0.7f * c) +
                                          0.1f * std::cos(0.3f * y) +
                                          0.05f * static_cast<float>((x * 7 + y * 13 + c) % 5);
      }
    }
  }
  return out;
}

Mask disc(std::size_t w, std::size_t h, double cx, double cy, double r) {
  Mask m(w * h);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const double dx = x - cx, dy = y - cy;
      // The rim counts as inside. For the 6 × 5 case with centre (2.5, 2) and radius 1.5, row 2
      // gets x = 1 to 4 and rows 1 and 3 get x = 2 and 3, eight holes in total. A centre near the
      // border simply loses the part outside the image.
      m.bits[y * w + x] = dx * dx + dy * dy <= r * r;
    }
  }
  return m;
}

TEST(Poisson, MembraneFillMatchesTheDenseSolveOnSmallGrids) {
  struct Case {
    std::size_t w, h;
    double cx, cy, r;
  };
  // Direct solves (small hole, narrow image), the coarse-to-fine road, and holes at the border.
  const Case cases[] = {{6, 5, 2.5, 2.0, 1.5},    {7, 20, 3.0, 10.0, 3.0},  {16, 16, 8.0, 8.0, 3.0},
                        {24, 20, 12.0, 9.0, 6.5}, {20, 20, 0.0, 10.0, 6.0}, {32, 24, 31.0, 23.0, 9.0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " r " << k.r);
    const std::size_t channels = 2;
    const std::vector<float> pixels = field(k.w, k.h, channels);
    const Mask mask = disc(k.w, k.h, k.cx, k.cy, k.r);
    const std::vector<float> filled = membrane_fill(k.w, k.h, channels, pixels, mask.span());
    for (std::size_t c = 0; c < channels; ++c) {
      std::vector<float> plane(k.w * k.h);
      // The reference solves one plane at a time, so a channel is taken out of the interleaved
      // pixels; each channel is an independent problem with the same matrix.
      for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = pixels[i * channels + c];
      const std::vector<double> ref = dense_reference(k.w, k.h, plane, mask.span());
      for (std::size_t i = 0; i < plane.size(); ++i) {
        if (mask.bits[i]) {
          EXPECT_NEAR(filled[i * channels + c], ref[i], 2e-3) << "pixel " << i;
        } else {
          // Known pixels must come back bit for bit, while hole pixels get a tolerance for the
          // solver's remaining error.
          EXPECT_EQ(filled[i * channels + c], pixels[i * channels + c]);
        }
      }
    }
  }
}

TEST(Poisson, SeamlessCloneKeepsTheSourceTextureAndMeetsTheDestination) {
  const std::size_t w = 20, h = 18, channels = 3;
  const std::vector<float> source = field(w, h, channels);
  std::vector<float> destination(w * h * channels);
  for (std::size_t i = 0; i < destination.size(); ++i)
    destination[i] = 0.8f - 0.01f * static_cast<float>(i % 17);
  const Mask mask = disc(w, h, 10.0, 9.0, 5.0);
  const std::vector<float> out = seamless_clone(w, h, channels, source, destination, mask.span());
  for (std::size_t c = 0; c < channels; ++c) {
    std::vector<float> diff(w * h);
    // The clone equals source + d, where d is the membrane fill of destination - source. Inside
    // the hole d is smooth, so the source's texture survives; at the rim d equals the difference,
    // so the sum meets the destination.
    for (std::size_t i = 0; i < w * h; ++i)
      diff[i] = destination[i * channels + c] - source[i * channels + c];
    const std::vector<double> ref = dense_reference(w, h, diff, mask.span());
    for (std::size_t i = 0; i < w * h; ++i) {
      const std::size_t at = i * channels + c;
      if (mask.bits[i]) {
        EXPECT_NEAR(out[at], source[at] + ref[i], 2e-3);
      } else {
        EXPECT_EQ(out[at], destination[at]);
      }
    }
  }
}

TEST(Poisson, DegenerateMasksAndRectangles) {
  const std::vector<float> pixels = field(9, 9, 1);
  const std::vector<float> other(81, 0.25f);
  const Mask none(81, false);
  const Mask all(81, true);
  EXPECT_EQ(membrane_fill(9, 9, 1, pixels, none.span()), pixels);
  EXPECT_EQ(seamless_clone(9, 9, 1, pixels, other, none.span()), other);
  // With no known pixel the equations fix only differences between pixels, and the fill settles on
  // zero. For the clone a zero difference means the source comes back unchanged.
  EXPECT_EQ(membrane_fill(9, 9, 1, pixels, all.span()), std::vector<float>(81, 0.0f));
  EXPECT_EQ(seamless_clone(9, 9, 1, pixels, other, all.span()), pixels);
  EXPECT_TRUE(membrane_fill(0, 5, 3, {}, {}).empty());
  const Mask one(1, true);
  const std::vector<float> single{0.7f};
  // A single hole pixel has no neighbours to average, and it also becomes zero.
  EXPECT_EQ(membrane_fill(1, 1, 1, single, one.span()), std::vector<float>{0.0f});
}

TEST(Poisson, ACoarseCellNeedsOnlyOneKnownPixel) {
  // 16 × 16, a hole of all but one pixel of a 2 × 2 block and more: recursion; the result must
  // still match the dense solve, which it would not if the lone known pixel were dropped.
  const std::size_t w = 16, h = 16;
  std::vector<float> plane(w * h, 0.0f);
  Mask mask(w * h, false);
  for (std::size_t y = 2; y < 14; ++y) {
    for (std::size_t x = 2; x < 14; ++x) mask.bits[y * w + x] = true;
  }
  mask.bits[7 * w + 7] = false;
  // This is the one nonzero known value. If coarsening lost it, the whole hole would be filled
  // with 0 instead of rising towards 1 around (7, 7).
  plane[7 * w + 7] = 1.0f;
  const std::vector<float> out = membrane_fill(w, h, 1, plane, mask.span());
  const std::vector<double> ref = dense_reference(w, h, plane, mask.span());
  for (std::size_t i = 0; i < w * h; ++i) EXPECT_NEAR(out[i], ref[i], 2e-3) << i;
}

TEST(Poisson, SorSeesEarlierUpdatesWithinOneSweep) {
  // Known 1 | hole | hole | known 0, one sweep with omega 1: the first hole becomes (1 + 0) / 2, the
  // second the mean of that new value and 0.
  std::vector<float> plane{1.0f, 0.0f, 0.0f, 0.0f};
  const bool bits[] = {false, true, true, false};
  // Omega 1 replaces the old value entirely. Pixel 2 must read the fresh 0.5 to reach 0.25; a
  // sweep working from old values alone would leave it at 0.
  sor(4, 1, bits, plane, 1, 1.0f, raster::interrupt::never);
  EXPECT_FLOAT_EQ(plane[1], 0.5f);
  EXPECT_FLOAT_EQ(plane[2], 0.25f);
}

TEST(Poisson, CancelledBeforeAnyWorkAndAfterward) {
  const std::vector<float> pixels = field(70, 70, 3);
  const Mask mask = disc(70, 70, 35.0, 35.0, 20.0);
  EXPECT_FALSE(membrane_fill_with(70, 70, 3, pixels, mask.span(), [] { return true; }));
  // The counter is atomic so that the callback may be polled from several threads. fetch_add
  // returns the old count, so six polls answer false and the seventh is the first to answer true;
  // the solve must poll at least that often for the test to hold.
  std::atomic<int> calls{0};
  // Answers true only after the solve has started: the result is still dropped.
  auto late = [&] { return calls.fetch_add(1) > 5; };
  EXPECT_FALSE(membrane_fill_with(70, 70, 3, pixels, mask.span(), late));
}

TEST(Poisson, TheSamePixelsForAnyThreadCount) {
  const std::size_t w = 96, h = 80, channels = 4;
  const std::vector<float> pixels = field(w, h, channels);
  const Mask mask = disc(w, h, 40.0, 44.0, 27.0);
  std::vector<std::vector<float>> results;
  for (std::size_t threads : {1, 2, 16}) {
    base::WorkerLimit limit(threads);
    results.push_back(membrane_fill(w, h, channels, pixels, mask.span()));
    results.push_back(seamless_clone(w, h, channels, pixels,
                                     std::vector<float>(pixels.rbegin(), pixels.rend()), mask.span()));
  }
  // Fills sit at even indices and clones at odd ones, so k % 2 picks the result of the one-thread
  // run. The comparison is exact, which means that the order of floating-point operations
  // affecting a pixel must not depend on how work is divided.
  for (std::size_t k = 2; k < results.size(); ++k) EXPECT_EQ(results[k], results[k % 2]);
}

}  // namespace
}  // namespace ostrel::algo::poisson
