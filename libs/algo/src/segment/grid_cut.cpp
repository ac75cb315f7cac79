/*
 * Turns per-pixel foreground and background costs into a two-label mask, and sharpens a coarse
 * mask at full resolution. The costs come from data_costs, the edge falloff from contrast_beta,
 * and the cut itself is made in detail::grid_cut_impl. refine_band runs that chain on small tiles
 * in parallel, with the coarse labels as hard constraints outside the band. Starts serves the cut
 * from the other side: it lists in ascending order the pixels that have edges to add when few
 * pixels are free.
 */
#include "ostrel/algo/segment/grid_cut.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "segment/grid_cut_impl.hpp"

namespace ostrel::algo::segment {

using geom::Rect;

std::optional<Mask> grid_cut_cancellable(const RgbImage& image, std::span<const float> cost_fg,
                                         std::span<const float> cost_bg, std::span<const std::uint8_t> fixed,
                                         WeightFn weight, Cancel cancel) {
  return detail::grid_cut_impl(image, cost_fg, cost_bg, fixed, weight, cancel);
}

std::pair<std::vector<float>, std::vector<float>> data_costs(const RgbImage& image, const gmm::Gmm& fg,
                                                            const gmm::Gmm& bg) {
  const std::size_t n = image.data.size();
  std::vector<float> cf(n), cb(n);
  // Each range writes its own slots of cf and cb, so the workers need no lock and the result does
  // not depend on how the ranges are split.
  base::parallel_for_ranges(n, 4096, [&](std::size_t b, std::size_t e) {
    for (std::size_t p = b; p < e; ++p) {
      cf[p] = gmm::model_cost(image.data[p], fg);
      cb[p] = gmm::model_cost(image.data[p], bg);
    }
  });
  return {std::move(cf), std::move(cb)};
}

// Returns 1 / (2 * mean squared colour difference) over the forward neighbour pairs, for use in
// exp(-beta * d2). With one pair that differs by 0.5 in a single channel, sum is 0.25 and count 1,
// so beta is 2 and that pair gets exp(-0.5).
float contrast_beta(const RgbImage& image) {
  const std::uint64_t w = image.width, h = image.height;
  if (w == 0 || h == 0 || image.data.size() < w * h) return 0.0f;
  double sum = 0.0;
  std::uint64_t count = 0;
  for (std::uint64_t y = 0; y < h; ++y) {
    for (std::uint64_t x = 0; x < w; ++x) {
      for (const auto& f : detail::FORWARD_NEIGHBOURS) {
        // One neighbour has dx = -1, so the column is computed signed; dy is never negative, which
        // is why rows need just the upper bound.
        const std::int64_t qx = static_cast<std::int64_t>(x) + f.dx;
        if (qx < 0 || qx >= static_cast<std::int64_t>(w) || y + f.dy >= h) continue;
        const auto& a = image.data[y * w + x];
        const auto& b = image.data[(y + f.dy) * w + static_cast<std::uint64_t>(qx)];
        for (int c = 0; c < 3; ++c) {
          const double d = static_cast<double>(a[c]) - static_cast<double>(b[c]);
          sum += d * d;
        }
        ++count;
      }
    }
  }
  // A flat image would divide by almost zero. Beta 0 makes the exponential 1 for each pair
  // instead, so contrast has no influence.
  if (count == 0 || sum <= 1e-12) return 0.0f;
  return static_cast<float>(static_cast<double>(count) / (2.0 * sum));
}

namespace {

// Maps full-resolution coordinates to an index in the lw by lh coarse grid. Coordinates must not
// lie left of or above rect, since the offset is cast to unsigned. The last cell also takes the
// remainder: with s = 4 and lw = 3, offset 13 gives 3 and is clamped to 2.
struct Coarse {
  Rect rect;
  std::uint64_t s, lw, lh;
  std::uint64_t cell(std::int32_t x, std::int32_t y) const {
    const std::uint64_t cx = std::min<std::uint64_t>(lw - 1, static_cast<std::uint64_t>(std::int64_t{x} - rect.x0) / s);
    const std::uint64_t cy = std::min<std::uint64_t>(lh - 1, static_cast<std::uint64_t>(std::int64_t{y} - rect.y0) / s);
    return cy * lw + cx;
  }
};

}  // namespace

// Returns labels just for tiles that touch the band; for the rest the caller's coarse labels
// stand. Unusable input gives an empty list, while cancellation gives the error value, so the two
// can be told apart.
std::expected<std::vector<TileLabels>, raster::interrupt::Cancelled> refine_band(
    const Sampler& sampler, const Rect& rect, std::uint64_t scale, std::span<const std::uint8_t> coarse,
    std::uint64_t lw, std::uint64_t lh, std::span<const std::uint8_t> band, const gmm::Gmm& fg, const gmm::Gmm& bg,
    Cancel cancel) {
  std::vector<TileLabels> out;
  if (rect.is_empty() || lw == 0 || lh == 0 || scale == 0 || coarse.size() < lw * lh || band.size() < lw * lh)
    return out;
  const Coarse grid{rect, scale, lw, lh};
  std::vector<Rect> tiles;
  for (std::int64_t ty = rect.y0; ty < rect.y1; ty += REFINE_TILE) {
    for (std::int64_t tx = rect.x0; tx < rect.x1; tx += REFINE_TILE) {
      const Rect t{static_cast<std::int32_t>(tx), static_cast<std::int32_t>(ty),
                   static_cast<std::int32_t>(std::min<std::int64_t>(rect.x1, tx + REFINE_TILE)),
                   static_cast<std::int32_t>(std::min<std::int64_t>(rect.y1, ty + REFINE_TILE))};
      // Tile ends are exclusive, so the last covered pixel is x1 - 1, y1 - 1. Dividing an index by
      // lw recovers the cell row, the remainder its column.
      const std::uint64_t c0 = grid.cell(t.x0, t.y0), c1 = grid.cell(t.x1 - 1, t.y1 - 1);
      bool any = false;
      for (std::uint64_t cy = c0 / lw; cy <= c1 / lw && !any; ++cy)
        for (std::uint64_t cx = c0 % lw; cx <= c1 % lw && !any; ++cx) any = band[cy * lw + cx] != 0;
      if (any) tiles.push_back(t);
    }
  }
  // Sized before the parallel loop so that each task moves its result into its own element and the
  // vector never reallocates under the others.
  out.resize(tiles.size());
  std::atomic<bool> failed{false};
  base::parallel_for(tiles.size(), [&](std::size_t i) {
    // Once one tile is cancelled the remaining tasks return at once. The relaxed load is enough
    // here because the flag carries no other data.
    if (failed.load(std::memory_order_relaxed)) return;
    if (cancel()) {
      failed.store(true);
      return;
    }
    const Rect& t = tiles[i];
    // The cut sees a margin around the tile so that its labels take account of pixels beyond the
    // seam. Clipping to rect keeps the coordinates valid for grid.cell.
    const Rect area = t.inflate(REFINE_MARGIN).intersect(rect);
    const RgbImage img = sampler.rgb(area);
    const std::uint64_t aw = area.width(), ah = area.height(), an = aw * ah;
    std::vector<std::uint8_t> fixed(an);
    std::vector<float> cf(an, 0.0f), cb(an, 0.0f);
    for (std::uint64_t y = 0; y < ah; ++y) {
      for (std::uint64_t x = 0; x < aw; ++x) {
        const std::uint64_t p = y * aw + x;
        const std::uint64_t c = grid.cell(static_cast<std::int32_t>(area.x0 + static_cast<std::int64_t>(x)),
                                          static_cast<std::int32_t>(area.y0 + static_cast<std::int64_t>(y)));
        // Outside the band the coarse label is final: the pixel is fixed and acts on free
        // neighbours through the edge weights alone, so its costs stay 0.
        if (!band[c]) {
          fixed[p] = coarse[c] == 1 ? FIXED_FG : FIXED_BG;
          continue;
        }
        fixed[p] = FREE;
        // Departing from the coarse label costs COARSE_BIAS extra, so the colour models must
        // outweigh it to flip a pixel.
        cf[p] = gmm::model_cost(img.data[p], fg) + (coarse[c] == 0 ? COARSE_BIAS : 0.0f);
        cb[p] = gmm::model_cost(img.data[p], bg) + (coarse[c] != 0 ? COARSE_BIAS : 0.0f);
      }
    }
    const float beta = contrast_beta(img);
    const auto weight = [beta](float d2) { return REFINE_LAMBDA * std::exp(-beta * d2); };
    std::optional<Mask> cut = detail::grid_cut_impl(img, cf, cb, fixed, weight, cancel);
    if (!cut) {
      failed.store(true);
      return;
    }
    TileLabels tl{t, Mask(static_cast<std::size_t>(t.area()))};
    // Offset of the tile inside its enlarged area, at most the margin and smaller where rect
    // clipped it. Just this inner part is copied out, so the returned tiles do not overlap.
    const std::uint64_t ox = static_cast<std::uint64_t>(std::int64_t{t.x0} - area.x0);
    const std::uint64_t oy = static_cast<std::uint64_t>(std::int64_t{t.y0} - area.y0);
    for (std::uint64_t y = 0; y < t.height(); ++y) {
      const std::uint8_t* src = cut->data() + (oy + y) * aw + ox;
      std::copy(src, src + t.width(), tl.labels.data() + y * t.width());
    }
    out[i] = std::move(tl);
  });
  if (failed.load()) return std::unexpected(raster::interrupt::Cancelled{});
  return out;
}

// Merges five ascending sequences: the free pixels and, for each of them, the pixels that have it
// as a forward neighbour. The list must be sorted. For width 4 and free pixels 5 and 6, next()
// yields 0, 1, 2, 3, 4, 5, 6.
Starts::Starts(std::span<const std::uint64_t> free, std::uint64_t width) : free_(free), width_(width) {
  for (int s = 0; s < 5; ++s) head_[s] = head_of(s);
}

// Advances sequence `seq` to its next valid element.
std::optional<std::uint64_t> Starts::head_of(int seq) {
  while (pos_[seq] < free_.size()) {
    const std::uint64_t p = free_[pos_[seq]++];
    const std::uint64_t x = p % width_;
    // Cases 1 to 4 are the FORWARD_NEIGHBOURS offsets reversed; the tests on x and width_ drop
    // starts that would wrap to another row or fall above the image. The two lists must change
    // together.
    switch (seq) {
      case 0: return p;
      case 1: if (x != 0) return p - 1; break;
      case 2: if (p >= width_) return p - width_; break;
      case 3: if (p >= width_ && x != 0) return p - width_ - 1; break;
      default: if (p >= width_ && x + 1 < width_) return p - width_ + 1; break;
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Starts::next() {
  std::optional<std::uint64_t> best;
  for (const auto& h : head_)
    if (h && (!best || *h < *best)) best = h;
  if (!best) return std::nullopt;
  // Every sequence whose head equals the result is advanced, which keeps a pixel reached from
  // several free neighbours from being returned twice and its edges from being added twice.
  for (int s = 0; s < 5; ++s)
    if (head_[s] == best) head_[s] = head_of(s);
  return best;
}

}  // namespace ostrel::algo::segment
