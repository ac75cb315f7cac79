// The Spot Healing Brush's own fills: image quilting of the hole, and the proximity match.

#include "ostrel/algo/spot_heal.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "inpaint_impl.hpp"
#include "ostrel/algo/poisson.hpp"

namespace ostrel::algo::inpaint {

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();

// Half-open: x1 and y1 lie one past the last hole pixel, so x1 - x0 is the width.
struct HoleBounds {
  std::int64_t x0, y0, x1, y1;
};

std::optional<HoleBounds> hole_bounds(std::size_t w, std::size_t h, std::span<const std::uint8_t> mask) {
  HoleBounds b{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), 0, 0};
  bool any = false;
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      if (!mask[y * w + x]) continue;
      any = true;
      const auto xi = static_cast<std::int64_t>(x), yi = static_cast<std::int64_t>(y);
      b.x0 = std::min(b.x0, xi), b.y0 = std::min(b.y0, yi), b.x1 = std::max(b.x1, xi + 1),
      b.y1 = std::max(b.y1, yi + 1);
    }
  }
  if (!any) return std::nullopt;
  return b;
}

// The smaller of two seam errors, a NaN never winning.
bool less(float a, float b) noexcept {
  // Two NaNs compare as not less, so a scan that starts at the lowest index keeps the earlier one.
  return a < b || (std::isnan(b) && !std::isnan(a));
}

}  // namespace

// Builds a summed-area table with an extra zero row and column: the entry at (x, y) counts the set
// mask pixels in [0, x) × [0, y). Any rectangle can then be counted from four entries.
std::vector<std::uint32_t> integral(std::size_t width, std::size_t height,
                                    std::span<const std::uint8_t> mask) {
  const std::size_t stride = width + 1;
  std::vector<std::uint32_t> t(stride * (height + 1), 0);
  for (std::size_t y = 0; y < height; ++y) {
    std::uint32_t run = 0;
    for (std::size_t x = 0; x < width; ++x) {
      run += mask[y * width + x] ? 1u : 0u;
      t[(y + 1) * stride + x + 1] = t[y * stride + x + 1] + run;
    }
  }
  return t;
}

// Counts mask pixels in the half-open rectangle after clipping it to the table, so callers may
// pass windows that hang over the edge or miss it altogether; the latter count 0. The width must
// be the one the table was built with, since it sets the stride.
std::uint32_t window_count(std::span<const std::uint32_t> table, std::size_t width, std::size_t height,
                           std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom) {
  const auto W = static_cast<std::int64_t>(width), H = static_cast<std::int64_t>(height);
  left = std::max<std::int64_t>(left, 0), top = std::max<std::int64_t>(top, 0);
  right = std::clamp<std::int64_t>(right, 0, W), bottom = std::clamp<std::int64_t>(bottom, 0, H);
  if (left >= right || top >= bottom) return 0;
  const std::size_t stride = width + 1;
  const auto at = [&](std::int64_t x, std::int64_t y) {
    return table[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)];
  };
  // Adding both positive corners first keeps the unsigned result from dipping below zero on the
  // way.
  return at(right, bottom) + at(left, top) - at(right, top) - at(left, bottom);
}

// Finds the cheapest top-to-bottom path, one column per row, moving at most one column between
// rows. Costs accumulate downwards in `e`, which is taken by value for that reason, and the path
// is read back from the bottom. For rows {3, 1, 2} and {1, 5, 0} the second row becomes {2, 6, 1},
// and the seam is {1, 2}. No cells or all-zero errors give nullopt, meaning there is nothing to
// cut.
std::optional<std::vector<std::size_t>> min_cut(std::size_t rows, std::size_t columns, std::vector<float> e) {
  if (rows == 0 || columns == 0 || std::ranges::all_of(e, [](float v) { return v == 0.0f; }))
    return std::nullopt;
  const auto best_of = [&](std::size_t row, std::size_t lo, std::size_t hi) {
    std::size_t at = lo;
    for (std::size_t k = lo + 1; k <= hi; ++k) {
      if (less(e[row * columns + k], e[row * columns + at])) at = k;
    }
    return at;
  };
  for (std::size_t i = 1; i < rows; ++i) {
    for (std::size_t j = 0; j < columns; ++j) {
      float m = INF;
      bool found = false;
      for (std::size_t k = j > 0 ? j - 1 : 0; k <= std::min(j + 1, columns - 1); ++k) {
        const float v = e[(i - 1) * columns + k];
        // NaN costs above are passed over; if all the cells above are NaN, this cell keeps its own
        // error alone.
        if (std::isnan(v)) continue;
        if (!found || v < m) m = v, found = true;
      }
      if (found) e[i * columns + j] += m;
    }
  }
  std::vector<std::size_t> seam(rows);
  seam[rows - 1] = best_of(rows - 1, 0, columns - 1);
  for (std::size_t i = rows - 1; i-- > 0;) {
    const std::size_t below = seam[i + 1];
    // The choice is limited to the same neighbours the forward pass allowed, so the seam stays
    // connected. Ties go to the lower column.
    seam[i] = best_of(i, below > 0 ? below - 1 : 0, std::min(below + 1, columns - 1));
  }
  return seam;
}

