#pragma once
// Building selection tiles: each worker writes a tile into its own reused buffer and only a tile
// that is neither all 0 nor all 255 becomes a stored tile, so empty and solid tiles cost no
// allocation.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::selection::detail {

// One tile of bytes owned by the calling worker, zeroed on request.
inline std::uint8_t* tile_scratch(bool zero) {
  thread_local std::vector<std::uint8_t> buffer(raster::TILE_PIXELS);
  if (zero) std::memset(buffer.data(), 0, buffer.size());
  return buffer.data();
}

inline std::shared_ptr<raster::Tile> solid_selection_tile() {
  auto t = std::make_shared<raster::Tile>();
  t->data.assign(raster::TILE_PIXELS, 255);
  return t;
}

// What a finished tile of bytes becomes: nothing (every byte 0), the shared solid tile (every byte
// 255) or a stored copy.
inline std::optional<raster::TileEntry> finish_tile(geom::TileCoord coord, const std::uint8_t* bytes,
                                                    std::uint8_t lo, std::uint8_t hi,
                                                    const std::shared_ptr<raster::Tile>& solid) {
  if (hi == 0) return std::nullopt;
  if (lo == 255) return raster::TileEntry{coord, solid};
  auto t = std::make_shared<raster::Tile>();
  t->data.assign(bytes, bytes + raster::TILE_PIXELS);
  return raster::TileEntry{coord, std::move(t)};
}

inline std::vector<geom::TileCoord> tile_coords(const geom::Rect& rect) {
  std::vector<geom::TileCoord> out;
  out.reserve(static_cast<std::size_t>(rect.tiles().size()));
  for (geom::TileCoord c : rect.tiles()) out.push_back(c);
  return out;
}

}  // namespace ostrel::algo::selection::detail
