// The Remove tool's fill: compact holes completed in one go, holes scattered thinly over a large
// area tile by tile, each tile from a window around it, with the membrane when nothing can be copied.

#include "ostrel/algo/remove.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "ostrel/algo/poisson.hpp"

namespace ostrel::algo::remove {

namespace {

// Marks a pixel whose distance to a known pixel has not been found yet. hole_radius also returns
// it when the whole mask is set.
constexpr std::uint32_t FAR = std::numeric_limits<std::uint32_t>::max();

// Tests by division, so the product that might wrap is never formed. Callers run it before each
// multiplication they rely on.
bool overflows(std::size_t a, std::size_t b) noexcept {
  return b != 0 && a > std::numeric_limits<std::size_t>::max() / b;
}

// Saturates at FAR, because FAR + 1 would wrap to 0 and make an unreached pixel look like a known
// one.
std::uint32_t step(std::uint32_t d) noexcept {
  return d == FAR ? FAR : d + 1;
}

// The completion, or the membrane when it finds nothing to copy from.
std::expected<std::vector<float>, Cancelled> fill(std::size_t w, std::size_t h, std::size_t c,
                                                  std::span<const float> pixels,
                                                  std::span<const std::uint8_t> mask, std::uint64_t seed,
                                                  Callbacks callbacks) {
  auto done = nonlocal::complete_with(w, h, c, pixels, mask, fill_options(seed), callbacks);
  // The result has two layers: an outer error is a cancellation and is passed on, while an empty
  // inner value means nothing to copy and leads to the membrane. The membrane is given only the
  // cancel callback.
  if (!done) return std::unexpected(done.error());
  if (*done) return std::move(**done);
  return poisson::membrane_fill_bytes(w, h, c, pixels, mask, callbacks.cancel);
}

}  // namespace

// Everything but the seed is fixed, so fills of equal input differ in their options only through
// the seed.
nonlocal::CompletionOptions fill_options(std::uint64_t seed) {
  nonlocal::CompletionOptions o;
  o.patch_radius = 3;
  o.max_iterations = 10;
  o.passes = 2;
  o.seed = seed;
  o.texture_weight = 50.0f;
  o.tolerance = 0.1f / 255.0f;
  return o;
}

// Two-pass distance transform: each masked pixel gets its number of steps, diagonals included, to
// the nearest unmasked pixel, and the largest is returned. A 5 by 5 hole inside known pixels gives
// 3. Pixels beyond the image do not count as known, so the row 0 1 1 1 1 gives 4. A size mismatch
// gives 0.
std::uint32_t hole_radius(std::size_t width, std::size_t height, std::span<const std::uint8_t> mask) {
  if (overflows(width, height) || mask.size() != width * height) return 0;
  std::vector<std::uint32_t> d(mask.size());
  bool any = false, all = true;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    d[i] = mask[i] ? FAR : 0;
    any = any || mask[i];
    all = all && mask[i];
  }
  // A mask of size zero leaves `all` true as well, so this test has to come first for it to return
  // 0 instead of FAR.
  if (!any) return 0;
  if (all) return FAR;
  const std::size_t w = width;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      std::uint32_t& v = d[y * w + x];
      if (v == 0) continue;
      // The forward pass looks only at neighbours already visited: left, and the three above.
      if (x > 0) v = std::min(v, step(d[y * w + x - 1]));
      if (y > 0) {
        const std::size_t up = (y - 1) * w + x;
        v = std::min(v, step(d[up]));
        if (x > 0) v = std::min(v, step(d[up - 1]));
        if (x + 1 < w) v = std::min(v, step(d[up + 1]));
      }
    }
  }
  std::uint32_t largest = 0;
  // The backward pass folds in the other four neighbours. Only then is a distance final, which is
  // why the maximum is gathered here and not in the first pass.
  for (std::size_t y = height; y-- > 0;) {
    for (std::size_t x = w; x-- > 0;) {
      std::uint32_t& v = d[y * w + x];
      if (v == 0) continue;
      if (x + 1 < w) v = std::min(v, step(d[y * w + x + 1]));
      if (y + 1 < height) {
        const std::size_t down = (y + 1) * w + x;
        v = std::min(v, step(d[down]));
        if (x + 1 < w) v = std::min(v, step(d[down + 1]));
        if (x > 0) v = std::min(v, step(d[down - 1]));
      }
      if (mask[y * w + x]) largest = std::max(largest, v);
    }
  }
  return largest;
}

