#pragma once
// Building selection tiles through the raster tile driver: each worker writes a tile into its own
// reused buffer and only a tile that is neither all 0 nor all 255 becomes a stored tile, so empty
// and solid tiles cost no allocation.

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/raster/surface.hpp"
#include "ostrel/raster/tile_driver.hpp"

namespace ostrel::algo::selection::detail {

namespace td = raster::tile_driver;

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

inline std::shared_ptr<raster::Tile> tile_of(const std::uint8_t* bytes) {
  auto t = std::make_shared<raster::Tile>();
  t->data.assign(bytes, bytes + raster::TILE_PIXELS);
  return t;
}

// What a finished tile of bytes becomes in a surface that starts empty: nothing (every byte 0), the shared solid tile (every byte
// 255) or a stored copy.
inline td::Result finish_tile(const std::uint8_t* bytes, std::uint8_t lo, std::uint8_t hi,
                              const std::shared_ptr<raster::Tile>& solid) {
  if (hi == 0) return td::Result::keep();
  if (lo == 255) return td::Result::put(solid);
  return td::Result::put(tile_of(bytes));
}

// The selection routines answer surfaces, never errors: a pass that cannot get its memory ends the
// way a failed allocation anywhere else does.
inline std::vector<td::Position> positions(const geom::Rect& area) {
  auto p = td::positions(area);
  if (!p) throw std::bad_alloc();
  return std::move(*p);
}

inline void run(raster::Surface& target, const std::vector<td::Position>& positions,
                base::FunctionRef<td::Result(const td::Position&)> kernel, bool prune = false) {
  if (!td::run(target, positions, kernel, {.prune = prune})) throw std::bad_alloc();
}

}  // namespace ostrel::algo::selection::detail
