#include "ostrel/algo/remap.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "ostrel/base/parallel.hpp"
#include "ostrel/raster/tile_budget.hpp"

namespace ostrel::algo::remap {
namespace {

using geom::Rect;

// Tiles remapped on the pool before their results are written; bounds the memory held at once.
constexpr std::size_t BATCH = 64;

constexpr std::int64_t I32_MIN = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t I32_MAX = std::numeric_limits<std::int32_t>::max();

struct Piece {
  Rect from;                        // source pixels
  Rect to;                          // their image; empty when it leaves the 32-bit range
  std::vector<std::uint8_t> bytes;  // `to` as stored samples
};

// The image of a rectangle's pixels under the map (the map sends rectangles to rectangles).
bool image_of(const Rect& r, const PixelMap& map, Rect& out) {
  const auto [ax, ay] = map(r.x0, r.y0);
  const auto [bx, by] = map(std::int64_t{r.x1} - 1, std::int64_t{r.y1} - 1);
  const std::int64_t x0 = std::min(ax, bx), x1 = std::max(ax, bx) + 1;
  const std::int64_t y0 = std::min(ay, by), y1 = std::max(ay, by) + 1;
  if (x0 < I32_MIN || y0 < I32_MIN || x1 > I32_MAX || y1 > I32_MAX) return false;
  out = Rect{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::int32_t>(x1),
             static_cast<std::int32_t>(y1)};
  return true;
}

template <std::size_t Bpp>
void move_pixels(const Rect& from, const Rect& to, const PixelMap& map, const std::uint8_t* src,
                 std::uint8_t* dst) {
  const std::size_t w = from.width();
  const std::size_t out_w = to.width();
  for (std::int32_t y = from.y0; y < from.y1; ++y) {
    const std::uint8_t* row = src + static_cast<std::size_t>(y - from.y0) * w * Bpp;
    // Along a row the target moves by a constant step.
    auto [tx, ty] = map(from.x0, y);
    const std::int64_t sx = map.xx, sy = map.yx;
    for (std::size_t i = 0; i < w; ++i, tx += sx, ty += sy) {
      const std::size_t at =
          (static_cast<std::size_t>(ty - to.y0) * out_w + static_cast<std::size_t>(tx - to.x0)) * Bpp;
      std::memcpy(dst + at, row + i * Bpp, Bpp);
    }
  }
}

using MoveFn = void (*)(const Rect&, const Rect&, const PixelMap&, const std::uint8_t*, std::uint8_t*);

template <std::size_t... N>
MoveFn mover_for(std::size_t bpp, std::index_sequence<N...>) {
  MoveFn out = nullptr;
  ((bpp == N + 1 ? (out = move_pixels<N + 1>, true) : false) || ...);
  return out;
}

// The few pixels whose place leaves the 32-bit range are dropped; the rest are written one by one.
void write_in_range(raster::Surface& out, const raster::Surface& in, const Rect& from, const PixelMap& map) {
  std::vector<float> px(in.format().channels());
  for (std::int32_t y = from.y0; y < from.y1; ++y) {
    for (std::int32_t x = from.x0; x < from.x1; ++x) {
      const auto [tx, ty] = map(x, y);
      if (tx < I32_MIN || tx > I32_MAX || ty < I32_MIN || ty > I32_MAX) continue;
      in.read_pixel(x, y, px);
      out.write_pixel(static_cast<std::int32_t>(tx), static_cast<std::int32_t>(ty), px);
    }
  }
}

}  // namespace

raster::Surface remap_surface(const raster::Surface& surface, const PixelMap& map) {
  const std::vector<float> fill = surface.default_pixel();
  raster::Surface out = raster::Surface::with_default(surface.format(), fill);
  const Rect bounds = surface.content_bounds();
  if (bounds.is_empty()) return out;

  // Only stored tiles can hold pixels that differ from the default.
  std::vector<Rect> parts;
  for (const auto& [coord, tile] : surface.tiles()) {
    const Rect r = coord.rect().intersect(bounds);
    if (!r.is_empty()) parts.push_back(r);
  }
  // Every stored position comes out with a tile of its own, also where the input shared one.
  if (!raster::tile_budget::admit_tiles(parts.size(), surface.format())) throw std::bad_alloc();
  const std::size_t bpp = surface.format().bytes_per_pixel();
  const MoveFn mover = mover_for(bpp, std::make_index_sequence<20>{});
  for (std::size_t first = 0; first < parts.size(); first += BATCH) {
    const std::size_t count = std::min(BATCH, parts.size() - first);
    std::vector<Piece> pieces(count);
    base::parallel_for(count, [&](std::size_t k) {
      Piece& piece = pieces[k];
      piece.from = parts[first + k];
      if (!image_of(piece.from, map, piece.to)) {
        piece.to = Rect{};
        return;
      }
      const std::vector<std::uint8_t> src = surface.to_interleaved(piece.from);
      piece.bytes.resize(piece.to.area() * bpp);
      mover(piece.from, piece.to, map, src.data(), piece.bytes.data());
    });
    for (Piece& piece : pieces) {
      if (piece.to.is_empty()) {
        write_in_range(out, surface, piece.from, map);
      } else {
        out.write_interleaved(piece.to, piece.bytes);
      }
    }
  }
  out.prune();
  return out;
}

}  // namespace ostrel::algo::remap
