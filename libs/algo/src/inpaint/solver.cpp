// One level's patch distance, match costs and weighted voting.

#include <algorithm>
#include <cmath>
#include <limits>

#include "inpaint_impl.hpp"

namespace ostrel::algo::inpaint {

namespace {

// Measures how well a source patch explains a target patch and rebuilds the hole from the matched
// patches. prepare must run first, because dist, costs and vote read the full_ flags it sets.
// costs then scores the field and, with colour adaptation on, refreshes the target sums that later
// dist and vote calls use. vote turns the costs into weights and rewrites hole pixels, which makes
// those sums and costs stale until costs runs again. The source sums stay usable, since a valid
// source patch contains no hole pixel.
constexpr float INF = std::numeric_limits<float>::infinity();

}  // namespace

// Estimates the gain and bias that carry source values onto target values: the gain from the ratio
// of the spreads, the bias from the means, both clamped to the limits. n must not be 0; the
// callers leave out patches without counted pixels.
GainBias fit(const ColorLimits& limits, float n, float sum_t, float sum_t2, float sum_s,
             float sum_s2) noexcept {
  const float mt = sum_t / n, ms = sum_s / n;
  // Rounding can push a variance slightly below zero, which would make the square root below NaN.
  const float vt = std::max(sum_t2 / n - mt * mt, 0.0f);
  const float vs = std::max(sum_s2 / n - ms * ms, 0.0f);
  // A flat source says nothing about contrast, so its gain starts at 1 instead of dividing by
  // almost nothing.
  const float g0 = vs > 1e-10f ? std::sqrt(vt / vs) : 1.0f;
  float lo = limits.gain_min, hi = limits.gain_max;
  const float b = limits.bias_limit;
  // Two flat patches: a gain alone can bridge their means where the bias limit would not.
  if (std::max(vt, vs) < 4e-4f && ms > 1e-6f && std::fabs(mt - ms) <= b) {
    // Keeps only gains whose remaining bias fits the limit. With means 0.55 and 0.5, b = 0.1 and
    // gain limits 0.5 to 2, the range becomes 0.9 to 1.3: a g0 of 0.6 rises to 0.9 and the bias is
    // 0.1. Unnarrowed, the bias would need 0.25, be cut to 0.1 and miss the mean by 0.15.
    const float lo2 = std::max((mt - b) / ms, limits.gain_min);
    const float hi2 = std::min((mt + b) / ms, limits.gain_max);
    if (lo2 <= hi2) {
      lo = lo2;
      hi = hi2;
    }
  }
  const float gain = std::clamp(g0, lo, hi);
  const float bias = std::clamp(mt - gain * ms, -b, b);
  return GainBias{gain, bias};
}

// Writes pairs of sum and sum of squares per channel, so out needs room for 2 * min(m, channels)
// floats. The block is not clipped and must lie wholly inside the image.
void patch_moments(std::span<const float> pixels, std::size_t width, std::size_t channels, std::size_t m,
                   std::size_t side, std::size_t left, std::size_t top, float* out) {
  const std::size_t n = std::min(m, channels);
  std::fill(out, out + 2 * n, 0.0f);
  for (std::size_t y = top; y < top + side; ++y) {
    const float* row = pixels.data() + (y * width + left) * channels;
    for (std::size_t x = 0; x < side; ++x, row += channels) {
      for (std::size_t k = 0; k < n; ++k) {
        out[2 * k] += row[k];
        out[2 * k + 1] += row[k] * row[k];
      }
    }
  }
}

void Solver::prepare(bool large, std::uint64_t targets, std::uint64_t sources) {
  const std::size_t ww = work.width(), wh = work.height();
  const std::size_t side = 2 * static_cast<std::size_t>(p) + 1;
  const auto up = static_cast<std::size_t>(p);
  // Flags work pixels whose whole patch is inside the image and free of no-data. dist, costs and
  // vote take the fast path without bounds checks on this flag alone.
  full_.assign(ww * wh, 0);
  for_rows(wh, ww * wh >= 256, [&](std::size_t r) {
    const std::size_t y = work.y0 + r;
    for (std::size_t i = 0; i < ww; ++i) {
      const std::size_t x = work.x0 + i;
      // Comes before any subtraction of up, which would wrap around for unsigned coordinates near
      // the top or left edge.
      if (x < up || x + up >= w || y < up || y + up >= h) continue;
      bool full = true;
      for (std::size_t yy = y - up; yy < y - up + side && full; ++yy) {
        const std::uint8_t* row = codes.data() + yy * w + (x - up);
        for (std::size_t k = 0; k < side; ++k) {
          if (row[k] == NO_DATA) {
            full = false;
            break;
          }
        }
      }
      full_[r * ww + i] = full;
    }
  });
  if (!adapting()) return;
  const std::size_t m = stat_channels();
  // Only allocated here; costs fills it, because the target patches change with every vote.
  target_moments_.assign(ww * wh * m * 2, 0.0f);
  source_moments_.clear();
  std::uint64_t weighed = 0;
  if (__builtin_mul_overflow(targets, large ? std::uint64_t{4} : std::uint64_t{64}, &weighed))
    weighed = std::numeric_limits<std::uint64_t>::max();
  // The source table is built only for levels of at most 1048576 pixels and when enough targets
  // will use it. With 1000 targets and 5000 sources a large level weighs 4000 and skips it;
  // otherwise 64000 is enough. An empty table makes moments_full sum the source patch on each
  // call.
  if (w * h > 1048576 || weighed < sources) return;
  source_moments_.assign(w * h * m * 2, 0.0f);
  for_rows(h, w * h >= 256, [&](std::size_t y) {
    if (cancel()) return;
    for (std::size_t x = 0; x < w; ++x) {
      if (!valid[y * w + x]) continue;
      patch_moments(pixels, w, c, m, side, x - up, y - up, source_moments_.data() + (y * w + x) * m * 2);
    }
  });
}

// Slow path for targets near the border or no-data: sums run over the target pixels that exist,
// and the source is read at the same offsets. Returns the number of pixels counted, possibly 0.
std::size_t Solver::moments(std::size_t tx, std::size_t ty, std::size_t sx, std::size_t sy, Stat* out,
                            std::size_t m) const {
  std::fill(out, out + m, Stat{});
  std::size_t count = 0;
  const auto sp = static_cast<std::ptrdiff_t>(p);
  for (std::ptrdiff_t dy = -sp; dy <= sp; ++dy) {
    const std::ptrdiff_t y = static_cast<std::ptrdiff_t>(ty) + dy;
    if (y < 0 || y >= static_cast<std::ptrdiff_t>(h)) continue;
    for (std::ptrdiff_t dx = -sp; dx <= sp; ++dx) {
      const std::ptrdiff_t x = static_cast<std::ptrdiff_t>(tx) + dx;
      if (x < 0 || x >= static_cast<std::ptrdiff_t>(w)) continue;
      const std::size_t ti = static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x);
      if (codes[ti] == NO_DATA) continue;
      ++count;
      const float* t = pixels.data() + ti * c;
      const float* s = pixels.data() + ((sy + dy) * w + (sx + dx)) * c;
      for (std::size_t k = 0; k < m; ++k) {
        out[k].st += t[k];
        out[k].st2 += t[k] * t[k];
        out[k].ss += s[k];
        out[k].ss2 += s[k] * s[k];
        out[k].sts += t[k] * s[k];
      }
    }
  }
  for (std::size_t k = 0; k < m; ++k) out[k].n = static_cast<float>(count);
  return count;
}

