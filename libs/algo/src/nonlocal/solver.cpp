// The per-level operations of the non-local completion: valid source centres, the patch distance,
// PatchMatch passes, the weighted vote and the copy of the best matches.

#include <algorithm>
#include <cmath>
#include <limits>

#include "nonlocal_impl.hpp"
#include "ostrel/algo/spot_heal.hpp"

namespace ostrel::algo::nonlocal {

namespace {

// These operations share features, the hole mask and a field of matches with their costs. prepare
// must run before vote and copy_best, which size and index their buffers by hole_rows. patchmatch
// lowers the costs by trying new matches, vote rebuilds the hole's features from the matches, and
// refresh_costs then brings the costs back in line with the changed features. copy_best replaces
// the blended values with single source pixels and returns the list of what it copied.
constexpr float INF = std::numeric_limits<float>::infinity();
// Rows per band in patchmatch. Bands do not depend on the number of threads, and changing the
// height changes both the random sequences and how far matches spread vertically in a pass.
constexpr std::size_t BAND = 16;

}  // namespace

void Solver::prepare() {
  // Running totals of hole pixels: rows with 2, 0 and 3 of them give 0, 2, 2, 5. The first hole
  // pixel of row y thus has slot hole_rows[y], and the last entry is the total.
  hole_rows.assign(h + 1, 0);
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* row = hole.data() + y * w;
    hole_rows[y + 1] = hole_rows[y] + static_cast<std::size_t>(
                                          std::count_if(row, row + w, [](std::uint8_t b) { return b != 0; }));
  }
}

// values must not be empty, as k - 1 would wrap around, and its order is changed. Eight values
// yield the one at sorted index 6.
float upper_quartile(std::vector<float>& values) {
  const std::size_t k = values.size();
  const std::size_t rank = std::min(k - 1, 3 * k / 4);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank), values.end());
  return values[rank];
}

// A centre is valid when its whole patch lies in the level and contains no hole pixel. map and
// list describe the same centres, the list row by row. A level too small for one patch, below 7
// pixels on a side for p = 3, gives a zero map and an empty list.
Sources valid_sources(std::size_t w, std::size_t h, std::span<const std::uint8_t> hole, std::int32_t p) {
  Sources out;
  out.map.assign(w * h, 0);
  const auto up = static_cast<std::int64_t>(p);
  if (!(2 * up < static_cast<std::int64_t>(w) && 2 * up < static_cast<std::int64_t>(h))) return out;
  const std::vector<std::uint32_t> sat = inpaint::integral(w, h, hole);
  for (std::int64_t y = up; y + up < static_cast<std::int64_t>(h); ++y) {
    for (std::int64_t x = up; x + up < static_cast<std::int64_t>(w); ++x) {
      if (inpaint::window_count(sat, w, h, x - up, y - up, x + up + 1, y + up + 1) != 0) continue;
      out.map[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)] = 1;
      out.list.push_back({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)});
    }
  }
  return out;
}

// Returns the mean squared difference per compared feature, so patches clipped at the level's edge
// stay comparable with full ones. Only the target side is clipped: the source patch must lie
// wholly inside the level. A result can exceed bound without being infinite, so callers still
// compare it.
float Solver::dist(std::int32_t tx, std::int32_t ty, std::int32_t sx, std::int32_t sy,
                   const std::uint8_t* mask, float bound) const {
  const float side = static_cast<float>(2 * p + 1);
  // The bound as a sum over a full patch: 0.01 with f = 5 and p = 3 becomes 0.01 * 5 * 49 = 2.45.
  // A clipped patch has fewer terms, so its early exit comes later but never rejects a match that
  // is within the bound.
  const float total = bound * static_cast<float>(f) * side * side;
  const auto W = static_cast<std::int32_t>(w), H = static_cast<std::int32_t>(h);
  float sum = 0.0f;
  std::size_t count = 0;
  const std::int32_t x_lo = std::max(-p, -tx), x_hi = std::min(p, W - 1 - tx);
  for (std::int32_t dy = -p; dy <= p; ++dy) {
    const std::int32_t y = ty + dy;
    if (y < 0 || y >= H) continue;
    const std::size_t trow = static_cast<std::size_t>(y) * w;
    const std::size_t srow = static_cast<std::size_t>(sy + dy) * w;
    for (std::int32_t dx = x_lo; dx <= x_hi; ++dx) {
      const std::size_t ti = trow + static_cast<std::size_t>(tx + dx);
      if (mask && !mask[ti]) continue;
      const float* a = features.data() + ti * f;
      const float* b = features.data() + (srow + static_cast<std::size_t>(sx + dx)) * f;
      for (std::size_t k = 0; k < f; ++k) {
        const float d = a[k] - b[k];
        sum += d * d;
      }
      count += f;
    }
    // With a mask the number of compared pixels is unknown until the end, so masked calls run
    // through and bound has no effect.
    if (!mask && sum > total) return INF;
  }
  if (count == 0) return INF;
  return sum / static_cast<float>(count);
}

