/*
 * Computes the straight-line distance from each pixel to the nearest non-zero mask pixel in two
 * passes. The column pass stores vertical distances in a shared buffer, and the row pass combines
 * those of one row into the final distances. A row reads values from all column strips, so the
 * column pass must be finished before the row pass starts.
 */
#include "ostrel/base/big_buffer.hpp"
#include "ostrel/algo/selection/distance.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::selection::distance {
namespace {

// Cannot collide with a real distance, because edt rejects heights of 2^32 and more.
constexpr std::uint32_t NONE = 0xffffffffu;
constexpr std::size_t BAND = 32;
// Columns swept together by one task of the column pass; each row of the strip is one contiguous run.
constexpr std::size_t STRIP = 512;
// Smaller pictures run both passes on the calling thread.
constexpr std::uint64_t PARALLEL_PIXELS = 65536;

// Vertical distances to the nearest set pixel of the same column, for columns x0 … x1 − 1. The
// buffer is kept row by row (not column by column) so that both sweeps walk memory in order.
void column_pass(std::span<const std::uint8_t> mask, std::size_t w, std::size_t h, std::size_t x0, std::size_t x1,
                 std::uint32_t* g) {
  const std::size_t n = x1 - x0;
  std::vector<std::uint32_t> last(n, NONE);
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* row = mask.data() + y * w + x0;
    std::uint32_t* out = g + y * w + x0;
    const auto fy = static_cast<std::uint32_t>(y);
    for (std::size_t k = 0; k < n; ++k) {
      if (row[k]) last[k] = fy;
      // The downward sweep sees only set pixels at or above. With rows 1 and 4 of 5 set it leaves
      // NONE, 0, 1, 2, 0, and the upward sweep turns that into 1, 0, 1, 1, 0.
      out[k] = last[k] == NONE ? NONE : fy - last[k];
    }
  }
  std::fill(last.begin(), last.end(), NONE);
  for (std::size_t y = h; y-- > 0;) {
    std::uint32_t* out = g + y * w + x0;
    const auto fy = static_cast<std::uint32_t>(y);
    for (std::size_t k = 0; k < n; ++k) {
      // After the first sweep a zero marks exactly the set pixels, so the mask need not be read
      // again.
      if (out[k] == 0) last[k] = fy;
      if (last[k] != NONE) out[k] = std::min(out[k], last[k] - fy);
    }
  }
}

// Both vectors must hold at least w entries before row_pass runs. Old contents do no harm, since
// only the first k entries are read.
struct RowScratch {
  std::vector<std::uint32_t> v;  // positions of the kept parabolas
  std::vector<double> z;         // boundaries between them
};

// Lower envelope of the parabolas x ↦ (x − q)² + g(q)² and its minimum at every x.
void row_pass(const std::uint32_t* g, std::size_t w, float* out, RowScratch& s) {
  std::size_t k = 0;  // kept parabolas
  for (std::size_t q = 0; q < w; ++q) {
    // A column without a set pixel contributes no parabola.
    if (g[q] == NONE) continue;
    const double gq = static_cast<double>(g[q]);
    while (true) {
      if (k == 0) {
        s.v[0] = static_cast<std::uint32_t>(q);
        // No crossing can lie at or before minus infinity, so the first parabola is never popped.
        s.z[0] = -std::numeric_limits<double>::infinity();
        k = 1;
        break;
      }
      const std::uint32_t v = s.v[k - 1];
      const double gv = static_cast<double>(g[v]);
      // The x where both parabolas are equal. For v = 0 with height 0 and q = 4 with height 2 it
      // is 2 + 4/8 = 2.5, where both give 6.25. The divisor is not zero because q is greater than
      // v.
      const double sx = (static_cast<double>(q) + static_cast<double>(v)) * 0.5 +
                        (gq * gq - gv * gv) / (2.0 * (static_cast<double>(q) - static_cast<double>(v)));
      // The new parabola takes over before the last one begins, so the last one is nowhere lowest.
      // It is dropped and the one beneath is tried.
      if (sx <= s.z[k - 1]) {
        --k;
        continue;
      }
      s.v[k] = static_cast<std::uint32_t>(q);
      s.z[k] = sx;
      ++k;
      break;
    }
  }
  if (k == 0) {
    std::fill_n(out, w, FAR);
    return;
  }
  // Boundaries rise from left to right, so j only moves forward and the row takes linear time.
  std::size_t j = 0;
  for (std::size_t x = 0; x < w; ++x) {
    while (j + 1 < k && s.z[j + 1] < static_cast<double>(x)) ++j;
    const double dx = static_cast<double>(x) - static_cast<double>(s.v[j]);
    const double gv = static_cast<double>(g[s.v[j]]);
    out[x] = static_cast<float>(std::sqrt(dx * dx + gv * gv));
  }
}

}  // namespace

// Returns an empty vector for zero or oversized dimensions and for a mask whose size is not w * h.
// A mask without set pixels gives FAR everywhere.
std::vector<float> edt(std::span<const std::uint8_t> mask, std::uint64_t w, std::uint64_t h) {
  std::uint64_t n = 0;
  if (__builtin_mul_overflow(w, h, &n) || n == 0 || n >= (std::uint64_t{1} << 61) || w >= (std::uint64_t{1} << 32) ||
      h >= (std::uint64_t{1} << 32) || mask.size() != n)
    return {};
  const bool any = std::ranges::any_of(mask, [](std::uint8_t b) { return b != 0; });
  if (!any) {
    auto far = base::mapped_vector<float>(n);
    std::fill(far.begin(), far.end(), FAR);
    return far;
  }
  // With everything set the distances are all 0, which relies on the new buffer being zero-filled.
  if (std::ranges::all_of(mask, [](std::uint8_t b) { return b != 0; })) return base::mapped_vector<float>(n);
  const std::size_t W = static_cast<std::size_t>(w), H = static_cast<std::size_t>(h);
  const bool parallel = n >= PARALLEL_PIXELS;
  auto g = base::mapped_vector<std::uint32_t>(n);
  // Rounds up so that a partial strip is covered: width 1000 gives columns 0 to 511 and 512 to
  // 999.
  const std::size_t strips = (W + STRIP - 1) / STRIP;
  auto columns = [&](std::size_t i) { column_pass(mask, W, H, i * STRIP, std::min(W, (i + 1) * STRIP), g.data()); };
  auto out = base::mapped_vector<float>(n);
  const std::size_t bands = (H + BAND - 1) / BAND;
  auto rows = [&](std::size_t b) {
    // Kept per thread, so its storage is reused between rows and tasks.
    thread_local RowScratch s;
    s.v.resize(W);
    s.z.resize(W);
    for (std::size_t y = b * BAND; y < std::min(H, (b + 1) * BAND); ++y) row_pass(g.data() + y * W, W, out.data() + y * W, s);
  };
  if (parallel) {
    base::parallel_for(strips, columns);
    base::parallel_for(bands, rows);
  } else {
    for (std::size_t i = 0; i < strips; ++i) columns(i);
    for (std::size_t b = 0; b < bands; ++b) rows(b);
  }
  return out;
}

}  // namespace ostrel::algo::selection::distance
