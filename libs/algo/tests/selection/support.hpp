/*
 * Builds repeatable test data from an integer hash: discs and specks as bits, the same with
 * partial values around them, and a surface made from those. The data depends on the size and the
 * seed alone, so a failing case can be run again exactly. Two comparisons go with it, one between
 * results under different worker limits and one that accepts NaN against NaN.
 */
#pragma once
// Deterministic masks and images for the selection tests, and the one-thread / eight-thread check.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::test {

// Unsigned arithmetic wraps, so overflow is well defined here. The third argument separates the
// uses of one seed: blob_bits takes 1 to 4 and soft_mask takes 5.
inline std::uint32_t hash(std::uint32_t x, std::uint32_t y, std::uint32_t k = 0) {
  std::uint32_t h = x * 374761393u + y * 668265263u + k * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// Blobs: a few discs plus sparse specks, 0 or 1.
inline std::vector<std::uint8_t> blob_bits(std::size_t w, std::size_t h, std::uint32_t seed) {
  std::vector<std::uint8_t> m(w * h, 0);
  for (std::uint32_t d = 0; d < 4; ++d) {
    // The remainders need a width and height above zero.
    const double cx = hash(d, seed, 1) % w, cy = hash(d, seed, 2) % h;
    const double r = 1 + hash(d, seed, 3) % (1 + std::min(w, h) / 4);
    for (std::size_t y = 0; y < h; ++y) {
      for (std::size_t x = 0; x < w; ++x) {
        // cx and cy are doubles, so the subtraction is signed although x and y are not.
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) m[y * w + x] = 1;
      }
    }
  }
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (hash(static_cast<std::uint32_t>(i), seed, 4) % 97 == 0) m[i] = 1;
  }
  return m;
}

// Soft blobs: the bits with a ramp of partial values around them.
inline std::vector<float> soft_mask(std::size_t w, std::size_t h, std::uint32_t seed) {
  const auto bits = blob_bits(w, h, seed);
  std::vector<float> m(bits.size());
  for (std::size_t i = 0; i < m.size(); ++i) {
    m[i] = bits[i] ? 1.0f : static_cast<float>(hash(static_cast<std::uint32_t>(i), seed, 5) % 4 == 0 ? 0.3f : 0.0f);
  }
  return m;
}

inline raster::Surface selection_surface(const geom::Rect& rect, std::uint32_t seed) {
  const auto m = soft_mask(rect.width(), rect.height(), seed);
  return selection::mask_to_surface(m, rect);
}

// The same result with one worker and with eight.
template <class F>
void expect_same_for_thread_counts(F&& f) {
  // Each lambda runs at once and its limit lives until f has returned, so the two limits never
  // overlap.
  auto one = [&] {
    base::WorkerLimit limit(1);
    return f();
  }();
  auto eight = [&] {
    base::WorkerLimit limit(8);
    return f();
  }();
  EXPECT_TRUE(one == eight);
}

inline void expect_bitwise_equal(const std::vector<float>& a, const std::vector<float>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Despite the function's name, 0 and -0 count as equal here, and so do NaNs with different
    // bits.
    const bool same = (std::isnan(a[i]) && std::isnan(b[i])) || a[i] == b[i];
    ASSERT_TRUE(same) << "at " << i << ": " << a[i] << " vs " << b[i];
  }
}

}  // namespace ostrel::algo::test
