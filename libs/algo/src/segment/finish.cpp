/*
 * Turns rough binary masks into finished selection regions. Connected-component labelling
 * underlies the mask helpers: they drop small islands, keep components touched by seeds, and fill
 * enclosed holes by size or by colour model. Foreground is grouped with 8 neighbours and
 * background with 4, so both sides agree on what encloses a hole. The last stage takes a coarse
 * 0/1 mask, enlarges it to the target rectangle, replaces tiles along its boundary with refined
 * labels when models are given, then softens the edges and trims the result.
 */
#include "ostrel/algo/segment/finish.hpp"

#include <algorithm>
#include <cmath>

#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::segment {

namespace {

// Flood fill with an explicit stack, so a large component cannot exhaust the call stack. Ids start
// at 1 in scan order; EIGHT decides whether diagonal neighbours connect.
template <bool EIGHT>
Components label(std::span<const std::uint8_t> mask, std::uint64_t w, std::uint64_t h) {
  Components c;
  const std::uint64_t n = w * h;
  c.labels.assign(n, 0);
  // Entry 0 stands for unlabelled pixels and keeps size 0, so a label indexes sizes directly and
  // the next free id is sizes.size().
  c.sizes.assign(1, 0);
  std::vector<std::uint64_t> stack;
  for (std::uint64_t p = 0; p < n && p < mask.size(); ++p) {
    if (!mask[p] || c.labels[p]) continue;
    const auto id = static_cast<std::uint32_t>(c.sizes.size());
    std::uint64_t size = 0;
    // The label is written when a pixel is pushed, not when it is popped. Otherwise several
    // neighbours could push the same pixel and it would be counted more than once.
    c.labels[p] = id;
    stack.push_back(p);
    while (!stack.empty()) {
      const std::uint64_t q = stack.back();
      stack.pop_back();
      ++size;
      const std::int64_t x = static_cast<std::int64_t>(q % w), y = static_cast<std::int64_t>(q / w);
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          if ((dx == 0 && dy == 0) || (!EIGHT && dx != 0 && dy != 0)) continue;
          const std::int64_t nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= static_cast<std::int64_t>(w) || ny >= static_cast<std::int64_t>(h)) continue;
          const std::uint64_t r = static_cast<std::uint64_t>(ny) * w + static_cast<std::uint64_t>(nx);
          if (mask[r] && !c.labels[r]) {
            c.labels[r] = id;
            stack.push_back(r);
          }
        }
      }
    }
    c.sizes.push_back(size);
  }
  return c;
}

// Background components of the complement that touch the image border.
std::vector<std::uint8_t> border_labels(const Components& bgc, std::uint64_t w, std::uint64_t h) {
  // Label 0 can be flagged too, wherever a border pixel is not background. Callers must therefore
  // test for label 0 before they read this table.
  std::vector<std::uint8_t> outside(bgc.sizes.size(), 0);
  for (std::uint64_t x = 0; x < w; ++x) {
    outside[bgc.labels[x]] = 1;
    outside[bgc.labels[(h - 1) * w + x]] = 1;
  }
  for (std::uint64_t y = 0; y < h; ++y) {
    outside[bgc.labels[y * w]] = 1;
    outside[bgc.labels[y * w + w - 1]] = 1;
  }
  return outside;
}

// Maps every nonzero value to 0 and zero to 1. The mask must hold at least n entries.
Mask complement(std::span<const std::uint8_t> mask, std::uint64_t n) {
  Mask m(n);
  for (std::uint64_t p = 0; p < n; ++p) m[p] = mask[p] ? 0 : 1;
  return m;
}

}  // namespace

Components components(std::span<const std::uint8_t> mask, std::uint64_t w, std::uint64_t h) {
  return label<true>(mask, w, h);
}

Components components4(std::span<const std::uint8_t> mask, std::uint64_t w, std::uint64_t h) {
  return label<false>(mask, w, h);
}

// Seeds vote for the component they lie on, and every pixel of a component with a vote is kept.
// Seeds beyond the mask area are ignored.
Mask keep_seeded(std::span<const std::uint8_t> mask, std::span<const std::uint8_t> seeds, std::uint64_t w,
                 std::uint64_t h) {
  const Components c = components(mask, w, h);
  std::vector<std::uint8_t> marked(c.sizes.size(), 0);
  const std::uint64_t n = std::min<std::uint64_t>(seeds.size(), w * h);
  for (std::uint64_t p = 0; p < n; ++p)
    if (seeds[p]) marked[c.labels[p]] = 1;
  // A seed on background votes for label 0. Without this reset, one such seed would select the
  // whole background.
  marked[0] = 0;
  Mask out(w * h);
  for (std::uint64_t p = 0; p < w * h; ++p) out[p] = marked[c.labels[p]];
  return out;
}

