/*
 * Reshapes a w × h float mask: softening it, outlining its edge, growing, shrinking or smoothing
 * it. Feather and smooth are separable filters that blur along rows, then down columns in strips,
 * restricted to the nonzero bounds plus a margin, before the strips are assembled into a full-size
 * mask. Border and expand threshold the mask at 0.5 and turn distances into a ramp, and contract
 * is expand applied to the complement.
 */
#include "ostrel/base/big_buffer.hpp"
#include "ostrel/algo/selection/modify.hpp"

#include <algorithm>
#include <cmath>

#include "ostrel/algo/photo_util/par_rows.hpp"
#include "ostrel/algo/selection/distance.hpp"
#include "ostrel/algo/selection_blur/blur.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::selection {
namespace {

using selection_blur::Bounds;
using selection_blur::WorkRegion;

constexpr std::size_t GRAIN = 1 << 16;

// w × h when it matches the mask's length, else 0.
std::uint64_t matching_size(std::span<const float> mask, std::uint64_t w, std::uint64_t h) {
  // 0 tells the caller that the mask cannot be read as a grid: the product overflowed, disagrees
  // with the length, or is itself 0.
  std::uint64_t n = 0;
  if (__builtin_mul_overflow(w, h, &n) || n != mask.size()) return 0;
  return n;
}

// 1 where the value is at least 0.5, else 0.
std::vector<std::uint8_t> binary(std::span<const float> mask) {
  auto out = base::mapped_vector<std::uint8_t>(mask.size());
  base::parallel_for_ranges(mask.size(), GRAIN, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) out[i] = mask[i] >= 0.5f ? 1 : 0;
  });
  return out;
}

// Clamped to 0..1; NaN passes through.
float clamp01(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

}  // namespace

// NaN and negative radii count as 0 and positive infinity as 100000. A radius under 0.1,
// mismatched dimensions or a mask without nonzero samples returns the input unchanged.
std::vector<float> feather(std::span<const float> mask, std::uint64_t w, std::uint64_t h, float radius) {
  const float s = std::isnan(radius) ? 0.0f : std::isinf(radius) ? (radius > 0 ? 100000.0f : 0.0f) : std::max(radius, 0.0f);
  std::vector<float> copy(mask.begin(), mask.end());
  if (matching_size(mask, w, h) == 0 || s < 0.1f) return copy;
  const std::optional<Bounds> b = selection_blur::nonzero_bounds(mask, w, h);
  if (!b) return copy;
  const float sigma = std::min(s, 100000.0f);
  // The kernel reaches three sigma each way, rounded up, so sigma 2.5 gives 8 samples per side;
  // the work region is widened by the same amount.
  const auto D = static_cast<std::uint64_t>(std::ceil(3.0f * sigma));
  const WorkRegion region = WorkRegion::around(*b, D, w, h);
  const std::size_t L = region.width(), N = region.height();
  const auto k_row = selection_blur::Kernel::make(D, L, sigma);
  const auto k_col = selection_blur::Kernel::make(D, N, sigma);
  // Only rows inside the nonzero bounds are blurred and stored. For the others the column pass
  // gets a null line, as they hold nothing but zeros.
  auto rows = base::mapped_vector<float>(static_cast<std::size_t>(b->y1 - b->y0) * L);
  photo_util::par_rows(std::span(rows), L, [&](std::size_t ry, std::span<float> out) {
    thread_local std::vector<std::uint32_t> run_end;
    k_row.apply_line(mask.data() + (b->y0 + ry) * w + region.x0, L, out.data(), run_end);
  });
  const auto strips = selection_blur::strips(L, [&](std::size_t i) {
    const std::size_t x = i * selection_blur::STRIP;
    const std::size_t sw = std::min(selection_blur::STRIP, L - x);
    std::vector<float> out(N * sw);
    k_col.apply_strip(
        [&](std::size_t j) -> const float* {
          const std::uint64_t y = region.y0 + j;
          return y >= b->y0 && y < b->y1 ? rows.data() + (y - b->y0) * L + x : nullptr;
        },
        N, sw, out.data());
    return out;
  });
  return selection_blur::assemble(strips, region, w, h, selection_blur::Map::Flush);
}

// The ramp falls off on both sides of the edge. A distance of 1 gives 1, and with width 4 a
// distance of 3 gives 0.5 and one of 5 gives 0. A width that is NaN or not above 0, or a distance
// field of another length, returns the untouched output.
std::vector<float> border(std::span<const float> mask, std::uint64_t w, std::uint64_t h, float width) {
  std::vector<std::uint8_t> selected = binary(mask);
  const std::vector<float> d_out = distance::edt(selected, w, h);
  // Flipping the marks makes the second transform measure from the other side of the edge;
  // selected pixels read that one and unselected pixels the first.
  for (std::uint8_t& v : selected) v = 1 - v;
  const std::vector<float> d_in = distance::edt(selected, w, h);
  auto out = base::mapped_vector<float>(mask.size());
  if (!(width > 0.0f) || d_out.size() != mask.size() || d_in.size() != mask.size()) return out;
  base::parallel_for_ranges(mask.size(), GRAIN, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const float d = mask[i] >= 0.5f ? d_in[i] : d_out[i];
      out[i] = clamp01(1.0f - (d - 1.0f) / width);
    }
  });
  return out;
}

// With radius 2 the reach is 3, so a distance of 2 still gives 1, 2.5 gives 0.5 and 3 gives 0.
// Taking the maximum with the mask means existing partial values are never lowered. The result is
// as long as the shorter of mask and distance field.
std::vector<float> expand(std::span<const float> mask, std::uint64_t w, std::uint64_t h, float radius) {
  const std::vector<float> d = distance::edt(binary(mask), w, h);
  const std::size_t n = std::min(mask.size(), d.size());
  auto out = base::mapped_vector<float>(n);
  const float reach = radius + 1.0f;
  base::parallel_for_ranges(n, GRAIN, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) out[i] = std::fmax(mask[i], clamp01(reach - d[i]));
  });
  return out;
}