void Solver::refresh_costs(std::span<const Match> field, std::span<float> costs) const {
  inpaint::for_rows(h, large(), [&](std::size_t y) {
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t i = y * w + x;
      costs[i] = target[i] ? dist(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), field[i].x,
                                  field[i].y, nullptr, INF)
                           : INF;
    }
  });
}

// On entry costs must hold the distances of field under the current features, since a match is
// replaced only by a strictly cheaper one. Even k scans right and down, odd k left and up, so good
// matches spread both ways over successive passes.
void Solver::patchmatch(std::span<Match> field, std::span<float> costs, std::uint64_t k, std::uint64_t seed,
                        std::int32_t radius) const {
  const int d = (k % 2 == 0) ? 1 : -1;
  const std::size_t bands = (h + BAND - 1) / BAND;
  const auto W = static_cast<std::int64_t>(w);
  inpaint::for_rows(bands, large(), [&](std::size_t b) {
    if (cancel()) return;
    SplitMix64 rng{seed ^ (static_cast<std::uint64_t>(b) * 0x2545F4914F6CDD1DULL) ^ (k << 40) ^ GAMMA};
    const std::size_t top = b * BAND, bottom = std::min(h, top + BAND);
    const std::size_t rows = bottom - top;
    for (std::size_t r = 0; r < rows; ++r) {
      const std::size_t y = d > 0 ? top + r : bottom - 1 - r;
      for (std::size_t s = 0; s < w; ++s) {
        const std::size_t x = d > 0 ? s : w - 1 - s;
        const std::size_t i = y * w + x;
        if (!target[i]) continue;
        Match best = field[i];
        float cost = costs[i];
        const auto tx = static_cast<std::int32_t>(x), ty = static_cast<std::int32_t>(y);
        const auto try_candidate = [&](Match cand) {
          const float e = dist(tx, ty, cand.x, cand.y, nullptr, cost);
          if (e < cost) {
            best = cand;
            cost = e;
          }
        };
        // The neighbour visited just before in this row, already updated in this pass. With d = -1
        // that is the right one: if it matches (20, 9), this pixel tries (19, 9).
        const std::int64_t hx = static_cast<std::int64_t>(x) - d;
        if (hx >= 0 && hx < W) {
          const Match n = field[y * w + static_cast<std::size_t>(hx)];
          const Match cand{n.x + d, n.y};
          if (cand != best && candidate(cand.x, cand.y)) try_candidate(cand);
        }
        // The vertical neighbour of a band's first visited row lies in another band.
        if (r > 0) {
          const std::size_t vy = d > 0 ? y - 1 : y + 1;
          const Match n = field[vy * w + x];
          const Match cand{n.x, n.y + d};
          if (cand != best && candidate(cand.x, cand.y)) try_candidate(cand);
        }
        // A radius of 8 tries offsets within 8, 4, 2 and 1 of the current best; a radius of 0
        // leaves propagation alone.
        for (std::int32_t rad = radius; rad > 0; rad /= 2) {
          const std::uint64_t span = 2 * static_cast<std::uint64_t>(rad) + 1;
          const auto ox = static_cast<std::int64_t>(rng.next() % span) - rad;
          const auto oy = static_cast<std::int64_t>(rng.next() % span) - rad;
          if (ox == 0 && oy == 0) continue;
          const std::int64_t cx = best.x + ox, cy = best.y + oy;
          if (candidate(cx, cy))
            try_candidate({static_cast<std::int32_t>(cx), static_cast<std::int32_t>(cy)});
        }
        field[i] = best;
        costs[i] = cost;
      }
    }
  });
}