// Walks the hole's bounds in blocks, row by row. For each block it draws random source windows,
// keeps the one that best matches what is already there, and cuts a seam through the overlap with
// earlier blocks. Only masked pixels change, and the same inputs and seed repeat the same draws.
// An empty hole returns the input.
std::vector<float> synthesize(std::size_t width, std::size_t height, std::size_t channels,
                              std::span<const float> pixels, std::span<const std::uint8_t> mask,
                              std::size_t block, std::uint64_t seed) {
  std::vector<float> out(pixels.begin(), pixels.end());
  if (width == 0 || height == 0) return out;
  const auto bounds = hole_bounds(width, height, mask);
  if (!bounds) return out;
  const auto W = static_cast<std::int64_t>(width), H = static_cast<std::int64_t>(height);
  const std::int64_t B = block < 5 ? 4 : static_cast<std::int64_t>(std::min<std::size_t>(block, 1u << 30));
  // The overlap is a third of the block: B = 16 gives O = 5, and the smallest block, B = 4, gives
  // O = 1.
  const std::int64_t O = std::max<std::int64_t>(B / 3, 1);
  const std::vector<std::uint32_t> table = integral(width, height, mask);
  std::vector<std::pair<std::int64_t, std::int64_t>> candidates;
  for (std::int64_t y = O; y < H - B - O; ++y) {
    for (std::int64_t x = O; x < W - B - O; ++x) {
      // A candidate is the top-left corner of a B × B block that has O pixels around it inside the
      // image and free of the hole. source_of therefore stays within the image and reads known
      // pixels for the whole overlapped block.
      if (window_count(table, width, height, x - O, y - O, x + B + O, y + B + O) == 0)
        candidates.emplace_back(x, y);
    }
  }
  if (H - B - O <= O || candidates.empty()) {
    return *poisson::membrane_fill_bytes(width, height, channels, pixels, mask);
  }
  // Marks pixels that hold usable values: known ones from the start, and hole pixels once a block
  // has written them. Later blocks match against both.
  std::vector<std::uint8_t> filled(mask.size());
  for (std::size_t i = 0; i < mask.size(); ++i) filled[i] = mask[i] ? 0 : 1;
  SplitMix64 rng{seed ^ GAMMA};
  const std::size_t C = channels;
  const auto index = [&](std::int64_t x, std::int64_t y) { return static_cast<std::size_t>(y * W + x); };
  std::vector<float> band;
  for (std::int64_t by = bounds->y0; by < bounds->y1; by += B) {
    for (std::int64_t bx = bounds->x0; bx < bounds->x1; bx += B) {
      if (window_count(table, width, height, bx, by, bx + B, by + B) == 0) continue;
      const std::int64_t rx0 = std::max<std::int64_t>(bx - O, 0), ry0 = std::max<std::int64_t>(by - O, 0);
      const std::int64_t rx1 = std::min(bx + B + O, W), ry1 = std::min(by + B + O, H);
      // Moves the block's corner onto the candidate's corner. It reads from `pixels` and not from
      // `out`, so synthesized pixels are never used as a source.
      const auto source_of = [&](std::int64_t x, std::int64_t y, std::int64_t cx, std::int64_t cy) {
        return pixels.data() + index(x - bx + cx, y - by + cy) * C;
      };
      const auto squared = [&](const float* a, const float* b) {
        float s = 0.0f;
        for (std::size_t k = 0; k < C; ++k) s += (a[k] - b[k]) * (a[k] - b[k]);
        return s;
      };
      // The first candidate stays in place if no draw gives an error below infinity, for example
      // when the sums are NaN.
      auto [sx, sy] = candidates.front();
      float best = INF;
      for (int draw = 0; draw < 48; ++draw) {
        const auto [cx, cy] = candidates[rng.next() % candidates.size()];
        float sum = 0.0f;
        std::size_t n = 0;
        for (std::int64_t y = ry0; y < ry1; ++y) {
          for (std::int64_t x = rx0; x < rx1; ++x) {
            if (!filled[index(x, y)]) continue;
            sum += squared(out.data() + index(x, y) * C, source_of(x, y, cx, cy));
            ++n;
          }
        }
        // The mean makes the error independent of how many pixels were filled. With nothing to
        // compare, the error is 0 and the first draw wins, because later ones must be strictly
        // better.
        const float error = n == 0 ? 0.0f : sum / static_cast<float>(n);
        if (error < best) best = error, sx = cx, sy = cy;
      }
      // Only hole pixels laid by an earlier block cost anything. Where a band holds none of them
      // the errors are all zero, min_cut returns nullopt, and no seam is applied.
      const auto seam_error = [&](std::int64_t x, std::int64_t y) {
        const std::size_t i = index(x, y);
        return mask[i] && filled[i] ? squared(out.data() + i * C, source_of(x, y, sx, sy)) : 0.0f;
      };
      const std::size_t rw = static_cast<std::size_t>(rx1 - rx0), rh = static_cast<std::size_t>(ry1 - ry0);
      // Left band: rows of R by its columns [max(bx − O, 0), min(bx + O, W)).
      const std::int64_t lx1 = std::min(bx + O, W);
      const std::size_t lw = lx1 > rx0 ? static_cast<std::size_t>(lx1 - rx0) : 0;
      std::optional<std::vector<std::size_t>> vertical;
      if (lw > 0) {
        band.assign(rh * lw, 0.0f);
        for (std::size_t j = 0; j < rh; ++j) {
          for (std::size_t i = 0; i < lw; ++i)
            band[j * lw + i] =
                seam_error(rx0 + static_cast<std::int64_t>(i), ry0 + static_cast<std::int64_t>(j));
        }
        vertical = min_cut(rh, lw, band);
      }
      // Top band, transposed so the cut runs from the left column to the right one.
      const std::int64_t ty1 = std::min(by + O, H);
      const std::size_t th = ty1 > ry0 ? static_cast<std::size_t>(ty1 - ry0) : 0;
      std::optional<std::vector<std::size_t>> horizontal;
      if (th > 0) {
        // The band is stored by image column here, so min_cut's rows are columns of the block and
        // its result gives a cut height for each i.
        band.assign(rw * th, 0.0f);
        for (std::size_t i = 0; i < rw; ++i) {
          for (std::size_t j = 0; j < th; ++j)
            band[i * th + j] =
                seam_error(rx0 + static_cast<std::int64_t>(i), ry0 + static_cast<std::int64_t>(j));
        }
        horizontal = min_cut(rw, th, band);
      }
      for (std::size_t j = 0; j < rh; ++j) {
        for (std::size_t i = 0; i < rw; ++i) {
          const std::int64_t x = rx0 + static_cast<std::int64_t>(i), y = ry0 + static_cast<std::int64_t>(j);
          const std::size_t at = index(x, y);
          if (!mask[at]) continue;
          // Earlier fill survives to the left of the vertical seam or above the horizontal one;
          // the seam pixel itself takes the new patch. A vertical seam value of 2 keeps columns 0
          // and 1 of that row.
          const bool keep =
              filled[at] && ((vertical && i < (*vertical)[j]) || (horizontal && j < (*horizontal)[i]));
          if (!keep) std::copy_n(source_of(x, y, sx, sy), C, out.data() + at * C);
          filled[at] = 1;
        }
      }
    }
  }
  return out;
}