// Needs full_[ti] and target sums from the last costs call. Only the cross sums depend on the
// pairing, so they alone are always computed here.
void Solver::moments_full(std::size_t ti, std::size_t tx, std::size_t ty, std::size_t sx, std::size_t sy,
                          Stat* out, std::size_t m) const {
  const std::size_t side = 2 * static_cast<std::size_t>(p) + 1;
  const auto up = static_cast<std::size_t>(p);
  const float* tm = target_moments_.data() + ti * m * 2;
  // Room for two values for each of the at most 8 channels that stat_channels allows.
  float sm[16];
  if (!source_moments_.empty()) {
    std::copy_n(source_moments_.data() + (sy * w + sx) * m * 2, m * 2, sm);
  } else {
    patch_moments(pixels, w, c, m, side, sx - up, sy - up, sm);
  }
  for (std::size_t k = 0; k < m; ++k) {
    out[k] = Stat{static_cast<float>(side * side), tm[2 * k], tm[2 * k + 1], sm[2 * k], sm[2 * k + 1], 0.0f};
  }
  for (std::size_t dy = 0; dy < side; ++dy) {
    const float* t = pixels.data() + ((ty - up + dy) * w + (tx - up)) * c;
    const float* s = pixels.data() + ((sy - up + dy) * w + (sx - up)) * c;
    for (std::size_t dx = 0; dx < side; ++dx, t += c, s += c) {
      for (std::size_t k = 0; k < m; ++k) out[k].sts += t[k] * s[k];
    }
  }
}

