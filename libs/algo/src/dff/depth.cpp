/*
 * Estimates depth from a focus stack: for each pixel, the fractional index of the plane where it
 * looks sharpest, plus a confidence. Planes are measured for local contrast, averaged into blocks,
 * optionally smoothed along the guide and pushed in order into a PeakTracker, so the stack order
 * defines the depth scale. The tracked depth then passes through a median, an optional
 * confidence-weighted smoothing solve and a last guided filter that also restores full size.
 * Images are row-major buffers, and the parallel loops write separate rows.
 */
#include <algorithm>
#include <cmath>

#include "edge_index.hpp"
#include "ostrel/algo/dff.hpp"
#include "ostrel/algo/photo_util/photo_math.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::dff {
namespace {

struct Tap {
  std::size_t a, b;
  float f;
};
// Maps target pixel centres onto the source grid. With s = 0.25, target 5 lands at 0.25 * 5.5 -
// 0.5 = 0.875, giving a = 0, b = 1, f = 0.875. Clamping repeats the border samples, and source
// must not be 0 because source - 1 would wrap.
std::vector<Tap> taps(std::size_t source, std::size_t target, float s) {
  std::vector<Tap> t(target);
  for (std::size_t i = 0; i < target; ++i) {
    const float v = std::clamp(s * (static_cast<float>(i) + 0.5f) - 0.5f, 0.0f, static_cast<float>(source - 1));
    const auto a = static_cast<std::size_t>(std::floor(v));
    t[i] = {a, std::min(a + 1, source - 1), v - static_cast<float>(a)};
  }
  return t;
}

}  // namespace

// Absolute difference between the mean of a small disc and the mean of the ring around it. The two
// weight sets sum to +1 and -1, so a flat area gives about 0 whatever its brightness.
std::vector<float> focus_measure(std::span<const float> image, std::size_t w, std::size_t h, std::size_t inner,
                                 std::size_t outer) {
  // The ring needs a radius above the disc's, or it would be empty and the kernel would respond to
  // plain brightness. With inner 1 and outer 2 the disc has 5 offsets and the ring 8, weighted 1/5
  // and -1/8.
  const auto ro = static_cast<std::ptrdiff_t>(std::max(outer, inner + 1));
  const auto ri = static_cast<std::ptrdiff_t>(inner);
  struct Offset {
    std::ptrdiff_t dy, dx;
  };
  std::vector<Offset> disc, ring;
  for (std::ptrdiff_t dy = -ro; dy <= ro; ++dy) {
    for (std::ptrdiff_t dx = -ro; dx <= ro; ++dx) {
      const std::ptrdiff_t d2 = dy * dy + dx * dx;
      if (d2 <= ri * ri) {
        disc.push_back({dy, dx});
      } else if (d2 <= ro * ro) {
        ring.push_back({dy, dx});
      }
    }
  }
  struct Tap2 {
    Offset o;
    float weight;
  };
  std::vector<Tap2> kernel;
  for (const Offset& o : disc) kernel.push_back({o, 1.0f / static_cast<float>(std::max<std::size_t>(disc.size(), 1))});
  for (const Offset& o : ring) kernel.push_back({o, -1.0f / static_cast<float>(std::max<std::size_t>(ring.size(), 1))});
  std::vector<float> out(w * h);
  base::parallel_for(h, [&](std::size_t y) {
    for (std::size_t x = 0; x < w; ++x) {
      float s = 0;
      for (const Tap2& t : kernel) {
        const std::size_t yy = edge_index(static_cast<std::ptrdiff_t>(y) + t.o.dy, h);
        const std::size_t xx = edge_index(static_cast<std::ptrdiff_t>(x) + t.o.dx, w);
        s += t.weight * image[yy * w + xx];
      }
      out[y * w + x] = std::fabs(s);
    }
  });
  return out;
}