// Shrinking the selection is growing what is unselected. A pixel at exactly 0.5 is 0.5 in the
// complement too, so here it counts as background, whereas expand treats it as selected.
std::vector<float> contract(std::span<const float> mask, std::uint64_t w, std::uint64_t h, float radius) {
  std::vector<float> complement(mask.size());
  base::parallel_for_ranges(mask.size(), GRAIN, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) complement[i] = 1.0f - mask[i];
  });
  std::vector<float> e = expand(complement, w, h, radius);
  // Releases the buffer, which is no longer needed, before the last pass.
  complement = {};
  base::parallel_for_ranges(e.size(), GRAIN, [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) e[i] = 1.0f - e[i];
  });
  return e;
}

// Box average of 2r + 1 samples each way, with the radius rounded to a whole number (2.5 becomes
// 3). With mismatched dimensions there is no grid to average over, so the mask is only
// thresholded.
std::vector<float> smooth(std::span<const float> mask, std::uint64_t w, std::uint64_t h, float radius) {
  constexpr std::uint64_t CAP = 16777216;
  std::uint64_t r = 0;
  if (std::isinf(radius)) {
    r = radius > 0 ? CAP : 0;
  } else if (!std::isnan(radius)) {
    const float rounded = std::round(std::max(radius, 0.0f));
    // The comparison comes before the cast because converting a float too large for the integer
    // type is undefined.
    r = rounded >= static_cast<float>(CAP) ? CAP : static_cast<std::uint64_t>(rounded);
  }
  if (matching_size(mask, w, h) == 0) {
    std::vector<float> out(mask.size());
    for (std::size_t i = 0; i < mask.size(); ++i) out[i] = mask[i] >= 0.5f ? 1.0f : 0.0f;
    return out;
  }
  const std::optional<Bounds> b = selection_blur::nonzero_bounds(mask, w, h);
  if (!b) return std::vector<float>(mask.size(), 0.0f);
  const WorkRegion region = WorkRegion::around(*b, r + 1, w, h);
  const std::size_t L = region.width(), N = region.height();
  const double inv = 1.0 / static_cast<double>(2 * r + 1);
  const double dr = static_cast<double>(r);
  auto rows = base::mapped_vector<float>(static_cast<std::size_t>(b->y1 - b->y0) * L);
  photo_util::par_rows(std::span(rows), L, [&](std::size_t ry, std::span<float> out) {
    const float* f = mask.data() + (b->y0 + ry) * w + region.x0;
    if (r == 0) {
      std::copy_n(f, L, out.data());
      return;
    }
    const std::size_t reach = static_cast<std::size_t>(std::min<std::uint64_t>(r, L - 1));
    double s = dr * f[0];
    for (std::size_t i = 0; i <= reach; ++i) s += f[i];
    s += static_cast<double>(r - reach) * f[L - 1];
    for (std::size_t x = 0; x < L; ++x) {
      out[x] = static_cast<float>(inv * s);
      const std::size_t enter = static_cast<std::size_t>(std::min<std::uint64_t>(x + r + 1, L - 1));
      const std::size_t leave = x > r ? static_cast<std::size_t>(x - r) : 0;
      // Slides the window by one sample, so the cost per pixel does not depend on r. The sum is
      // kept in double to limit the rounding error that builds up along the line.
      s += static_cast<double>(f[enter]) - static_cast<double>(f[leave]);
    }
  });
  const auto strips = selection_blur::strips(L, [&](std::size_t i) {
    const std::size_t x = i * selection_blur::STRIP;
    const std::size_t sw = std::min(selection_blur::STRIP, L - x);
    std::vector<float> out(N * sw);
    auto line = [&](std::size_t j) -> const float* {
      const std::uint64_t y = region.y0 + j;
      return y >= b->y0 && y < b->y1 ? rows.data() + (y - b->y0) * L + x : nullptr;
    };
    // Holds one running sum per column of the strip, so the same sliding window moves down all its
    // columns at once.
    std::vector<double> s(sw, 0.0);
    auto add = [&](std::size_t j, double weight) {
      if (const float* in = line(j)) {
        for (std::size_t c = 0; c < sw; ++c) s[c] += weight * in[c];
      }
    };
    const std::size_t reach = static_cast<std::size_t>(std::min<std::uint64_t>(r, N - 1));
    add(0, dr);
    for (std::size_t j = 0; j <= reach; ++j) add(j, 1.0);
    add(N - 1, static_cast<double>(r - reach));
    for (std::size_t y = 0; y < N; ++y) {
      float* o = out.data() + y * sw;
      for (std::size_t c = 0; c < sw; ++c) o[c] = static_cast<float>(inv * s[c]);
      const std::size_t enter = static_cast<std::size_t>(std::min<std::uint64_t>(y + r + 1, N - 1));
      const std::size_t leave = y > r ? static_cast<std::size_t>(y - r) : 0;
      const float* in = line(enter);
      const float* out_row = line(leave);
      // A null line lies outside the nonzero bounds and counts as 0, whether it enters or leaves
      // the window.
      for (std::size_t c = 0; c < sw; ++c)
        s[c] += static_cast<double>(in ? in[c] : 0.0f) - static_cast<double>(out_row ? out_row[c] : 0.0f);
    }
    return out;
  });
  return selection_blur::assemble(strips, region, w, h, selection_blur::Map::Threshold);
}

}  // namespace ostrel::algo::selection