// Grows the set pixels by a square of side 2 * radius + 1, so with radius 1 a single pixel becomes
// 3 by 3. Rows and columns are handled separately with running counts, which keeps the cost per
// pixel independent of the radius. The result holds 0 and 1, except that radius 0 or a size
// mismatch returns the input values unchanged.
std::vector<std::uint8_t> dilate(std::size_t width, std::size_t height, std::span<const std::uint8_t> mask,
                                 std::uint32_t radius) {
  if (radius == 0 || overflows(width, height) || mask.size() != width * height)
    return {mask.begin(), mask.end()};
  const std::size_t r = radius;
  std::vector<std::uint8_t> across(mask.size(), 0), out(mask.size(), 0);
  // Sliding counts of the set pixels in the window [i − r, i + r] along each row, then each column.
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* in = mask.data() + y * width;
    std::uint8_t* o = across.data() + y * width;
    std::size_t count = 0;
    // Preloads the window without its leading pixel, which the loop adds itself. With r = 2,
    // pixels 0 and 1 are counted here, x = 0 adds pixel 2, and x = 3 drops pixel 0.
    for (std::size_t x = 0; x < std::min(r, width); ++x) count += in[x] ? 1 : 0;
    for (std::size_t x = 0; x < width; ++x) {
      if (x + r < width && in[x + r]) ++count;
      if (x > r && in[x - r - 1]) --count;
      o[x] = count > 0 ? 1 : 0;
    }
  }
  for (std::size_t x = 0; x < width; ++x) {
    std::size_t count = 0;
    // `across` holds only 0 and 1, so its values can be summed directly.
    for (std::size_t y = 0; y < std::min(r, height); ++y) count += across[y * width + x];
    for (std::size_t y = 0; y < height; ++y) {
      if (y + r < height) count += across[(y + r) * width + x];
      if (y > r) count -= across[(y - r - 1) * width + x];
      out[y * width + x] = count > 0 ? 1 : 0;
    }
  }
  return out;
}