// Mean squared difference per counted channel value, or INF when no pixel counts or the sum shows
// that bound is exceeded. The source must be a valid centre. With adaptation on, bound is not used
// and the result is always complete.
float Solver::dist(std::size_t tx, std::size_t ty, std::size_t ti, std::size_t sx, std::size_t sy,
                   float bound) const {
  const std::size_t side = 2 * static_cast<std::size_t>(p) + 1;
  const auto up = static_cast<std::size_t>(p);
  if (!adapting()) {
    const float norm = static_cast<float>(side * side * c);
    // Compares raw sums, avoiding a division per pixel. An infinite bound never stops the loop.
    const float limit = bound * norm;
    float d = 0.0f;
    if (full_[ti]) {
      for (std::size_t dy = 0; dy < side; ++dy) {
        const float* t = pixels.data() + ((ty - up + dy) * w + (tx - up)) * c;
        const float* s = pixels.data() + ((sy - up + dy) * w + (sx - up)) * c;
        for (std::size_t dx = 0; dx < side; ++dx, t += c, s += c) {
          for (std::size_t k = 0; k < c; ++k) {
            const float e = t[k] - s[k];
            d += e * e;
          }
          if (limit < d) return INF;
        }
      }
      return d / norm;
    }
    std::size_t counted = 0;
    const auto sp = static_cast<std::ptrdiff_t>(p);
    for (std::ptrdiff_t dy = -sp; dy <= sp; ++dy) {
      const std::ptrdiff_t y = static_cast<std::ptrdiff_t>(ty) + dy;
      if (y < 0 || y >= static_cast<std::ptrdiff_t>(h)) continue;
      for (std::ptrdiff_t dx = -sp; dx <= sp; ++dx) {
        const std::ptrdiff_t x = static_cast<std::ptrdiff_t>(tx) + dx;
        if (x < 0 || x >= static_cast<std::ptrdiff_t>(w)) continue;
        const std::size_t at = static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x);
        if (codes[at] == NO_DATA) continue;
        const float* t = pixels.data() + at * c;
        const float* s = pixels.data() + ((sy + dy) * w + (sx + dx)) * c;
        for (std::size_t k = 0; k < c; ++k) {
          const float e = t[k] - s[k];
          d += e * e;
        }
        counted += c;
      }
      // limit assumes a full patch, which is still correct for a partial one: fewer counted values
      // only raise the mean. For p = 1, c = 3 and bound 0.02 the limit is 0.54; over 12 counted
      // values that sum already means 0.045.
      if (limit < d) return INF;
    }
    return counted == 0 ? INF : d / static_cast<float>(counted);
  }
  const std::size_t m = stat_channels();
  Stat st[8];
  float n = 0.0f;
  if (full_[ti]) {
    moments_full(ti, tx, ty, sx, sy, st, m);
    n = static_cast<float>(side * side);
  } else {
    const std::size_t count = moments(tx, ty, sx, sy, st, m);
    if (count == 0) return INF;
    n = static_cast<float>(count);
  }
  float d = 0.0f;
  for (std::size_t k = 0; k < m; ++k) {
    const Stat& s = st[k];
    const GainBias gb = fit(limits, n, s.st, s.st2, s.ss, s.ss2);
    const float g = gb.gain, o = gb.bias;
    // Expands the sum of (t - g * s - o)² into the collected sums, so the pixels need no second
    // visit once gain and bias are known.
    d += s.st2 + g * g * s.ss2 + n * o * o - 2.0f * g * s.sts - 2.0f * o * s.st + 2.0f * g * o * s.ss;
  }
  // The expanded terms nearly cancel for a good match, and rounding can leave a tiny negative sum.
  d = std::max(0.0f, d);
  return d / (n * static_cast<float>(m));
}