Blocks block_mean(std::span<const float> src, std::size_t w, std::size_t h, std::size_t b) {
  if (b <= 1) return {{src.begin(), src.end()}, w, h};
  // Rounds up so that leftover pixels get a block of their own: w = 10 and b = 4 give 3 blocks,
  // the last one 2 pixels wide.
  Blocks out{{}, (w + b - 1) / b, (h + b - 1) / b};
  out.values.resize(out.width * out.height);
  base::parallel_for(out.height, [&](std::size_t Y) {
    for (std::size_t X = 0; X < out.width; ++X) {
      float s = 0;
      const std::size_t y1 = std::min(h, Y * b + b), x1 = std::min(w, X * b + b);
      for (std::size_t y = Y * b; y < y1; ++y) {
        for (std::size_t x = X * b; x < x1; ++x) s += src[y * w + x];
      }
      // Divides by the pixels really covered, not b * b, so clipped border blocks are not
      // darkened.
      out.values[Y * out.width + X] = s / static_cast<float>((y1 - Y * b) * (x1 - X * b));
    }
  });
  return out;
}

std::vector<float> median3(std::span<const float> src, std::size_t w, std::size_t h) {
  std::vector<float> out(w * h);
  base::parallel_for(h, [&](std::size_t y) {
    float nine[9];
    for (std::size_t x = 0; x < w; ++x) {
      int k = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          nine[k++] = src[edge_index(static_cast<std::ptrdiff_t>(y) + dy, h) * w + edge_index(static_cast<std::ptrdiff_t>(x) + dx, w)];
        }
      }
      // Only rank 4 of the nine values is needed, so a partial sort is enough.
      std::nth_element(nine, nine + 4, nine + 9, [](float a, float b) { return photo_util::total_less(a, b); });
      out[y * w + x] = nine[4];
    }
  });
  return out;
}

// Enlarges by factor with pixel centres aligned, which matches the block layout of block_mean when
// factor is its block size. The destination size is passed separately because the last block may
// be partial.
std::vector<float> upsample_bilinear(std::span<const float> src, std::size_t sw, std::size_t sh, std::size_t dw,
                                     std::size_t dh, std::size_t factor) {
  std::vector<float> out(dw * dh, 0.0f);
  if (sw == 0 || sh == 0) return out;
  const float s = 1.0f / static_cast<float>(std::max<std::size_t>(factor, 1));
  // Column and row taps do not depend on each other, so they are computed once and shared by all
  // rows.
  const std::vector<Tap> cols = taps(sw, dw, s), rows = taps(sh, dh, s);
  base::parallel_for(dh, [&](std::size_t y) {
    const Tap& ty = rows[y];
    const float* r0 = src.data() + ty.a * sw;
    const float* r1 = src.data() + ty.b * sw;
    for (std::size_t x = 0; x < dw; ++x) {
      const Tap& tx = cols[x];
      const float top = r0[tx.a] + tx.f * (r0[tx.b] - r0[tx.a]);
      const float bottom = r1[tx.a] + tx.f * (r1[tx.b] - r1[tx.a]);
      out[y * dw + x] = top + ty.f * (bottom - top);
    }
  });
  return out;
}