// Finds the one shift (dx, dy) at which the image best matches the ring of known pixels around the
// hole, by mean squared difference. A coarse grid over ±R is tried first, then the area round its
// winner. The result is nullopt without a hole, with a range of zero or less, or when no shift
// fits the image.
std::optional<std::pair<std::int32_t, std::int32_t>> best_offset(std::size_t width, std::size_t height,
                                                                 std::size_t channels,
                                                                 std::span<const float> pixels,
                                                                 std::span<const std::uint8_t> mask,
                                                                 std::int64_t ring, std::int64_t range) {
  if (width == 0 || height == 0) return std::nullopt;
  const auto bounds = hole_bounds(width, height, mask);
  if (!bounds) return std::nullopt;
  const auto W = static_cast<std::int64_t>(width), H = static_cast<std::int64_t>(height);
  const std::int64_t M = std::min<std::int64_t>(std::max(W, H), 536870911);
  const std::int64_t R = std::clamp<std::int64_t>(range, 0, M);
  if (R == 0) return std::nullopt;
  const std::int64_t r = std::clamp<std::int64_t>(ring, 1, M);
  const auto [x0, y0, x1, y1] = *bounds;
  // The hole count of a rectangle, from a table over the hole bounds only.
  const std::size_t bw = static_cast<std::size_t>(x1 - x0), bh = static_cast<std::size_t>(y1 - y0);
  std::vector<std::uint8_t> local(bw * bh);
  for (std::size_t y = 0; y < bh; ++y) {
    std::copy_n(mask.data() + (static_cast<std::size_t>(y0) + y) * width + static_cast<std::size_t>(x0), bw,
                local.data() + y * bw);
  }
  const std::vector<std::uint32_t> table = integral(bw, bh, local);
  // The table starts at the hole's corner, so coordinates are moved there first. Clipping in
  // window_count loses nothing, because no hole pixel lies outside the bounds.
  const auto holes_in = [&](std::int64_t l, std::int64_t t, std::int64_t rr, std::int64_t b) {
    return window_count(table, bw, bh, l - x0, t - y0, rr - x0, b - y0);
  };
  std::vector<std::size_t> kept;
  {
    std::vector<std::size_t> all;
    for (std::int64_t y = std::max<std::int64_t>(y0 - r, 0); y < std::min(y1 + r, H); ++y) {
      for (std::int64_t x = std::max<std::int64_t>(x0 - r, 0); x < std::min(x1 + r, W); ++x) {
        const auto i = static_cast<std::size_t>(y * W + x);
        if (mask[i]) continue;
        // A ring pixel is a known pixel with a hole pixel within r both across and down, so the
        // ring follows the hole's shape and not just its bounding box.
        if (holes_in(x - r, y - r, x + r + 1, y + r + 1) > 0) all.push_back(i);
      }
    }
    // Thins large rings to bound the cost of each score: 5000 pixels give k = 2 and 2500 kept,
    // while anything below 4000 is kept whole.
    const std::size_t k = std::max<std::size_t>(all.size() / 2000, 1);
    for (std::size_t i = 0; i < all.size(); i += k) kept.push_back(all[i]);
  }
  const float denominator = static_cast<float>(std::max<std::size_t>(kept.size(), 1));
  std::optional<std::pair<std::int32_t, std::int32_t>> best;
  float best_score = INF;
  const auto score = [&](std::int64_t dx, std::int64_t dy) {
    if (dx == 0 && dy == 0) return;
    const std::int64_t l = x0 - r + dx, t = y0 - r + dy, rr = x1 + r + dx, b = y1 + r + dy;
    // The bounds grown by the ring must land wholly inside the image and off the hole. As all kept
    // pixels lie in that rectangle, the flat index plus `shift` below cannot leave the image or
    // wrap into another row.
    if (l < 0 || t < 0 || rr > W || b > H) return;
    if (holes_in(l, t, rr, b) > 0) return;
    // A slight preference for near sources: a shift of length R costs 0.1 % more than one close
    // by, so distance decides only between near-equal matches.
    const float penalty =
        1.0f + 0.001f * static_cast<float>(std::hypot(static_cast<double>(dx), static_cast<double>(dy))) /
                   static_cast<float>(R);
    const std::int64_t shift = dy * W + dx;
    float sum = 0.0f;
    for (std::size_t k = 0; k < kept.size(); ++k) {
      const float* a = pixels.data() + kept[k] * channels;
      const float* s =
          pixels.data() + static_cast<std::size_t>(static_cast<std::int64_t>(kept[k]) + shift) * channels;
      for (std::size_t ch = 0; ch < channels; ++ch) sum += (a[ch] - s[ch]) * (a[ch] - s[ch]);
      // The sum can only grow, so a partial score already at or above the best cannot win. Testing
      // every 32 pixels keeps the check itself cheap.
      if ((k + 1) % 32 == 0 && best && penalty * sum / denominator >= best_score) return;
    }
    const float value = penalty * sum / denominator;
    if (!best || value < best_score) {
      best = std::pair{static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy)};
      best_score = value;
    }
  };
  // R = 100 gives a step of 4 and 51 positions along each axis.
  const std::int64_t J = std::max<std::int64_t>(R / 24, 1);
  for (std::int64_t dy = -R; dy <= R; dy += J) {
    for (std::int64_t dx = -R; dx <= R; dx += J) score(dx, dy);
  }
  // Below R = 48 the step is already 1 and the grid has tried every shift, so there is nothing to
  // refine.
  if (R >= 48 && best) {
    // The centre is copied because score() may replace `best` while the loops below still depend
    // on it.
    const std::int64_t ex = best->first, ey = best->second;
    for (std::int64_t dy = ey - J; dy <= ey + J; ++dy) {
      for (std::int64_t dx = ex - J; dx <= ex + J; ++dx) score(dx, dy);
    }
  }
  return best;
}

}  // namespace ostrel::algo::inpaint
