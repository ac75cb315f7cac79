/*
 * Selects the pixels that resemble the one at a given point, either across the whole picture or
 * only where they connect to it. The surface and span overloads wrap their source as a tile reader
 * and hand over to the first region function. That one reads the seed, lets classify mark matches
 * in a byte map, runs fill on the map if the selection must be contiguous, and has extract cut the
 * result out. The map and the bounds use coordinates relative to the picture rectangle, and
 * extract converts back to document coordinates.
 */
#include "ostrel/algo/selection/flood.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "ostrel/base/big_buffer.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/raster/tile.hpp"

namespace ostrel::algo::flood {

using geom::Rect;
using raster::Rgba8;
using selection::Region;

namespace {

constexpr std::int64_t TILE = 256;

// Match map values: a pixel that fails the rule, one that passes it, one the flood reached.
constexpr std::uint8_t OUT = 0;
constexpr std::uint8_t OPEN = 1;
// Must keep its top bit set while OUT and OPEN have it clear, because is_hit looks at that bit
// alone.
constexpr std::uint8_t HIT = 255;

// An inclusive box. The initial values make x0 greater than x1, which marks it as empty, and the
// first add replaces them through min and max.
struct Bounds {
  std::size_t x0 = std::numeric_limits<std::size_t>::max(), x1 = 0, y0 = std::numeric_limits<std::size_t>::max(), y1 = 0;
  bool empty() const { return x0 > x1; }
  void add(std::size_t l, std::size_t r, std::size_t y) {
    x0 = std::min(x0, l);
    x1 = std::max(x1, r);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
  }
  void add(const Bounds& o) {
    if (o.empty()) return;
    add(o.x0, o.x1, o.y0);
    y1 = std::max(y1, o.y1);
  }
};

// Rounds down to a multiple of 256 for negative values too, where plain division would round
// towards zero: -1 and -256 both give -256.
std::int64_t floor_tile(std::int64_t v) { return (v >= 0 ? v / TILE : -((-v + TILE - 1) / TILE)) * TILE; }

// The pieces of `rect` cut by the 256-pixel grid of document coordinates, so that a surface reader
// meets one stored tile per piece.
std::vector<Rect> tiles_of(const Rect& rect) {
  // For x from -10 to 300 the pieces are -10 to 0, 0 to 256 and 256 to 300. The loops count in 64
  // bits so that adding TILE near the 32-bit limit cannot overflow.
  std::vector<Rect> out;
  for (std::int64_t ty = floor_tile(rect.y0); ty < rect.y1; ty += TILE) {
    for (std::int64_t tx = floor_tile(rect.x0); tx < rect.x1; tx += TILE) {
      out.push_back({static_cast<std::int32_t>(std::max<std::int64_t>(tx, rect.x0)),
                     static_cast<std::int32_t>(std::max<std::int64_t>(ty, rect.y0)),
                     static_cast<std::int32_t>(std::min<std::int64_t>(tx + TILE, rect.x1)),
                     static_cast<std::int32_t>(std::min<std::int64_t>(ty + TILE, rect.y1))});
    }
  }
  return out;
}

// Every pixel of the picture tested once, tile by tile on the pool. Without a flood to follow the
// matches are the hits at once, and the bounds are gathered here.
Bounds classify(TileReader read, const Rect& rect, const Rule& rule, std::vector<std::uint8_t>& map, bool hit_now) {
  const std::vector<Rect> tiles = tiles_of(rect);
  // One slot per tile lets the tasks record bounds without a lock; they are merged after the loop.
  std::vector<Bounds> found(tiles.size());
  const std::size_t w = rect.width();
  const std::uint8_t mark = hit_now ? HIT : OPEN;
  base::parallel_for(tiles.size(), [&](std::size_t i) {
    // One buffer per thread, reused between tiles. A piece is at most 256 by 256 pixels, and the
    // buffer has to hold that many.
    thread_local std::vector<Rgba8> scratch(raster::TILE_PIXELS);
    const Rect& t = tiles[i];
    const std::size_t tw = t.width(), th = t.height();
    const std::span<Rgba8> px(scratch.data(), tw * th);
    // Called from several pool threads at once, so a reader must cope with concurrent calls.
    read(t, px);
    const std::size_t left = static_cast<std::size_t>(std::int64_t{t.x0} - rect.x0);
    const std::size_t top = static_cast<std::size_t>(std::int64_t{t.y0} - rect.y0);
    Bounds b;
    for (std::size_t r = 0; r < th; ++r) {
      std::uint8_t* dst = map.data() + (top + r) * w + left;
      const Rgba8* src = px.data() + r * tw;
      // Without a match first stays above last, and the row adds nothing to the bounds.
      std::size_t first = tw, last = 0;
      for (std::size_t c = 0; c < tw; ++c) {
        const bool m = rule.matches(src[c]);
        dst[c] = m ? mark : OUT;
        if (m) {
          first = std::min(first, c);
          last = c;
        }
      }
      if (first <= last) b.add(left + first, left + last, top + r);
    }
    found[i] = b;
  });
  Bounds all;
  for (const Bounds& b : found) all.add(b);
  return all;
}

// Scanline flood over the open pixels: one stack entry per run start, and the map is its own
// visited set, so nothing recurses and nothing is pushed twice per run.
Bounds fill(std::vector<std::uint8_t>& map, std::size_t w, std::size_t h, std::size_t sx, std::size_t sy) {
  // Spreads up, down, left and right but not diagonally, since the neighbouring rows are searched
  // only between l and r. It returns empty bounds if the start pixel is not OPEN.
  Bounds b;
  std::vector<std::pair<std::size_t, std::size_t>> stack{{sx, sy}};
  std::uint8_t* m = map.data();
  while (!stack.empty()) {
    const auto [x, y] = stack.back();
    stack.pop_back();
    std::uint8_t* row = m + y * w;
    // The run may have been filled through another entry since this one was pushed.
    if (row[x] != OPEN) continue;
    std::size_t l = x, r = x;
    while (l > 0 && row[l - 1] == OPEN) --l;
    while (r + 1 < w && row[r + 1] == OPEN) ++r;
    // Marking the run before the scans keeps later scans of this row from pushing it again.
    std::memset(row + l, HIT, r - l + 1);
    b.add(l, r, y);
    // Pushes the first open pixel of each run within l to r. With l = 2 and r = 7, open pixels at
    // 0 to 3 and at 6 push 2 and 6; the entry at 2 is widened back to 0 when popped.
    auto scan = [&](const std::uint8_t* next, std::size_t ny) {
      bool in_run = false;
      for (std::size_t c = l; c <= r; ++c) {
        const bool open = next[c] == OPEN;
        if (open && !in_run) stack.emplace_back(c, ny);
        in_run = open;
      }
    };
    if (y > 0) scan(row - w, y - 1);
    if (y + 1 < h) scan(row + w, y + 1);
  }
  return b;
}

// Coverage of an edge pixel by the number of hits among its nine and whether it is one.
struct Soft {
  // Indexed first by the hit count, 0 to 9 with the centre included, then by whether the centre is
  // a hit.
  std::array<std::array<std::uint8_t, 2>, 10> v{};
  Soft() {
    for (int n = 0; n <= 9; ++n) {
      for (int centre = 0; centre < 2; ++centre) {
        if (n == 0 || n == 9) {
          v[static_cast<std::size_t>(n)][static_cast<std::size_t>(centre)] = centre ? 255 : 0;
          continue;
        }
        // The factor is n / 9 halved, so a non-hit stays below one half and a hit above it. With n
        // = 5 a non-hit gets 71 and a hit 198; a lone hit gets 142.
        float k = static_cast<float>(n * 255) / 2295.0f * 0.5f;
        if (centre) k += 0.5f;
        v[static_cast<std::size_t>(n)][static_cast<std::size_t>(centre)] =
            static_cast<std::uint8_t>(std::min(std::round(k * 255.0f), 255.0f));
      }
    }
  }
};

int is_hit(std::uint8_t v) { return v >> 7; }

// Expects non-empty bounds. Smoothing widens the box by one pixel on each side, because non-hits
// next to a hit also get coverage, and the box is then cut to the picture. The bounds are
// inclusive while the resulting rectangle excludes its right and bottom edges, hence the added 1.
Region extract(const std::vector<std::uint8_t>& map, const Rect& rect, const Bounds& b, bool anti_alias) {
  static const Soft soft;
  const std::size_t w = rect.width(), h = rect.height();
  const std::size_t g = anti_alias ? 1 : 0;
  const std::size_t left = b.x0 >= g ? b.x0 - g : 0, top = b.y0 >= g ? b.y0 - g : 0;
  const std::size_t right = std::min(b.x1 + g + 1, w), bottom = std::min(b.y1 + g + 1, h);
  const std::size_t ow = right - left;
  Region out;
  out.rect = {static_cast<std::int32_t>(rect.x0 + static_cast<std::int64_t>(left)),
              static_cast<std::int32_t>(rect.y0 + static_cast<std::int64_t>(top)),
              static_cast<std::int32_t>(rect.x0 + static_cast<std::int64_t>(right)),
              static_cast<std::int32_t>(rect.y0 + static_cast<std::int64_t>(bottom))};
  out.mask = base::mapped_vector<std::uint8_t>(ow * (bottom - top));
  // Tasks only read the map and write separate rows of the mask.
  base::parallel_for_ranges(bottom - top, 16, [&](std::size_t r0, std::size_t r1) {
    for (std::size_t r = r0; r < r1; ++r) {
      const std::size_t py = top + r;
      std::uint8_t* dst = out.mask.data() + r * ow;
      const std::uint8_t* row = map.data() + py * w;
      if (!anti_alias) {
        // Pixels still OPEN matched the rule but were not reached by the flood, so they get 0.
        for (std::size_t px = left; px < right; ++px) dst[px - left] = row[px] == HIT ? 255 : 0;
        continue;
      }
      // Neighbours beyond the picture take the centre's value.
      auto edge_pixel = [&](std::size_t px) {
        // Using the centre for missing neighbours keeps a selection solid at the border: a corner
        // hit whose three neighbours are hits counts 4 + 5 = 9 and gets 255.
        const int centre = is_hit(row[px]);
        int n = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const std::ptrdiff_t nx = static_cast<std::ptrdiff_t>(px) + dx, ny = static_cast<std::ptrdiff_t>(py) + dy;
            if (nx < 0 || ny < 0 || nx >= static_cast<std::ptrdiff_t>(w) || ny >= static_cast<std::ptrdiff_t>(h)) {
              n += centre;
            } else {
              n += is_hit(map[static_cast<std::size_t>(ny) * w + static_cast<std::size_t>(nx)]);
            }
          }
        }
        dst[px - left] = soft.v[static_cast<std::size_t>(n)][static_cast<std::size_t>(centre)];
      };
      // The first and last rows lack a neighbouring row, so they must not reach the direct up and
      // down reads below.
      if (py == 0 || py + 1 == h) {
        for (std::size_t px = left; px < right; ++px) edge_pixel(px);
        continue;
      }
      const std::uint8_t* up = row - w;
      const std::uint8_t* down = row + w;
      for (std::size_t px = left; px < right; ++px) {
        if (px == 0 || px + 1 == w) {
          edge_pixel(px);
          continue;
        }
        // Same count as edge_pixel without the range checks, since all nine pixels are inside the
        // picture here.
        const int n = is_hit(up[px - 1]) + is_hit(up[px]) + is_hit(up[px + 1]) + is_hit(row[px - 1]) +
                      is_hit(row[px]) + is_hit(row[px + 1]) + is_hit(down[px - 1]) + is_hit(down[px]) +
                      is_hit(down[px + 1]);
        dst[px - left] = soft.v[static_cast<std::size_t>(n)][static_cast<std::size_t>(is_hit(row[px]))];
      }
    }
  });
  return out;
}

}  // namespace

