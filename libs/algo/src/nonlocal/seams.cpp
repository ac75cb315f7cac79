// The repairs after the copy of the best matches: a smooth correction through the colour mismatches
// on the border of the copied region, then a relaxation that evens out the jumps at seams between
// copied pieces that do not continue each other.

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>

#include "nonlocal_impl.hpp"
#include "ostrel/algo/poisson.hpp"
#include "ostrel/algo/remove.hpp"

namespace ostrel::algo::nonlocal {

namespace {

// Both repairs take the list of copied pixels, work in a box around them and end by adding a
// correction to the first c channels of those pixels alone. blend_seams measures how far the known
// border differs from what each copied piece would continue with, smooths and limits those
// differences, and solves for a field that carries them inward. fuse_seams compares the colour
// steps between neighbouring copies with the steps in their sources and relaxes a correction
// towards the source steps. Channels c and c + 1 serve as the local texture measure that sets how
// much mismatch is tolerated, so f must be at least c + 2.
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr std::array<std::array<int, 2>, 4> NEIGHBOURS{{{-1, 0}, {1, 0}, {0, -1}, {0, 1}}};

// The copied pixels' bounding box grown by one pixel, clipped to the level.
struct Box {
  // Cells are numbered row by row within the box. The subtraction in at is unsigned, so x and y
  // must not lie left of or above the box.
  std::size_t x0 = 0, y0 = 0, w = 0, h = 0;
  std::size_t at(std::size_t x, std::size_t y) const noexcept { return (y - y0) * w + (x - x0); }
};

// Needs at least one copy, which is why both callers return early on an empty list. Copies in
// columns 5 to 9 of a level 20 wide give x0 = 4 and w = min(20, 11) - 4 = 7, that is columns 4 to
// 10.
Box box_of(std::span<const Copy> copies, std::size_t W, std::size_t H) {
  std::size_t xmin = W, ymin = H, xmax = 0, ymax = 0;
  for (const Copy& e : copies) {
    const std::size_t x = e.pixel % W, y = e.pixel / W;
    xmin = std::min(xmin, x), xmax = std::max(xmax, x), ymin = std::min(ymin, y), ymax = std::max(ymax, y);
  }
  Box b;
  b.x0 = xmin > 0 ? xmin - 1 : 0;
  b.y0 = ymin > 0 ? ymin - 1 : 0;
  b.w = std::min(W, xmax + 2) - b.x0;
  b.h = std::min(H, ymax + 2) - b.y0;
  return b;
}

// A scale of zero or less gives 0, which leaves blend_seams its constant allowance of 0.05 and
// makes fuse_seams act on each nonzero mismatch.
float texture_bound(float scale) noexcept {
  return scale > 0.0f ? 0.5f / scale : 0.0f;
}

}  // namespace

void Solver::blend_seams(std::span<const Copy> copies, float texture_scale) {
  if (copies.empty()) return;
  const float s = texture_bound(texture_scale);
  const Box box = box_of(copies, w, h);
  const std::size_t n = box.w * box.h;
  // A plain bool array, because the solver takes a span of bool and std::vector<bool> cannot
  // provide one. Hole pixels without a copy are marked too, though no correction is added to them.
  const std::unique_ptr<bool[]> mask(new bool[n]);
  for (std::size_t j = 0; j < box.h; ++j) {
    for (std::size_t i = 0; i < box.w; ++i) mask[j * box.w + i] = hole[(box.y0 + j) * w + box.x0 + i] != 0;
  }
  std::vector<std::vector<float>> planes(c);
  // Channels can run at the same time: each call writes its own plane and only reads features,
  // which stay unchanged until all planes are ready.
  const auto channel = [&](std::size_t ch) {
    std::vector<float> d(n, 0.0f);
    std::vector<std::uint8_t> count(n, 0);
    for (const Copy& e : copies) {
      const auto px = static_cast<std::int64_t>(e.pixel % w), py = static_cast<std::int64_t>(e.pixel / w);
      const auto ux = static_cast<std::int64_t>(e.source % w), uy = static_cast<std::int64_t>(e.source / w);
      for (const auto& [ex, ey] : NEIGHBOURS) {
        const std::int64_t bx = px + ex, by = py + ey, sx = ux + ex, sy = uy + ey;
        if (!inside(bx, by) || !inside(sx, sy)) continue;
        const std::size_t b = static_cast<std::size_t>(by) * w + static_cast<std::size_t>(bx);
        if (hole[b]) continue;
        const std::size_t src = static_cast<std::size_t>(sy) * w + static_cast<std::size_t>(sx);
        const std::size_t k = box.at(static_cast<std::size_t>(bx), static_cast<std::size_t>(by));
        // A border pixel of 0.6 beside a copy whose source continues with 0.5 gives +0.1, so the
        // copied side is to be raised. A border pixel touched by several copies gets the mean of
        // their differences.
        d[k] += features[b * f + ch] - features[src * f + ch];
        count[k] = static_cast<std::uint8_t>(std::min(count[k] + 1, 255));
      }
    }
    for (std::size_t k = 0; k < n; ++k) {
      if (count[k]) d[k] /= static_cast<float>(count[k]);
    }
    // A median over the nearby border values, held within what the local texture can hide.
    const std::vector<float> d0 = d;
    std::vector<float> window;
    for (std::size_t j = 0; j < box.h; ++j) {
      for (std::size_t i = 0; i < box.w; ++i) {
        if (!count[j * box.w + i]) continue;
        window.clear();
        for (std::size_t jj = j > 8 ? j - 8 : 0; jj <= std::min(j + 8, box.h - 1); ++jj) {
          for (std::size_t ii = i > 8 ? i - 8 : 0; ii <= std::min(i + 8, box.w - 1); ++ii) {
            if (count[jj * box.w + ii]) window.push_back(d0[jj * box.w + ii]);
          }
        }
        // The window holds at least the pixel's own value, so rank is in range; for an even count
        // it picks the upper middle, index 2 of 4.
        const std::size_t rank = window.size() / 2;
        std::nth_element(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(rank), window.end());
        const float* px = features.data() + ((box.y0 + j) * w + box.x0 + i) * f;
        // With s = 0.5 and texture values 0.04 and 0.06, beta is 2 * 0.5 * 0.1 + 0.05 = 0.15, so a
        // median of 0.3 is cut to 0.15.
        const float beta = 2.0f * s * (px[c] + px[c + 1]) + 0.05f;
        d[j * box.w + i] = std::clamp(window[rank], -beta, beta);
      }
    }
    // The border values spread over the rest of the known box, nearest first.
    std::vector<std::uint8_t> visited(n, 0);
    // A breadth-first walk from all border pixels at once. Pixels are marked when queued, so none
    // is queued twice; the walk does not cross the hole, and known pixels it cannot reach keep 0.
    std::deque<std::size_t> queue;
    for (std::size_t k = 0; k < n; ++k) {
      if (count[k]) visited[k] = 1, queue.push_back(k);
    }
    while (!queue.empty()) {
      const std::size_t a = queue.front();
      queue.pop_front();
      const std::int64_t ai = static_cast<std::int64_t>(a % box.w), aj = static_cast<std::int64_t>(a / box.w);
      for (const auto& [ex, ey] : NEIGHBOURS) {
        const std::int64_t bi = ai + ex, bj = aj + ey;
        if (bi < 0 || bj < 0 || bi >= static_cast<std::int64_t>(box.w) ||
            bj >= static_cast<std::int64_t>(box.h))
          continue;
        const std::size_t b = static_cast<std::size_t>(bj) * box.w + static_cast<std::size_t>(bi);
        if (visited[b] || mask[b]) continue;
        visited[b] = 1;
        d[b] = d[a];
        queue.push_back(b);
      }
    }
    poisson::solve_rec(box.w, box.h, std::span<const bool>(mask.get(), n), d, 0, raster::interrupt::never);
    planes[ch] = std::move(d);
  };
  inpaint::for_rows(c, c > 1 && n >= 4096, channel);
  for (const Copy& e : copies) {
    const std::size_t k = box.at(e.pixel % w, e.pixel / w);
    for (std::size_t ch = 0; ch < c; ++ch) features[e.pixel * f + ch] += planes[ch][k];
  }
}

void Solver::fuse_seams(std::span<const Copy> copies, float texture_scale) {
  if (copies.empty()) return;
  const float s = texture_bound(texture_scale);
  const Box box = box_of(copies, w, h);
  const std::size_t n = box.w * box.h;
  // A source of -1 marks a box pixel that received no copy.
  struct Owner {
    std::int64_t source = -1;
    float cost = INF;
  };
  std::vector<Owner> owner(n);
  for (const Copy& e : copies)
    owner[box.at(e.pixel % w, e.pixel / w)] = {static_cast<std::int64_t>(e.source), e.cost};
  std::vector<float> div(n * c, 0.0f);
  std::vector<float> diff(c);
  bool any = false;
  const auto feature = [&](std::size_t pixel, std::size_t ch) { return features[pixel * f + ch]; };
  for (const Copy& e : copies) {
    const auto px = static_cast<std::int64_t>(e.pixel % w), py = static_cast<std::int64_t>(e.pixel / w);
    const float tau = 3.0f * s * (feature(e.pixel, c) + feature(e.pixel, c + 1));
    // Looking only right and down visits each pair of neighbours once, so no mismatch is added
    // twice.
    for (const auto& [ex, ey] : {std::array<int, 2>{1, 0}, std::array<int, 2>{0, 1}}) {
      const std::int64_t qx = px + ex, qy = py + ey;
      if (!inside(qx, qy)) continue;
      const std::size_t q = static_cast<std::size_t>(qy) * w + static_cast<std::size_t>(qx);
      // q lies in the box: every owner is a copied pixel, and the box holds them all.
      if (static_cast<std::size_t>(qx) >= box.x0 + box.w || static_cast<std::size_t>(qy) >= box.y0 + box.h)
        continue;
      const Owner& oq = owner[box.at(static_cast<std::size_t>(qx), static_cast<std::size_t>(qy))];
      if (oq.source < 0) continue;
      const auto ux = static_cast<std::int64_t>(e.source % w), uy = static_cast<std::int64_t>(e.source / w);
      const std::int64_t u2x = ux + ex, u2y = uy + ey;
      const bool a_in = inside(u2x, u2y);
      const std::size_t v = static_cast<std::size_t>(oq.source);
      const std::size_t u2 = a_in ? static_cast<std::size_t>(u2y) * w + static_cast<std::size_t>(u2x) : 0;
      // Here q's source directly continues p's, so both belong to one piece and there is no seam
      // between them.
      if (a_in && u2 == v) continue;
      const auto vx = static_cast<std::int64_t>(v % w), vy = static_cast<std::int64_t>(v / w);
      const std::int64_t v2x = vx - ex, v2y = vy - ey;
      const bool b_in = inside(v2x, v2y);
      std::size_t a = 0, b = 0;
      // a and b are adjacent source pixels placed like p and q, and the cheaper copy supplies
      // them. For a step right with sources (20, 9) and (50, 30), p's side gives (20, 9) and (21,
      // 9), q's side (49, 30) and (50, 30). If the preferred pair leaves the level, the other side
      // is used.
      if (a_in && e.cost <= oq.cost) {
        a = e.source, b = u2;
      } else if (b_in) {
        a = static_cast<std::size_t>(v2y) * w + static_cast<std::size_t>(v2x), b = v;
      } else if (a_in) {
        a = e.source, b = u2;
      } else {
        continue;
      }
      float total = 0.0f;
      for (std::size_t ch = 0; ch < c; ++ch) {
        // The step wanted minus the step present: 0.1 wanted and 0.5 present give -0.4. p receives
        // -0.4 and q +0.4 in div, which asks the correction to fall by 0.4 from p to q.
        diff[ch] = (feature(b, ch) - feature(a, ch)) - (feature(q, ch) - feature(e.pixel, ch));
        total += std::fabs(diff[ch]);
      }
      if (!(total / static_cast<float>(c) > tau)) continue;
      any = true;
      float* dp = div.data() + box.at(static_cast<std::size_t>(px), static_cast<std::size_t>(py)) * c;
      float* dq = div.data() + box.at(static_cast<std::size_t>(qx), static_cast<std::size_t>(qy)) * c;
      for (std::size_t ch = 0; ch < c; ++ch) dp[ch] += diff[ch], dq[ch] -= diff[ch];
    }
  }
  if (!any) return;
  std::vector<std::uint8_t> seam(n, 0);
  for (std::size_t k = 0; k < n; ++k) {
    for (std::size_t ch = 0; ch < c; ++ch) {
      if (div[k * c + ch] != 0.0f) seam[k] = 1;
    }
  }
  // Within the box the dilation clipped to it equals the one clipped to the level: every seam pixel
  // lies in the box.
  seam = remove::dilate(box.w, box.h, seam, 16);
  // Direct neighbours always have opposite parity, so a sweep over one list reads corrections of
  // the other list alone and its order has no effect.
  std::array<std::vector<std::size_t>, 2> lists;  // box indices: red (x + y even), black
  for (const Copy& e : copies) {
    const std::size_t x = e.pixel % w, y = e.pixel / w;
    const std::size_t k = box.at(x, y);
    if (seam[k]) lists[(x + y) % 2].push_back(k);
  }
  std::vector<float> corr(n * c, 0.0f);
  std::vector<float> next;
  const auto W = static_cast<std::int64_t>(w), H = static_cast<std::int64_t>(h);
  for (int iteration = 0; iteration < 100; ++iteration) {
    // features are untouched until the loop has ended, so cancelling here drops this correction as
    // a whole.
    if (cancel()) return;
    for (const std::vector<std::size_t>& list : lists) {
      next.assign(list.size() * c, 0.0f);
      const auto sweep = [&](std::size_t begin, std::size_t end) {
        for (std::size_t at = begin; at < end; ++at) {
          const std::size_t k = list[at];
          const std::int64_t i = static_cast<std::int64_t>(k % box.w),
                             j = static_cast<std::int64_t>(k / box.w);
          const std::int64_t x = i + static_cast<std::int64_t>(box.x0),
                             y = j + static_cast<std::int64_t>(box.y0);
          for (std::size_t ch = 0; ch < c; ++ch) {
            float sum = 0.0f;
            int count = 0;
            for (const auto& [ex, ey] : NEIGHBOURS) {
              // A neighbour off the level is left out of the count, so the level's edge exerts no
              // pull. A neighbour in neither list counts with its correction of 0, which ties the
              // result to the unchanged surroundings.
              if (x + ex < 0 || y + ey < 0 || x + ex >= W || y + ey >= H) continue;
              ++count;
              const std::int64_t bi = i + ex, bj = j + ey;
              if (bi < 0 || bj < 0 || bi >= static_cast<std::int64_t>(box.w) ||
                  bj >= static_cast<std::int64_t>(box.h))
                continue;
              sum += corr[(static_cast<std::size_t>(bj) * box.w + static_cast<std::size_t>(bi)) * c + ch];
            }
            const float old = corr[k * c + ch];
            // Over-relaxation: the value moves 1.8 times the way to its local solution. An old
            // value of 0.1 with a solution of 0.2 becomes 0.28. The factor has to stay below 2 for
            // the iteration to converge.
            next[at * c + ch] =
                old + ((sum - div[k * c + ch]) / static_cast<float>(std::max(count, 1)) - old) * 1.8f;
          }
        }
      };
      if (list.size() >= 1024) {
        base::parallel_for_ranges(list.size(), 256, sweep);
      } else {
        sweep(0, list.size());
      }
      for (std::size_t at = 0; at < list.size(); ++at)
        std::copy_n(next.data() + at * c, c, corr.data() + list[at] * c);
    }
  }
  for (const Copy& e : copies) {
    const std::size_t k = box.at(e.pixel % w, e.pixel / w);
    for (std::size_t ch = 0; ch < c; ++ch) features[e.pixel * f + ch] += corr[k * c + ch];
  }
}

}  // namespace ostrel::algo::nonlocal