DffResult depth_from_focus(std::span<const std::vector<float>> stack, std::span<const float> guide, std::size_t w,
                           std::size_t h, const DffParams& params) {
  const std::size_t n = w * h;
  bool consistent = guide.size() == n && w != 0 && h != 0 && !stack.empty();
  for (const std::vector<float>& plane : stack) consistent = consistent && plane.size() == n;
  // Mismatched sizes or an empty stack yield zero maps of the requested size. Later code relies on
  // this exit: the percentile pick needs at least one pixel and the final clamp at least one
  // plane.
  if (!consistent) return {std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f), w, h};
  // The exponent is capped at 8, so a block is at most 256 pixels wide.
  const std::size_t block = std::size_t{1} << std::min<std::size_t>(params.downscale_log2, 8);
  Blocks g = block_mean(guide, w, h, block);
  const std::size_t ww = g.width, wh = g.height;
  // The guide statistics are computed once here and reused for every plane.
  const GuidedFilter focus_filter(g.values, ww, wh, params.filter_radius, params.filter_eps);
  PeakTracker tracker(ww * wh);
  for (const std::vector<float>& plane : stack) {
    const std::vector<float> m = focus_measure(plane, w, h, params.focus_inner_radius, params.focus_outer_radius);
    Blocks reduced = block_mean(m, w, h, block);
    if (params.filter_radius != 0) {
      reduced.values = focus_filter.filter(reduced.values);
      // The guided filter's linear model can undershoot zero, while the tracker uses negative
      // neighbours to mean that none exists. The comparison also turns NaN into 0.
      for (float& v : reduced.values) v = v > 0 ? v : 0.0f;
    }
    tracker.push(reduced.values);
  }
  auto [depth, confidence] = std::move(tracker).finish(params.noise_margin);
  // Removes isolated wrong peaks before the solve can spread them to their neighbours.
  depth = median3(depth, ww, wh);

  std::vector<float> picks;
  // Every seventh confidence is enough to estimate the 90th percentile; 20 picks select sorted
  // index 18.
  for (std::size_t i = 0; i < confidence.size(); i += 7) picks.push_back(confidence[i]);
  const std::size_t k = picks.size();
  const auto at = picks.begin() + static_cast<std::ptrdiff_t>(std::min(k - 1, 9 * k / 10));
  std::nth_element(picks.begin(), at, picks.end(), [](float a, float b) { return photo_util::total_less(a, b); });
  // Scales that percentile to 1 and caps the values above it, so the data weights are comparable
  // between stacks. A near-zero percentile leaves the values alone instead of amplifying noise.
  if (const float q = *at; q > 1e-6f) {
    for (float& c : confidence) c = std::min(c / q, 1.0f);
  }

  std::vector<float> x = depth;
  if (params.lambda > 0) {
    // Negative, so that edge weights decay as the guide difference grows; the lower bound on
    // edge_sigma prevents division by zero.
    const float kk = -1.0f / std::max(params.edge_sigma, 1e-6f);
    std::vector<float> wx(ww * wh, 0.0f), wy(ww * wh, 0.0f);
    edge_weights(g.values, ww, wh, kk, wx, wy);
    // The levels must be built before wx and wy are moved into the solver.
    std::vector<MgLevel> levels = build_levels(wx, wy, ww, wh, params.lambda);
    WlsSolver solver(std::move(wx), std::move(wy), std::move(levels), ww, wh, params.lambda);
    solver.set_weights(confidence);
    x = solver.solve(depth).first;
    // A second solve trusts outliers less. With a tolerance of 0.5, a pixel whose depth moved by 2
    // in the first solve keeps 0.25 of its confidence, while one that moved by less than 0.5 keeps
    // it all. The original depth is solved again, not the smoothed one.
    if (params.robust_tolerance > 0) {
      std::vector<float> m(std::min(confidence.size(), std::min(depth.size(), x.size())));
      for (std::size_t i = 0; i < m.size(); ++i)
        m[i] = confidence[i] * std::min(params.robust_tolerance / std::max(std::fabs(depth[i] - x[i]), 1e-6f), 1.0f);
      solver.set_weights(m);
      x = solver.solve(depth).first;
    }
  }
  const GuidedFilter final_filter(g.values, ww, wh, 2, 0.01f);
  DffResult out{{}, {}, w, h};
  if (params.downscale_log2 != 0) {
    // Enlarges the filter's coefficients rather than the depth itself. Applying them to the
    // full-size guide brings back edges finer than a block.
    auto [a, b] = final_filter.coeffs(x);
    const std::vector<float> au = upsample_bilinear(a, ww, wh, w, h, block);
    const std::vector<float> bu = upsample_bilinear(b, ww, wh, w, h, block);
    out.depth.resize(n);
    for (std::size_t i = 0; i < n; ++i) out.depth[i] = bu[i] + au[i] * guide[i];
    out.confidence = upsample_bilinear(confidence, ww, wh, w, h, block);
  } else {
    out.depth = final_filter.filter(x);
    out.confidence = std::move(confidence);
  }
  const float top = static_cast<float>(stack.size() - 1);
  // Smoothing and the linear model can overshoot, so depth is held to valid plane indices, 0 to
  // stack.size() - 1.
  for (float& d : out.depth) d = d < 0 ? 0.0f : (d > top ? top : d);
  return out;
}

}  // namespace ostrel::algo::dff
