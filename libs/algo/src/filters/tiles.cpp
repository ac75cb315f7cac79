// Tiles: a grid of square tiles, each pushed by its own random offset, with the gaps filled.

#include <algorithm>
#include <cmath>

#include "later_bodies.hpp"
#include "stylize_util.hpp"

namespace ostrel::algo::stylize2 {

using namespace stylize_util;

// Works backwards from each output pixel: it looks for the displaced tile that covers the pixel
// and reads the source at the position before the push. Pixels outside the bounds keep their
// cropped value.
Samples tiles(const Window& w, const Tile& t, const FilterContext& cx, const filters::Tiles& f) {
  Samples out = image::crop(w, t);
  const std::size_t c = w.channels;
  const geom::Rect& b = cx.bounds;
  if (c == 0 || b.is_empty()) return out;
  const Convert cv(cx.mode, cx.alpha);
  // The fill colours are copied whole into a pixel of c samples, so the two channel counts must
  // agree.
  if (cv.channels() != c) return out;
  const std::uint32_t n = std::clamp<std::uint32_t>(f.count, 1, 99);
  // clamp would let a NaN through, hence the separate test.
  const float m = std::isnan(f.max_offset) ? 0.0f : std::clamp(f.max_offset, 0.0f, 99.0f);
  const auto bw = static_cast<float>(b.width()), bh = static_cast<float>(b.height());
  // The shorter side holds n tiles, none smaller than a pixel. Bounds of 300 × 200 with a count of
  // 10 give s = 20, and an offset setting of 50 then gives a = 10.
  const float s = std::max(std::min(bw, bh) / static_cast<float>(n), 1.0f);
  const float a = (m / 100.0f) * s;
  const std::vector<float> fore = cv.samples_of(rgba_of(f.foreground));
  const std::vector<float> back = cv.samples_of(rgba_of(f.background));
  const std::size_t colours = cx.alpha ? c - 1 : c;
  std::size_t i = 0;
  for (std::int32_t y = t.y0; y < t.y1; ++y) {
    for (std::int32_t x = t.x0; x < t.x1; ++x, i += c) {
      if (!b.contains(x, y)) continue;
      const float fx = static_cast<float>(x) + 0.5f - static_cast<float>(b.x0);
      const float fy = static_cast<float>(y) + 0.5f - static_cast<float>(b.y0);
      const std::int32_t ci = floor_i32(fx / s), cj = floor_i32(fy / s);
      bool covered = false;
      float ox_win = 0, oy_win = 0;
      // The offset setting stops at 99, so a stays below s. For unit values from 0 to 1 a tile
      // moves by less than its own side, and only the nine cells around the pixel can cover it.
      for (std::int64_t j = std::int64_t{cj} - 1; j <= std::int64_t{cj} + 1; ++j) {
        if (j < 0 || s * static_cast<float>(j) >= bh) continue;
        for (std::int64_t k = std::int64_t{ci} - 1; k <= std::int64_t{ci} + 1; ++k) {
          if (k < 0 || s * static_cast<float>(k) >= bw) continue;
          const auto gi = static_cast<std::int32_t>(k), gj = static_cast<std::int32_t>(j);
          // The offset depends on the grid cell and the seed, not on the output rectangle, so
          // separately rendered pieces agree on it.
          const float ox = (2.0f * unit(gi, gj, f.seed, 0x983BB0C1u) - 1.0f) * a;
          const float oy = (2.0f * unit(gi, gj, f.seed, 0x635663E0u) - 1.0f) * a;
          const float u = fx - ox - s * static_cast<float>(k), v = fy - oy - s * static_cast<float>(j);
          // Later tiles in reading order lie on top, so the last one found wins.
          if (u >= 0 && u < s && v >= 0 && v < s) covered = true, ox_win = ox, oy_win = oy;
        }
      }
      float* px = out.data() + i;
      if (covered) {
        // A tile cut off by the far edge can show positions beyond the bounds; the clamp repeats
        // the edge pixel there.
        const std::int32_t sx = std::clamp(floor_i32(static_cast<float>(x) + 0.5f - ox_win), b.x0, b.x1 - 1);
        const std::int32_t sy = std::clamp(floor_i32(static_cast<float>(y) + 0.5f - oy_win), b.y0, b.y1 - 1);
        const float* src = at(w, sx, sy);
        for (std::size_t k = 0; k < c; ++k) px[k] = src ? src[k] : 0.0f;
        continue;
      }
      // The pixel still holds the cropped source here, which Inverse and Unaltered rely on.
      // Inverse leaves alpha alone.
      switch (f.fill) {
        case filters::TileFill::Background: std::copy(back.begin(), back.end(), px); break;
        case filters::TileFill::Foreground: std::copy(fore.begin(), fore.end(), px); break;
        case filters::TileFill::Inverse:
          for (std::size_t k = 0; k < colours; ++k) px[k] = 1.0f - px[k];
          break;
        case filters::TileFill::Unaltered: break;
      }
    }
  }
  return out;
}

}  // namespace ostrel::algo::stylize2