// Rescores every target from scratch; entries of other pixels are left as they were. Call it after
// pixels or field changed outside patchmatch and before costs are used again.
bool Solver::costs(std::span<const Match> field, std::span<float> cost) {
  if (cancel()) return true;
  const std::size_t ww = work.width(), wh = work.height();
  if (ww * wh == 0) return cancel();
  const bool parallel = ww * wh >= 256;
  const std::size_t side = 2 * static_cast<std::size_t>(p) + 1;
  const auto up = static_cast<std::size_t>(p);
  if (adapting()) {
    const std::size_t m = stat_channels();
    for_rows(wh, parallel, [&](std::size_t r) {
      for (std::size_t i = 0; i < ww; ++i) {
        const std::size_t ti = r * ww + i;
        if (!target[ti] || !full_[ti]) continue;
        patch_moments(pixels, w, c, m, side, work.x0 + i - up, work.y0 + r - up,
                      target_moments_.data() + ti * m * 2);
      }
    });
  }
  for_rows(wh, parallel, [&](std::size_t r) {
    if (cancel()) return;
    for (std::size_t i = 0; i < ww; ++i) {
      const std::size_t ti = r * ww + i;
      if (!target[ti]) continue;
      const Match mt = field[ti];
      // The infinite bound forces the exact distance, which patchmatch and vote need as a real
      // value.
      cost[ti] = dist(work.x0 + i, work.y0 + r, ti, static_cast<std::size_t>(mt.x),
                      static_cast<std::size_t>(mt.y), INF);
    }
  });
  return cancel();
}