Rule Rule::of(const Rgba8& seed, float tolerance) {
  // Drops the fraction, with a small allowance so that 31.9995 still counts as 32. Negative
  // tolerances become 0, and huge ones are limited to the int range.
  const float t = std::max(std::floor(tolerance + 0.001f), 0.0f);
  return {seed, base::saturating_cast<int>(t)};
}

// Gives no region when the point is outside the rectangle or nothing was selected.
std::optional<Region> region(TileReader read, const Rect& rect, std::int32_t x, std::int32_t y,
                             const Options& options) {
  if (!rect.contains(x, y)) return std::nullopt;
  const std::size_t w = rect.width(), h = rect.height();
  Rgba8 seed{};
  read({x, y, x + 1, y + 1}, std::span(&seed, 1));
  const Rule rule = Rule::of(seed, options.tolerance);
  auto map = base::mapped_vector<std::uint8_t>(w * h);
  // Without the contiguous option classify writes HIT directly and its bounds are final. With it,
  // matches are only OPEN and the bounds are replaced by those of the flood.
  Bounds b = classify(read, rect, rule, map, !options.contiguous);
  if (options.contiguous) {
    b = fill(map, w, h, static_cast<std::size_t>(std::int64_t{x} - rect.x0),
             static_cast<std::size_t>(std::int64_t{y} - rect.y0));
  }
  if (b.empty()) return std::nullopt;
  return extract(map, rect, b, options.anti_alias);
}