// Returns the mean absolute change per colour channel over the pixels rewritten, or 0 if there
// were none. With first set all matches weigh the same.
float Solver::vote(std::span<const Match> field, std::span<const float> costs, bool first) {
  float sigma = 1.0f;
  {
    std::vector<float> finite;
    const std::size_t n = std::min(target.size(), costs.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (target[i] && std::isfinite(costs[i])) finite.push_back(costs[i]);
    }
    // The floor keeps two_sigma above zero when the matches are exact; without finite costs sigma
    // stays 1.
    if (!finite.empty()) sigma = std::max(upper_quartile(finite), 1e-6f);
  }
  const std::vector<std::size_t>& rows = hole_rows;
  std::vector<float> next(rows[h] * f, 0.0f);
  std::vector<std::uint8_t> written(rows[h], 0);
  std::vector<double> row_change(h, 0.0);
  std::vector<std::size_t> row_count(h, 0);
  const float two_sigma = 2.0f * sigma;
  const std::vector<std::uint8_t> done = per_hole_cell([&](std::size_t x, std::size_t y, std::size_t slot) {
    float* acc = next.data() + slot * f;
    float wsum = 0.0f;
    covering(x, y, field, costs, [&](std::size_t q, std::size_t u) {
      const float wt = first ? 1.0f : std::max(std::exp(-costs[q] / two_sigma), 1e-8f);
      const float* src = features.data() + u * f;
      for (std::size_t k = 0; k < f; ++k) acc[k] += wt * src[k];
      wsum += wt;
    });
    if (!(wsum > 0.0f)) return;
    for (std::size_t k = 0; k < f; ++k) acc[k] /= wsum;
    written[slot] = 1;
    const float* old = features.data() + (y * w + x) * f;
    double change = 0.0;
    for (std::size_t k = 0; k < c; ++k) change += std::fabs(static_cast<double>(acc[k]) - old[k]);
    // A plain addition to a per-row total, which relies on the cells of one row not being
    // processed at the same time.
    row_change[y] += change;
    row_count[y] += c;
  });
  double change = 0.0;
  std::size_t count = 0;
  for (std::size_t y = 0; y < h; ++y) {
    if (!done[y] || rows[y + 1] == rows[y]) continue;
    change += row_change[y];
    count += row_count[y];
    std::size_t slot = rows[y];
    for (std::size_t x = 0; x < w; ++x) {
      if (!hole[y * w + x]) continue;
      if (written[slot]) std::copy_n(next.data() + slot * f, f, features.data() + (y * w + x) * f);
      // The slot advances for unwritten hole pixels too; otherwise the rest of the row would
      // receive its neighbours' values.
      ++slot;
    }
  }
  return count == 0 ? 0.0f : static_cast<float>(change / static_cast<double>(count));
}

std::vector<Copy> Solver::copy_best(std::span<const Match> field, std::span<const float> costs) {
  struct Best {
    std::size_t source = 0;
    float cost = INF;
    bool found = false;
  };
  std::vector<Best> best(hole_rows[h]);
  per_hole_cell([&](std::size_t x, std::size_t y, std::size_t slot) {
    Best& b = best[slot];
    covering(x, y, field, costs, [&](std::size_t q, std::size_t u) {
      // The first match is taken whatever its cost, and on a tie the earlier one stays.
      if (!b.found || costs[q] < b.cost) b = {u, costs[q], true};
    });
  });
  std::vector<Copy> list;
  // Counting hole pixels in row order reproduces the slots of hole_rows. A pixel without a match
  // gets no entry and keeps its features.
  for (std::size_t i = 0, slot = 0; i < w * h; ++i) {
    if (!hole[i]) continue;
    if (best[slot].found) list.push_back({i, best[slot].source, best[slot].cost});
    ++slot;
  }
  for (const Copy& e : list) {
    std::copy_n(features.data() + e.source * f, f, features.data() + e.pixel * f);
  }
  return list;
}

}  // namespace ostrel::algo::nonlocal
