/*
 * Remakes the tiles of a surface in another format while keeping their sharing. A first pass
 * numbers the distinct tiles and records, for each position, the number of its tile. The pool then
 * fills one new tile per number, and a last pass pairs the coordinates with the new tiles. A
 * refusal at any stage returns an error and drops what was made.
 */
#include "tile_map.hpp"

#include <atomic>
#include <memory>
#include <new>
#include <unordered_map>

#include "allocation.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::raster::detail {

std::expected<std::vector<TileEntry>, AllocationError> remake_tiles(
    const Surface& surface, const color::PixelFormat& target,
    base::FunctionRef<void(const std::uint8_t* in, std::uint8_t* out)> fill) {
  // Keyed by address: the surface holds every key alive for the whole call, so no address is reused.
  std::vector<const Tile*> unique;
  std::vector<std::size_t> index_of;
  const std::size_t tile_bytes = target.bytes_per_pixel() * TILE_PIXELS;
  std::vector<std::shared_ptr<Tile>> made;
  std::vector<TileEntry> placed;
  try {
    index_of.reserve(surface.tiles().size());
    std::unordered_map<const Tile*, std::size_t> seen;
    for (const auto& [coord, tile] : surface.tiles()) {
      // For positions holding tiles A, B, A, unique becomes {A, B} and index_of {0, 1, 0}.
      const auto [it, fresh] = seen.emplace(tile.get(), unique.size());
      if (fresh) unique.push_back(tile.get());
      index_of.push_back(it->second);
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(AllocationError::OutOfMemory{surface.tiles().size() * sizeof(TileEntry)});
  }
  const std::optional<std::uint64_t> total = checked_product(tile_bytes, unique.size());
  // A product that overflows is reported as UINT64_MAX.
  if (!total || *total > allocation_limit())
    return std::unexpected(AllocationError::OutOfMemory{total.value_or(UINT64_MAX)});
  try {
    made.resize(unique.size());
    placed.reserve(index_of.size());
  } catch (const std::bad_alloc&) {
    return std::unexpected(AllocationError::OutOfMemory{*total});
  }
  // Each task makes the tile it fills, so that the pages are first touched on the pool too.
  std::atomic<bool> refused{false};
  base::parallel_for(unique.size(), [&](std::size_t i) {
    if (refused.load(std::memory_order_relaxed)) return;
    try {
      auto tile = std::make_shared<Tile>();
      tile->data.resize(tile_bytes);
      fill(unique[i]->data.data(), tile->data.data());
      // Each task writes only its own slot, so made needs no lock.
      made[i] = std::move(tile);
    } catch (const std::bad_alloc&) {
      refused.store(true, std::memory_order_relaxed);
    }
  });
  if (refused.load()) return std::unexpected(AllocationError::OutOfMemory{*total});
  std::size_t k = 0;
  // The surface has not changed since the first pass, so this walk meets its entries in the same
  // order and k lines up with index_of.
  for (const auto& entry : surface.tiles()) placed.emplace_back(entry.first, made[index_of[k++]]);
  return placed;
}

}  // namespace ostrel::raster::detail