std::optional<Region> region(const raster::Surface& surface, const Rect& rect, std::int32_t x, std::int32_t y,
                             const Options& options) {
  return region([&](const Rect& r, std::span<Rgba8> out) { surface.read_rgba8_into(r, out); }, rect, x, y, options);
}

std::optional<Region> region(std::span<const Rgba8> pixels, const Rect& rect, std::int32_t x, std::int32_t y,
                             const Options& options) {
  // Pixels are taken as rows of the rectangle's width without gaps. Surplus entries are ignored,
  // but too few give no region.
  if (pixels.size() < rect.area()) return std::nullopt;
  const std::size_t w = rect.width();
  auto copy = [&](const Rect& r, std::span<Rgba8> out) {
    const std::size_t rw = r.width();
    // Copies the requested piece row by row. Offsets are taken from the rectangle's corner in 64
    // bits, so rectangles with negative coordinates work as well.
    for (std::size_t row = 0; row < r.height(); ++row) {
      const std::size_t from = (static_cast<std::size_t>(std::int64_t{r.y0} - rect.y0) + row) * w +
                               static_cast<std::size_t>(std::int64_t{r.x0} - rect.x0);
      std::memcpy(out.data() + row * rw, pixels.data() + from, rw * sizeof(Rgba8));
    }
  };
  return region(copy, rect, x, y, options);
}

}  // namespace ostrel::algo::flood
