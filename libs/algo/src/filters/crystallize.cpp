// Crystallize and Pointillize: one jittered site per grid cell, anchored at the reference corner.

#include <algorithm>
#include <cmath>

#include "later_bodies.hpp"
#include "stylize_util.hpp"

namespace ostrel::algo::pixelate {

using namespace stylize_util;

namespace {

// Lays square cells of side c from the corner (bx0, by0). Sites depend on nothing but the cell
// indices, the seed, c and that corner, so neighbouring tiles that build a Grid from the same
// bounds agree on every site.
struct Grid {
  float c;
  float bx0, by0;
  std::uint32_t seed;

  // A NaN size becomes 2 by its own test, and smaller sizes, zero and negatives included, rise to
  // 2, so the division in cell() never meets zero.
  Grid(float cell_size, const geom::Rect& bounds, std::uint32_t s)
      : c(std::isnan(cell_size) ? 2.0f : std::max(cell_size, 2.0f)),
        bx0(static_cast<float>(bounds.x0)),
        by0(static_cast<float>(bounds.y0)),
        seed(s) {}

  // The draws u and v shift the site within its cell: 0 puts it a tenth of the way across, 1 nine
  // tenths. With c = 10, i = 2 and u = 0.5 the x position is bx0 + 10 · 2.5 = bx0 + 25.
  std::array<float, 2> site(std::int32_t i, std::int32_t j) const noexcept {
    const float u = unit(i, j, seed, 0xBA25B255u), v = unit(i, j, seed, 0x85406574u);
    return {bx0 + c * (static_cast<float>(i) + 0.1f + 0.8f * u), by0 + c * (static_cast<float>(j) + 0.1f + 0.8f * v)};
  }
  // Flooring, not truncating, gives positions left of or above the corner negative indices, so
  // cell 0 is no wider than the others.
  std::array<std::int32_t, 2> cell(float px, float py) const noexcept {
    return {floor_i32((px - bx0) / c), floor_i32((py - by0) / c)};
  }