// Floods the unstroked pixels from the image border and sets whatever the flood missed: the stroke
// itself and the areas it encloses. The flood moves in four directions only, so a stroke whose
// pixels touch just at corners still closes a loop. The image edge is no wall: an area shut in by
// the stroke and the edge stays unset.
std::vector<std::uint8_t> close_loops(std::size_t width, std::size_t height,
                                      std::span<const std::uint8_t> stroke) {
  if (overflows(width, height) || stroke.size() != width * height || width == 0 || height == 0)
    return {stroke.begin(), stroke.end()};
  std::vector<std::uint8_t> reached(stroke.size(), 0);
  std::vector<std::size_t> stack;
  const auto seed = [&](std::size_t i) {
    if (stroke[i] || reached[i]) return;
    // Marked when pushed, not when popped, so a pixel enters the stack at most once.
    reached[i] = 1;
    stack.push_back(i);
  };
  for (std::size_t x = 0; x < width; ++x) seed(x), seed((height - 1) * width + x);
  for (std::size_t y = 0; y < height; ++y) seed(y * width), seed(y * width + width - 1);
  while (!stack.empty()) {
    const std::size_t i = stack.back();
    stack.pop_back();
    const std::size_t x = i % width, y = i / width;
    // The x tests keep i - 1 and i + 1 from running into the neighbouring row.
    if (x > 0) seed(i - 1);
    if (x + 1 < width) seed(i + 1);
    if (y > 0) seed(i - width);
    if (y + 1 < height) seed(i + width);
  }
  std::vector<std::uint8_t> out(stroke.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = reached[i] ? 0 : 1;
  return out;
}

// Returns a full-size copy of the pixels with the masked ones filled, or Cancelled. Inconsistent
// sizes, zero channels or a mask with nothing set give the pixels back unchanged.
std::expected<std::vector<float>, Cancelled> remove_with(std::size_t width, std::size_t height,
                                                         std::size_t channels, std::span<const float> pixels,
                                                         std::span<const std::uint8_t> mask,
                                                         std::uint64_t seed, Callbacks callbacks) {
  const auto copy = [&] { return std::vector<float>(pixels.begin(), pixels.end()); };
  if (overflows(width, height) || mask.size() != width * height || channels == 0 ||
      overflows(width * height, channels) || width * height * channels != pixels.size())
    return copy();
  std::size_t holes = 0, x0 = width, y0 = height, x1 = 0, y1 = 0;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      if (!mask[y * width + x]) continue;
      ++holes;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
    }
  }
  if (holes == 0) return copy();
  // The cap keeps the FAR of a fully set mask from blowing up the sizes below. A radius of 40
  // gives tiles of 320 and a margin of 240; a radius of 3 falls back to 256 and 48.
  const std::size_t r = std::min<std::uint32_t>(hole_radius(width, height, mask), 1048576);
  const std::size_t tile = std::max<std::size_t>(8 * r, 256);
  const std::size_t margin = std::max<std::size_t>(6 * r, 48);
  const std::size_t bw = x1 - x0, bh = y1 - y0;
  // The hole covers less than a quarter of its bounding box, which is more than two tiles long.
  const bool tiled = bw * bh > 4 * holes && std::max(bw, bh) > 2 * tile;
  if (!tiled) return fill(width, height, channels, pixels, mask, seed, callbacks);

  std::vector<float> work = copy();
  // `work` and `open` advance together: a finished tile's pixels are stored and no longer open, so
  // later windows overlapping it treat them as known. The tiles therefore depend on their order
  // and cannot simply run in parallel.
  std::vector<std::uint8_t> open(mask.begin(), mask.end());
  const std::size_t columns = (bw + tile - 1) / tile, rows = (bh + tile - 1) / tile;
  const std::size_t count = columns * rows;
  std::vector<float> window;
  std::vector<std::uint8_t> window_mask;
  for (std::size_t k = 0; k < count; ++k) {
    if (callbacks.cancel()) return std::unexpected(Cancelled{});
    const std::size_t cx0 = x0 + (k % columns) * tile, cy0 = y0 + (k / columns) * tile;
    const std::size_t cx1 = std::min(cx0 + tile, x1), cy1 = std::min(cy0 + tile, y1);
    bool any = false;
    for (std::size_t y = cy0; y < cy1 && !any; ++y) {
      for (std::size_t x = cx0; x < cx1; ++x) {
        if (open[y * width + x]) {
          any = true;
          break;
        }
      }
    }
    if (!any) continue;
    // Compared before subtracting, since the unsigned difference would wrap near the left or top
    // edge.
    const std::size_t wx0 = cx0 > margin ? cx0 - margin : 0, wy0 = cy0 > margin ? cy0 - margin : 0;
    const std::size_t wx1 = std::min(cx1 + margin, width), wy1 = std::min(cy1 + margin, height);
    const std::size_t ww = wx1 - wx0, wh = wy1 - wy0;
    window.resize(ww * wh * channels);
    window_mask.resize(ww * wh);
    for (std::size_t y = 0; y < wh; ++y) {
      std::copy_n(work.data() + ((wy0 + y) * width + wx0) * channels, ww * channels,
                  window.data() + y * ww * channels);
      std::copy_n(open.data() + (wy0 + y) * width + wx0, ww, window_mask.data() + y * ww);
    }
    const auto progress = [&](float p) {
      // Maps the tile's own progress onto the whole run: p = 0.5 in tile 3 of 8 reports 3.5 / 8 =
      // 0.4375.
      const float value = std::clamp((static_cast<float>(k) + p) / static_cast<float>(count), 0.0f, 1.0f);
      if (std::isfinite(value)) callbacks.progress(value);
    };
    auto filled =
        fill(ww, wh, channels, window, window_mask, seed + k, Callbacks{callbacks.cancel, progress});
    if (!filled) return std::unexpected(filled.error());
    // Only the tile's own open pixels are taken over. Holes filled in the margin are discarded and
    // left to the tile they belong to, and known pixels keep their exact input values.
    for (std::size_t y = cy0; y < cy1; ++y) {
      for (std::size_t x = cx0; x < cx1; ++x) {
        const std::size_t i = y * width + x;
        if (!open[i]) continue;
        std::copy_n(filled->data() + ((y - wy0) * ww + (x - wx0)) * channels, channels,
                    work.data() + i * channels);
        open[i] = 0;
      }
    }
  }
  return work;
}

}  // namespace ostrel::algo::remove