// Works in two passes: islands are dropped first, then holes are measured in what remains. The
// fill limit is therefore a share of the kept area, not of the input area.
Mask clean_mask(std::span<const std::uint8_t> mask, std::uint64_t w, std::uint64_t h, float keep_fraction,
                float fill_fraction) {
  const std::uint64_t n = w * h;
  const Components c = components(mask, w, h);
  if (c.sizes.size() <= 1) return Mask(n, 0);
  const std::uint64_t largest = *std::max_element(c.sizes.begin(), c.sizes.end());
  // Rounds up, whereas the fill limit below truncates. With a largest component of 10 and a
  // fraction of 0.25, the product 2.5 becomes 3, so an island of 2 pixels goes and one of 3 stays.
  const float keep = std::ceil(keep_fraction * static_cast<float>(largest));
  const std::uint64_t min_keep = keep > 0 ? static_cast<std::uint64_t>(keep) : 0;
  Mask kept(n);
  std::uint64_t count = 0;
  for (std::uint64_t p = 0; p < n; ++p) {
    kept[p] = c.labels[p] && c.sizes[c.labels[p]] >= min_keep ? 1 : 0;
    count += kept[p];
  }
  const float fill = fill_fraction * static_cast<float>(count);
  const std::uint64_t max_fill = fill > 0 ? static_cast<std::uint64_t>(fill) : 0;
  // With 4-connected background, a diagonal chain of kept pixels closes a hole. Using 8 neighbours
  // here would let the hole leak out between the diagonal pixels and count as outside.
  const Components bg = components4(complement(kept, n), w, h);
  const std::vector<std::uint8_t> outside = border_labels(bg, w, h);
  for (std::uint64_t p = 0; p < n; ++p) {
    const std::uint32_t l = bg.labels[p];
    if (l && !outside[l] && bg.sizes[l] <= max_fill) kept[p] = 1;
  }
  return kept;
}

// Decides each enclosed hole as a whole: small ones are filled, large ones stay open, and those
// between go to the model with the lower summed colour cost.
Mask fill_holes_by_model(std::span<const std::uint8_t> mask, const RgbImage& image, const gmm::Gmm& fg,
                         const gmm::Gmm& bg, float small_fraction, float large_fraction) {
  const std::uint64_t w = image.width, h = image.height, n = w * h;
  Mask out(n);
  std::uint64_t area = 0;
  for (std::uint64_t p = 0; p < n; ++p) {
    out[p] = p < mask.size() && mask[p] ? 1 : 0;
    area += out[p];
  }
  if (n == 0) return out;
  const float sf = small_fraction * static_cast<float>(area), lf = large_fraction * static_cast<float>(area);
  const std::uint64_t small = sf > 0 ? static_cast<std::uint64_t>(sf) : 0;
  const std::uint64_t large = lf > 0 ? static_cast<std::uint64_t>(lf) : 0;
  const Components holes = components4(complement(out, n), w, h);
  const std::vector<std::uint8_t> outside = border_labels(holes, w, h);
  std::vector<double> fg_cost(holes.sizes.size(), 0.0), bg_cost(holes.sizes.size(), 0.0);
  for (std::uint64_t p = 0; p < n && p < image.data.size(); ++p) {
    const std::uint32_t l = holes.labels[p];
    // Only holes in the undecided size range need the costly model evaluation; the totals of all
    // others stay 0 and are not consulted.
    if (!l || outside[l] || holes.sizes[l] <= small || holes.sizes[l] > large) continue;
    fg_cost[l] += gmm::model_cost(image.data[p], fg);
    bg_cost[l] += gmm::model_cost(image.data[p], bg);
  }
  for (std::uint64_t p = 0; p < n; ++p) {
    const std::uint32_t l = holes.labels[p];
    if (!l || outside[l]) continue;
    const std::uint64_t s = holes.sizes[l];
    // With an area of 100 and fractions 0.25 and 0.5, a hole of 20 is filled, one of 40 is decided
    // by cost, and one of 60 stays open. Equal costs fill the hole.
    if (s <= small || (s <= large && fg_cost[l] <= bg_cost[l])) out[p] = 1;
  }
  return out;
}