  struct Nearest {
    std::int32_t i, j;
    float sx, sy;
  };
  // The nearest of the sites of the 3 × 3 cells around the pixel's, the first on ties.
  Nearest nearest(std::int32_t x, std::int32_t y) const noexcept {
    const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
    const auto [ci, cj] = cell(px, py);
    Nearest best{};
    float best_d = 0;
    bool any = false;
    for (std::int32_t dj = -1; dj <= 1; ++dj) {
      for (std::int32_t di = -1; di <= 1; ++di) {
        // The sum is made in 64 bits and then clamped, because ci + di could overflow at the ends
        // of the 32-bit range.
        const std::int32_t i = clamp_i32(std::int64_t{ci} + di), j = clamp_i32(std::int64_t{cj} + dj);
        const auto [sx, sy] = site(i, j);
        const float ddx = sx - px, ddy = sy - py;
        const float d = ddx * ddx + ddy * ddy;
        if (!any || d < best_d) best = {i, j, sx, sy}, best_d = d, any = true;
      }
    }
    return best;
  }
};

}  // namespace

Samples crystallize(const Window& w, const Tile& t, const FilterContext& cx, std::uint32_t seed, float cell_size) {
  Samples out = image::crop(w, t);
  const std::size_t c = w.channels;
  const geom::Rect& b = cx.bounds;
  if (c == 0 || t.is_empty()) return out;
  const Grid grid(cell_size, b, seed);
  const std::size_t tw = t.width();
  std::vector<Grid::Nearest> owner(t.area());
  bool needs_mean = false;
  // A site's pixel may be copied only if it lies both in the window, where the samples are read
  // from, and in the picture's bounds.
  const auto site_inside = [&](const Grid::Nearest& n) {
    const std::int32_t sx = floor_i32(n.sx), sy = floor_i32(n.sy);
    return w.rect.contains(sx, sy) && b.contains(sx, sy);
  };
  for (std::int32_t y = t.y0; y < t.y1; ++y) {
    for (std::int32_t x = t.x0; x < t.x1; ++x) {
      const auto n = grid.nearest(x, y);
      // Owners are kept for the painting pass, so the sites are not searched a second time for the
      // tile's pixels.
      owner[static_cast<std::size_t>(y - t.y0) * tw + static_cast<std::size_t>(x - t.x0)] = n;
      if (b.contains(x, y) && !site_inside(n)) needs_mean = true;
    }
  }

  // Cells whose site lies outside the image take the (alpha-weighted) mean of their pixels.
  std::int32_t ia = 0, ja = 0;
  std::size_t cols = 0, rows = 0;
  std::vector<double> sums;
  std::vector<std::uint64_t> counts;
  if (needs_mean) {
    const auto [i0, j0] = grid.cell(static_cast<float>(t.x0), static_cast<float>(t.y0));
    const auto [i1, j1] = grid.cell(static_cast<float>(t.x1), static_cast<float>(t.y1));
    // A tile pixel's owner is at most one cell away, and the pixels that owner holds reach one
    // cell further, hence the margin of two. With c = 10, bx0 = 0 and a tile from 0 to 64, i0 = 0
    // and i1 = 6, so the table covers columns -2 to 8 and cols is 11.
    ia = i0 - 2, ja = j0 - 2;
    cols = static_cast<std::size_t>(std::int64_t{i1} + 2 - ia + 1);
    rows = static_cast<std::size_t>(std::int64_t{j1} + 2 - ja + 1);
    sums.assign(cols * rows * c, 0.0);
    counts.assign(cols * rows, 0);
    // The pixel range spanned by the table's cells, its upper end exclusive: in that same example
    // lo_x is -20 and hi_x is 90, before both are cut to the part of the window inside the bounds.
    const auto lo_x = static_cast<std::int64_t>(grid.bx0 + std::floor(grid.c * static_cast<float>(ia)));
    const auto hi_x = static_cast<std::int64_t>(grid.bx0 + std::ceil(grid.c * static_cast<float>(i1 + 3)));
    const auto lo_y = static_cast<std::int64_t>(grid.by0 + std::floor(grid.c * static_cast<float>(ja)));
    const auto hi_y = static_cast<std::int64_t>(grid.by0 + std::ceil(grid.c * static_cast<float>(j1 + 3)));
    const geom::Rect both = w.rect.intersect(b);
    const std::int64_t x0 = std::max<std::int64_t>(lo_x, both.x0), x1 = std::min<std::int64_t>(hi_x, both.x1);
    const std::int64_t y0 = std::max<std::int64_t>(lo_y, both.y0), y1 = std::min<std::int64_t>(hi_y, both.y1);
    for (std::int64_t y = y0; y < y1; ++y) {
      for (std::int64_t x = x0; x < x1; ++x) {
        // Pixels outside the tile are gathered too, because a cell cut by the tile's edge needs
        // the mean of its pixels on both sides.
        const auto n = grid.nearest(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
        const std::int64_t ci = std::int64_t{n.i} - ia, cj = std::int64_t{n.j} - ja;
        // Pixels at the rim of the range can belong to a cell just outside the table; without this
        // test they would index past sums and counts.
        if (ci < 0 || cj < 0 || ci >= static_cast<std::int64_t>(cols) || cj >= static_cast<std::int64_t>(rows)) continue;
        const std::size_t cell = static_cast<std::size_t>(cj) * cols + static_cast<std::size_t>(ci);
        const float* p = w.pixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
        ++counts[cell];
        double* s = sums.data() + cell * c;
        const float a = cx.alpha ? p[c - 1] : 1.0f;
        // Colours are weighted by alpha, while the last channel, alpha itself, is summed plain.
        for (std::size_t k = 0; k < c; ++k) s[k] += cx.alpha && k + 1 < c ? double(p[k]) * a : double(p[k]);
      }
    }
  }

  std::vector<float> mean(c);
  std::size_t i = 0;
  for (std::int32_t y = t.y0; y < t.y1; ++y) {
    // i is the sample offset of the pixel in out and steps in the loop header, so each continue
    // below keeps it in line with x; i / c is the index into owner.
    for (std::int32_t x = t.x0; x < t.x1; ++x, i += c) {
      if (!b.contains(x, y)) continue;
      const auto& n = owner[i / c];
      if (site_inside(n)) {
        const float* p = w.pixel(floor_i32(n.sx), floor_i32(n.sy));
        std::copy(p, p + c, out.data() + i);
        continue;
      }
      const std::int64_t ci = std::int64_t{n.i} - ia, cj = std::int64_t{n.j} - ja;
      if (ci < 0 || cj < 0 || ci >= static_cast<std::int64_t>(cols) || cj >= static_cast<std::int64_t>(rows)) continue;
      const std::size_t cell = static_cast<std::size_t>(cj) * cols + static_cast<std::size_t>(ci);
      // A cell that gathered no pixels has no mean, so the pixel keeps its cropped value and the
      // division by zero is avoided.
      if (counts[cell] == 0) continue;
      const double* s = sums.data() + cell * c;
      for (std::size_t k = 0; k < c; ++k) mean[k] = static_cast<float>(s[k] / static_cast<double>(counts[cell]));
      if (cx.alpha) {
        const float a = mean[c - 1];
        // Both means share the same count, so their quotient is the sum of colour · alpha over the
        // sum of alpha. A pixel of colour 1, alpha 1 and one of colour 0, alpha 0 give means 0.5
        // and 0.5, hence colour 1 at alpha 0.5. Nearly transparent cells get colour 0 instead of a
        // division by almost nothing.
        for (std::size_t k = 0; k + 1 < c; ++k) mean[k] = a > 1e-7f ? mean[k] / a : 0.0f;
      }
      std::copy(mean.begin(), mean.end(), out.data() + i);
    }
  }
  return out;
}

// Paints one round dot per cell over the background colour, choosing among the dots of the 3 × 3
// cells around each pixel and softening the rim over one pixel.
Samples pointillize(const Window& w, const Tile& t, const FilterContext& cx, const filters::Pointillize& f) {
  const std::size_t c = w.channels;
  Samples out = image::crop(w, t);
  const Convert cv(cx.mode, cx.alpha);
  if (c == 0 || cv.channels() != c) return out;
  const Grid grid(f.cell_size, cx.bounds, f.seed);
  const std::vector<float> background = cv.samples_of(rgba_of(f.background));
  const bool cmyk = cv.cmyk();
  std::vector<float> base(c), dot(c);
  std::size_t i = 0;
  for (std::int32_t y = t.y0; y < t.y1; ++y) {
    for (std::int32_t x = t.x0; x < t.x1; ++x, i += c) {
      float* px = out.data() + i;
      std::copy(background.begin(), background.end(), base.begin());
      // The background never lowers the pixel's own alpha: a source alpha of 0.8 over a background
      // of 0.3 stays 0.8.
      if (cx.alpha) base[c - 1] = std::max(px[c - 1], std::min(f.background[3], 1.0f));
      const float pcx = static_cast<float>(x) + 0.5f, pcy = static_cast<float>(y) + 0.5f;
      const auto [ci, cj] = grid.cell(pcx, pcy);
      bool found = false;
      float best_e = 0;
      std::int32_t wi = 0, wj = 0;
      float wsx = 0, wsy = 0;
      for (std::int32_t dj = -1; dj <= 1; ++dj) {
        for (std::int32_t di = -1; di <= 1; ++di) {
          const std::int32_t gi = clamp_i32(std::int64_t{ci} + di), gj = clamp_i32(std::int64_t{cj} + dj);
          const auto [sx, sy] = grid.site(gi, gj);
          // The dot's radius runs from 0.45 of the cell size at a draw of 0 to 0.8 at a draw of 1,
          // so neighbouring dots can overlap.
          const float r = grid.c * (0.35f * unit(gi, gj, f.seed, 0x505B1893u) + 0.45f);
          const float ddx = pcx - sx, ddy = pcy - sy;
          // e is the depth inside the rim, negative outside. The greatest depth wins, not the
          // nearest centre: radius 6 at distance 4 gives 2 and beats radius 4.5 at distance 3,
          // which gives 1.5.
          const float e = r - std::sqrt(ddx * ddx + ddy * ddy);
          // At half a pixel outside the rim the coverage reaches 0, so such dots are dropped; the
          // negated test drops a NaN as well.
          if (!(e > -0.5f)) continue;
          if (!found || e > best_e) found = true, best_e = e, wi = gi, wj = gj, wsx = sx, wsy = sy;
        }
      }
      if (!found) {
        std::copy(base.begin(), base.end(), px);
        continue;
      }
      const float* src = at(w, floor_i32(wsx), floor_i32(wsy));
      for (std::size_t k = 0; k < c; ++k) dot[k] = src ? src[k] : 0.0f;
      // One offset between -0.04 and 0.04 serves the whole dot and all its colour channels, since
      // it is drawn from the winning cell; a draw of 0.75 gives 0.02. Alpha is left out of it.
      const float jitter = (unit(wi, wj, f.seed, 0x7CC5E50Fu) - 0.5f) * 0.08f;
      const std::size_t colours = cx.alpha ? c - 1 : c;
      for (std::size_t k = 0; k < colours; ++k) dot[k] = std::clamp(dot[k] + (cmyk ? -jitter : jitter), 0.0f, 1.0f);
      // Depth becomes coverage: -0.25 gives 0.25, the rim itself 0.5, and half a pixel inside or
      // deeper gives 1.
      const float cover = std::min(std::max(best_e + 0.5f, 0.0f), 1.0f);
      for (std::size_t k = 0; k < c; ++k) px[k] = base[k] + cover * (dot[k] - base[k]);
    }
  }
  return out;
}

}  // namespace ostrel::algo::pixelate
