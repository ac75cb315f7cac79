// Extrude: square cells raised as blocks pushed out from the image centre, or shaded as pyramids.

#include <algorithm>
#include <cmath>
#include <limits>

#include "later_bodies.hpp"
#include "stylize_util.hpp"

namespace ostrel::algo::stylize2 {

using namespace stylize_util;

namespace {

// The averaged colour of one cell, with alpha last and not premultiplied, and its height h. The
// array holds at most eight channels, which is why extrude turns away images with more.
struct Block {
  std::array<float, 8> color{};
  float h = 0;
};

// A grid of cells of side s anchored at the top-left of the bounds, whose blocks are worked out on
// first use. The references must outlive it, and blocks must not be resized once block() has
// handed out a reference, since extrude keeps pointers to its results.
struct Cells {
  const Window& w;
  const geom::Rect& b;
  const Convert& cv;
  const filters::Extrude& f;
  std::int64_t s;
  std::int64_t i0 = 0, j0 = 0, cols = 0, rows = 0;
  std::vector<Block> blocks;
  std::vector<bool> made;

  // Computed in 64 bits and then clamped, half-open like the other rectangles. The result may
  // stick out past the bounds.
  geom::Rect cell_rect(std::int64_t i, std::int64_t j) const noexcept {
    return {clamp_i32(b.x0 + i * s), clamp_i32(b.y0 + j * s), clamp_i32(b.x0 + (i + 1) * s),
            clamp_i32(b.y0 + (j + 1) * s)};
  }
  // With bounds 25 wide and s = 10, cell 2 spans 20 to 30 and is incomplete.
  bool complete(std::int64_t i, std::int64_t j) const noexcept {
    const geom::Rect r = cell_rect(i, j);
    return r.x0 >= b.x0 && r.y0 >= b.y0 && r.x1 <= b.x1 && r.y1 <= b.y1;
  }
  // The cell must lie inside the grid set by i0, j0, cols and rows, because the index is not
  // checked.
  const Block& block(std::int64_t i, std::int64_t j) {
    const std::size_t k = static_cast<std::size_t>((j - j0) * cols + (i - i0));
    if (made[k]) return blocks[k];
    made[k] = true;
    Block& out = blocks[k];
    const std::size_t c = cv.channels();
    const geom::Rect r = cell_rect(i, j).intersect(b);
    // Large cells are sampled sparsely: s = 20 gives a step of 2, so a full cell averages 100
    // pixels instead of 400. Below 16 each pixel is read.
    const std::int64_t step = std::max<std::int64_t>(s / 8, 1);
    std::array<double, 8> sum{};
    std::size_t n = 0;
    for (std::int64_t y = r.y0; y < r.y1; y += step) {
      for (std::int64_t x = r.x0; x < r.x1; x += step) {
        const float* p = at(w, x, y);
        ++n;
        // A position without a pixel has already been counted in n, so it weighs in as zeros.
        if (!p) continue;
        const float a = cv.alpha() ? p[c - 1] : 1.0f;
        // Colours are summed weighted by alpha and divided by the mean alpha below, so transparent
        // pixels don't tint the block.
        for (std::size_t q = 0; q < c; ++q) sum[q] += cv.alpha() && q + 1 < c ? double(a) * p[q] : double(p[q]);
      }
    }
    if (n) {
      for (std::size_t q = 0; q < c; ++q) out.color[q] = static_cast<float>(sum[q] / static_cast<double>(n));
      if (cv.alpha()) {
        const float a = out.color[c - 1];
        for (std::size_t q = 0; q + 1 < c; ++q) out.color[q] = a > 1e-7f ? out.color[q] / a : 0.0f;
      }
    }
    // The random height depends on the cell's indices and the seed, not on the tile, so
    // neighbouring tiles agree on a block they share.
    out.h = f.level_based ? std::clamp(cv.luma(out.color.data()), 0.0f, 1.0f)
                          : unit(clamp_i32(i), clamp_i32(j), f.seed, 0xA930B18Bu);
    return out;
  }
};

void shade(const Block& blk, float factor, const Convert& cv, float* px) {
  const std::size_t c = cv.channels();
  const std::size_t colours = cv.alpha() ? c - 1 : c;
  for (std::size_t k = 0; k < colours; ++k) {
    const float v = blk.color[k];
    // CMYK values are ink, so the distance from full ink is scaled instead: factor 0.5 turns 0.2
    // into 0.6, which is darker.
    px[k] = cv.cmyk() ? std::clamp(1.0f - factor * (1.0f - v), 0.0f, 1.0f) : std::clamp(factor * v, 0.0f, 1.0f);
  }
  if (cv.alpha()) px[c - 1] = blk.color[c - 1];
}

}  // namespace

Samples extrude(const Window& w, const Tile& t, const FilterContext& cx, const filters::Extrude& f) {
  Samples out = image::crop(w, t);
  const Convert cv(cx.mode, cx.alpha);
  const std::size_t c = w.channels;
  const geom::Rect& b = cx.bounds;
  if (c == 0 || c > 8 || cv.channels() != c || b.is_empty()) return out;
  // NaN is replaced first because clamp would let it through to the integer conversion.
  const float size = std::isnan(f.size) ? 2.0f : std::clamp(f.size, 2.0f, 255.0f);
  const auto s = static_cast<std::int64_t>(std::round(size));
  const float sf = static_cast<float>(s);
  const bool pyramids = f.kind == filters::ExtrudeType::Pyramids;
  const float D = std::isnan(f.depth) ? 0.0f : std::clamp(f.depth, 0.0f, 255.0f);
  // How many cells away a block can start and still cover this pixel. With depth 30 and cells of
  // 10, a block of height 1 moves about 7.5 pixels, giving 1 + 1 = 2 cells.
  const std::int64_t reach = pyramids ? 0 : static_cast<std::int64_t>(std::ceil(D * 0.25f / sf)) + 1;

  Cells cells{w, b, cv, f, s};
  // The grid covers the tile's cells plus reach on each side. For bounds starting at 0, s = 10,
  // tile columns 20 to 49 and reach 2, i0 is 0 and cols is 7.
  cells.i0 = fdiv(std::int64_t{t.x0} - b.x0, s) - reach;
  cells.j0 = fdiv(std::int64_t{t.y0} - b.y0, s) - reach;
  cells.cols = fdiv(std::int64_t{t.x1} - 1 - b.x0, s) + reach - cells.i0 + 1;
  cells.rows = fdiv(std::int64_t{t.y1} - 1 - b.y0, s) + reach - cells.j0 + 1;
  cells.blocks.resize(static_cast<std::size_t>(cells.cols * cells.rows));
  cells.made.assign(cells.blocks.size(), false);

  const float bw = static_cast<float>(b.width()), bh = static_cast<float>(b.height());
  const float R = std::max(std::hypot(bw, bh) / 2.0f, 1.0f);
  const float Cx = (static_cast<float>(b.x0) + static_cast<float>(b.x1)) / 2.0f;
  const float Cy = (static_cast<float>(b.y0) + static_cast<float>(b.y1)) / 2.0f;
  const float half = sf / 2.0f;
  const float light[3] = {-0.5f, -0.5f, 0.70710677f};

  std::size_t idx = 0;
  for (std::int32_t y = t.y0; y < t.y1; ++y) {
    for (std::int32_t x = t.x0; x < t.x1; ++x, idx += c) {
      if (!b.contains(x, y)) continue;
      float* px = out.data() + idx;
      const std::int64_t ci = fdiv(std::int64_t{x} - b.x0, s), cj = fdiv(std::int64_t{y} - b.y0, s);
      const float pcx = static_cast<float>(x) + 0.5f, pcy = static_cast<float>(y) + 0.5f;
      // An incomplete cell is left as it is, even where a neighbouring block would reach into it.
      if (f.mask_incomplete && !cells.complete(ci, cj)) continue;
      if (pyramids) {
        const Block& blk = cells.block(ci, cj);
        const float ccx = static_cast<float>(b.x0 + ci * s) + half, ccy = static_cast<float>(b.y0 + cj * s) + half;
        const float u = pcx - ccx, v = pcy - ccy;
        const float H = (std::clamp(std::isnan(f.depth) ? 1.0f : f.depth, 1.0f, 255.0f) / 255.0f) * blk.h * sf;
        const auto sign = [](float a) { return a > 0 ? 1.0f : a < 0 ? -1.0f : 0.0f; };
        float n[3];
        // The larger offset from the cell centre picks the triangular face. Its normal leans
        // outward by H against half, so taller pyramids have steeper faces.
        if (std::abs(u) < std::abs(v)) {
          n[0] = 0, n[1] = H * sign(v), n[2] = half;
        } else {
          n[0] = H * sign(u), n[1] = 0, n[2] = half;
        }
        const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // The light comes from the upper left, so faces turned away from it clamp to 0 and keep
        // only the 0.35 added below.
        const float lambert = std::max((n[0] * light[0] + n[1] * light[1] + n[2] * light[2]) / len, 0.0f);
        shade(blk, 0.9f * lambert + 0.35f, cv, px);
        continue;
      }
      float best_h = -std::numeric_limits<float>::infinity();
      const Block* shown = nullptr;
      float shown_factor = 1.0f;
      bool front = false;
      std::int64_t front_i = 0, front_j = 0;
      float front_dx = 0, front_dy = 0;
      for (std::int64_t j = cj - reach; j <= cj + reach; ++j) {
        for (std::int64_t i = ci - reach; i <= ci + reach; ++i) {
          if (f.mask_incomplete && !cells.complete(i, j)) continue;
          const geom::Rect cr = cells.cell_rect(i, j);
          // Skipping cells wholly outside the bounds also ensures that block() has pixels to
          // average.
          if (cr.x0 >= b.x1 || cr.y0 >= b.y1 || cr.x1 <= b.x0 || cr.y1 <= b.y0) continue;
          const Block& blk = cells.block(i, j);
          // The tallest covering block wins, and on equal heights the first one scanned stays. A
          // NaN height fails the test too.
          if (!(blk.h > best_h)) continue;
          const float ccx = static_cast<float>(b.x0 + i * s) + half, ccy = static_cast<float>(b.y0 + j * s) + half;
          // The shift grows with height and with distance from the image centre, so a block at the
          // centre hardly moves.
          const float k = D * 0.25f * blk.h / R;
          const float dx = (ccx - Cx) * k, dy = (ccy - Cy) * k;
          // Finds the part of the slide, from 0 (base) to 1 (front), during which the square
          // covers the pixel on one axis. With half = 5 and d = 4, X = -3 gives 0 to 0.5 and X = 8
          // gives 0.75 to 1. A nearly zero d would make the division useless, so it yields the
          // full range or an empty one (lo > hi).
          const auto span = [&](float X, float d, float& lo, float& hi) {
            if (std::abs(d) >= 1e-6f) {
              float a = (X - half) / d, e = (X + half) / d;
              if (a > e) std::swap(a, e);
              lo = std::max(a, 0.0f), hi = std::min(e, 1.0f);
            } else if (std::abs(X) <= half) {
              lo = 0, hi = 1;
            } else {
              lo = 1, hi = 0;
            }
          };
          float lx, hx, ly, hy;
          span(pcx - ccx, dx, lx, hx);
          span(pcy - ccy, dy, ly, hy);
          const float lo = std::max(lx, ly), hi = std::min(hx, hy);
          if (!(lo <= hi)) continue;
          best_h = blk.h;
          shown = &blk;
          // Still covered at the end of the slide means the front face; otherwise the axis whose
          // range ends first tells which side wall is seen.
          front = hi >= 1.0f;
          if (front) {
            shown_factor = 1.0f;
            front_i = i, front_j = j, front_dx = dx, front_dy = dy;
          } else if (hy < hx) {
            shown_factor = dy > 0 ? 0.95f : 0.45f;
          } else {
            shown_factor = dx > 0 ? 0.85f : 0.55f;
          }
        }
      }
      if (!shown) continue;
      if (front && !f.solid_front) {
        const geom::Rect cr = cells.cell_rect(front_i, front_j);
        // The front carries the cell's own pixels, moved by the block's shift: x = 17 with a shift
        // of 4 reads column 13. The clamp keeps rounding from picking a pixel of the next cell.
        const std::int32_t sx = std::clamp(floor_i32(pcx - front_dx), cr.x0, cr.x1 - 1);
        const std::int32_t sy = std::clamp(floor_i32(pcy - front_dy), cr.y0, cr.y1 - 1);
        const float* p = at(w, sx, sy);
        for (std::size_t k = 0; k < c; ++k) px[k] = p ? p[k] : 0.0f;
        continue;
      }
      shade(*shown, shown_factor, cv, px);
    }
  }
  return out;
}

}  // namespace ostrel::algo::stylize2