void antialias_u8(std::span<std::uint8_t> coverage, std::uint64_t w, std::uint64_t h) {
  if (w == 0 || h == 0 || coverage.size() < w * h) return;
  // Reads come from this copy because the parallel rows overwrite coverage while neighbouring rows
  // still need the old values.
  const std::vector<std::uint8_t> in(coverage.begin(), coverage.begin() + static_cast<std::ptrdiff_t>(w * h));
  base::parallel_for_ranges(h, 16, [&](std::size_t y0, std::size_t y1) {
    for (std::uint64_t y = y0; y < y1; ++y) {
      for (std::uint64_t x = 0; x < w; ++x) {
        const std::uint8_t centre = in[y * w + x];
        std::uint32_t sum = 0;
        bool uniform = true;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const std::int64_t nx = static_cast<std::int64_t>(x) + dx, ny = static_cast<std::int64_t>(y) + dy;
            // Neighbours beyond the image count as the centre value, so a shape cut off by the
            // image edge does not fade there.
            std::uint8_t v = centre;
            if (nx >= 0 && ny >= 0 && nx < static_cast<std::int64_t>(w) && ny < static_cast<std::int64_t>(h))
              v = in[static_cast<std::uint64_t>(ny) * w + static_cast<std::uint64_t>(nx)];
            uniform &= v == centre;
            sum += v;
          }
        }
        if (uniform) continue;
        // 2295 is 9 * 255, so the 3x3 mean is scaled to 0..0.5 and bright centres are then lifted
        // by 0.5. A centre of 255 with 3 of the 9 pixels at 255 gives 170; a centre of 0 with 6 of
        // 9 gives 85. A pixel thus never changes side of the half-way level.
        float v = static_cast<float>(sum) / 2295.0f * 0.5f;
        if (centre >= 128) v += 0.5f;
        coverage[y * w + x] = static_cast<std::uint8_t>(std::min(std::round(v * 255.0f), 255.0f));
      }
    }
  });
}

// An empty rectangle gives nullopt, and cancellation during refinement comes back as the
// unexpected value. If scale exceeds 1 and the coarse grid is empty or too short, the mask stays
// zero up to the trimming step.
std::expected<std::optional<selection::Region>, raster::interrupt::Cancelled> finish_region_with(
    const Sampler& sampler, const geom::Rect& rect, std::uint64_t scale, std::span<const std::uint8_t> coarse,
    std::uint64_t lw, std::uint64_t lh, const ModelPair* models, Cancel cancel) {
  if (rect.is_empty()) return std::nullopt;
  const std::uint64_t w = rect.width(), h = rect.height();
  selection::Region out{std::vector<std::uint8_t>(w * h, 0), rect};
  if (scale <= 1) {
    const std::uint64_t n = std::min<std::uint64_t>(coarse.size(), w * h);
    for (std::uint64_t p = 0; p < n; ++p) out.mask[p] = coarse[p] == 1 ? 255 : 0;
  } else if (lw > 0 && lh > 0 && coarse.size() >= lw * lh) {
    std::vector<std::uint8_t> band(lw * lh, 0);
    bool any_band = false;
    for (std::uint64_t cy = 0; cy < lh; ++cy) {
      for (std::uint64_t cx = 0; cx < lw; ++cx) {
        const std::uint8_t v = coarse[cy * lw + cx];
        // The break below leaves only the inner loop, so the band test in this condition ends the
        // outer one once a differing neighbour is found.
        for (int dy = -1; dy <= 1 && !band[cy * lw + cx]; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const std::int64_t nx = static_cast<std::int64_t>(cx) + dx, ny = static_cast<std::int64_t>(cy) + dy;
            if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= static_cast<std::int64_t>(lw) ||
                ny >= static_cast<std::int64_t>(lh))
              continue;
            if (coarse[static_cast<std::uint64_t>(ny) * lw + static_cast<std::uint64_t>(nx)] != v) {
              band[cy * lw + cx] = 1;
              any_band = true;
              break;
            }
          }
        }
      }
    }
    base::parallel_for_ranges(h, 16, [&](std::size_t y0, std::size_t y1) {
      for (std::uint64_t y = y0; y < y1; ++y) {
        // The last cells are clamped because the rectangle need not be a multiple of scale. With
        // lh 2 and scale 4, row 9 gives 9 / 4 = 2 and is clamped to cell 1.
        const std::uint64_t cy = std::min(lh - 1, y / scale);
        for (std::uint64_t x = 0; x < w; ++x)
          out.mask[y * w + x] = static_cast<std::uint8_t>(255 * coarse[cy * lw + std::min(lw - 1, x / scale)]);
      }
    });
    // Must follow the enlargement, since refined tiles overwrite the blocky values. A uniform
    // coarse mask has no boundary cells and skips this work.
    if (models && any_band) {
      auto tiles = refine_band(sampler, rect, scale, coarse, lw, lh, band, models->fg, models->bg, cancel);
      if (!tiles) return std::unexpected(tiles.error());
      for (const TileLabels& t : *tiles) {
        // Widened to 64 bits before subtracting, so rectangles with far-apart signed corners do
        // not overflow. Tiles must lie inside rect for the offsets to be valid.
        const std::uint64_t ox = static_cast<std::uint64_t>(std::int64_t{t.rect.x0} - rect.x0);
        const std::uint64_t oy = static_cast<std::uint64_t>(std::int64_t{t.rect.y0} - rect.y0);
        for (std::uint64_t y = 0; y < t.rect.height(); ++y)
          for (std::uint64_t x = 0; x < t.rect.width(); ++x)
            out.mask[(oy + y) * w + ox + x] = t.labels[y * t.rect.width() + x] ? 255 : 0;
      }
    }
  }
  antialias_u8(out.mask, w, h);
  return trim_region(out);
}

}  // namespace ostrel::algo::segment
