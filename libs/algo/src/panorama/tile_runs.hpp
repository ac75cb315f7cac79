#pragma once
// A surface's stored bytes read where they lie: the parts of the panorama work that turn 8-bit
// pixels into floats through tables of the 256 values take each row's bytes from its tiles.

#include <cstddef>
#include <cstdint>

#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::panorama {

// Calls f(y, x, count, bytes) for each run of `count` pixels of a row of `rect` that lie in one tile,
// from (x, y): `bytes` holds the run's stored pixels one after the other, or is null where no tile
// is stored and every pixel is the surface's default.
template <class F>
void each_tile_run(const raster::Surface& source, const geom::Rect& rect, F&& f) {
  const std::size_t bpp = source.format().bytes_per_pixel();
  const raster::TileMap& tiles = source.tiles();
  for (const geom::TileCoord t : rect.tiles()) {
    const geom::Rect c = rect.intersect(t.rect());
    if (c.is_empty()) continue;
    const auto it = tiles.find(t);
    const std::uint8_t* data = it == tiles.end() ? nullptr : it->second->data.data();
    const auto count = static_cast<std::size_t>(c.width());
    for (std::int32_t y = c.y0; y < c.y1; ++y) {
      const std::uint8_t* from =
          data ? data + ((static_cast<std::size_t>(y & 255) << 8) | static_cast<std::size_t>(c.x0 & 255)) * bpp
               : nullptr;
      f(y, c.x0, count, from);
    }
  }
}

}  // namespace ostrel::algo::panorama