// Replaces each hole pixel by the weighted mean of what all patches covering it propose. The work
// rectangle must contain the hole grown by p and clipped to the image, because weight and field
// are indexed without a check.
void Solver::vote(std::span<const Match> field, std::span<const float> cost) {
  if (cancel()) return;
  const std::size_t ww = work.width(), wh = work.height();
  const bool parallel = ww * wh >= 256;
  // The scale: the 75th percentile of the finite costs.
  std::vector<float> finite;
  for (std::size_t i = 0; i < ww * wh; ++i) {
    if (target[i] && std::isfinite(cost[i])) finite.push_back(cost[i]);
  }
  float sigma = 1.0f;
  if (!finite.empty()) {
    // Eight finite costs give index 6, the seventh smallest; the min keeps the index inside the
    // list. The floor on sigma below avoids dividing by zero when all matches are perfect.
    const std::size_t k = std::min(finite.size() - 1, 3 * finite.size() / 4);
    std::nth_element(finite.begin(), finite.begin() + static_cast<std::ptrdiff_t>(k), finite.end());
    sigma = std::max(finite[k], 1e-6f);
  }
  finite = {};
  std::vector<float> weight(ww * wh, 0.0f);
  for_rows(wh, parallel, [&](std::size_t r) {
    for (std::size_t i = 0; i < ww; ++i) {
      const std::size_t ti = r * ww + i;
      // A cost equal to sigma weighs about 0.61. The floor of 1e-8 keeps very poor matches above
      // zero, so a weight of exactly 0 marks a pixel that is no target or has no finite cost.
      if (target[ti] && std::isfinite(cost[ti]))
        weight[ti] = std::max(std::exp(-cost[ti] / (2.0f * sigma)), 1e-8f);
    }
  });
  const std::size_t m = stat_channels();
  std::vector<GainBias> gains;
  if (adapting()) {
    // Channels past the first 8 are not fitted and keep the default GainBias.
    gains.assign(ww * wh * c, GainBias{});
    for_rows(wh, parallel, [&](std::size_t r) {
      if (cancel()) return;
      Stat st[8];
      for (std::size_t i = 0; i < ww; ++i) {
        const std::size_t ti = r * ww + i;
        if (weight[ti] == 0.0f) continue;
        const std::size_t tx = work.x0 + i, ty = work.y0 + r;
        const auto sx = static_cast<std::size_t>(field[ti].x), sy = static_cast<std::size_t>(field[ti].y);
        float n = 0.0f;
        if (full_[ti]) {
          moments_full(ti, tx, ty, sx, sy, st, m);
          n = st[0].n;
        } else {
          n = static_cast<float>(moments(tx, ty, sx, sy, st, m));
        }
        if (n == 0.0f) continue;
        for (std::size_t k = 0; k < m; ++k)
          gains[ti * c + k] = fit(limits, n, st[k].st, st[k].st2, st[k].ss, st[k].ss2);
      }
    });
  }
  const std::size_t hw = hole.width(), hh = hole.height();
  std::vector<float> out(hw * hh * c, 0.0f);
  std::vector<std::uint8_t> written(hw * hh, 0);
  const auto up = static_cast<std::size_t>(p);
  const bool adapt = adapting();
  for_rows(hh, hw * hh >= 256, [&](std::size_t r) {
    if (cancel()) return;
    const std::size_t py = hole.y0 + r;
    // Sums fit on the stack for up to 64 channels; only wider pixels need a heap buffer, made once
    // per row.
    float acc[64];
    std::vector<float> wide;
    float* sum = acc;
    if (c > 64) {
      wide.assign(c, 0.0f);
      sum = wide.data();
    }
    for (std::size_t i = 0; i < hw; ++i) {
      const std::size_t px = hole.x0 + i;
      if (codes[py * w + px] != HOLE) continue;
      std::fill(sum, sum + c, 0.0f);
      float total = 0.0f;
      const std::size_t qy0 = py > up ? py - up : 0, qy1 = std::min(py + up, h - 1);
      const std::size_t qx0 = px > up ? px - up : 0, qx1 = std::min(px + up, w - 1);
      for (std::size_t qy = qy0; qy <= qy1; ++qy) {
        for (std::size_t qx = qx0; qx <= qx1; ++qx) {
          const std::size_t qi = (qy - work.y0) * ww + (qx - work.x0);
          const float wq = weight[qi];
          if (wq == 0.0f) continue;
          // Takes the source pixel at the same place within the patch. If q = (30, 20) is matched
          // to (80, 50), hole pixel (32, 19) reads (82, 49).
          const std::size_t sx = static_cast<std::size_t>(field[qi].x) + px - qx;
          const std::size_t sy = static_cast<std::size_t>(field[qi].y) + py - qy;
          const float* s = pixels.data() + (sy * w + sx) * c;
          total += wq;
          if (adapt) {
            const GainBias* g = gains.data() + qi * c;
            for (std::size_t k = 0; k < c; ++k) sum[k] += wq * (g[k].gain * s[k] + g[k].bias);
          } else {
            for (std::size_t k = 0; k < c; ++k) sum[k] += wq * s[k];
          }
        }
      }
      // Dividing by the total normalises the vote: samples 0.2 and 0.8 with weights 1 and 0.5 give
      // 0.6 / 1.5 = 0.4. A pixel without votes stays unwritten and keeps its old value.
      if (total > 0.0f) {
        float* o = out.data() + (r * hw + i) * c;
        for (std::size_t k = 0; k < c; ++k) o[k] = sum[k] / total;
        written[r * hw + i] = 1;
      }
    }
  });
  // Nothing has been stored in pixels up to here, so a vote cancelled by this point leaves the
  // level unchanged.
  if (cancel()) return;
  for_rows(hh, hw * hh >= 256, [&](std::size_t r) {
    for (std::size_t i = 0; i < hw; ++i) {
      if (!written[r * hw + i]) continue;
      std::copy_n(out.data() + (r * hw + i) * c, c, pixels.data() + ((hole.y0 + r) * w + hole.x0 + i) * c);
    }
  });
}

}  // namespace ostrel::algo::inpaint
