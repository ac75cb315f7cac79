/*
 * Measures the memory of documents by walking their tile references and telling tiles apart by
 * address, so a shared tile's bytes count once. The free functions sum through a set the caller
 * carries between documents, while Tiles keeps a reference count per tile.
 */
#include "ostrel/ops/tiles.hpp"

#include "ostrel/base/saturating.hpp"
#include "ostrel/doc/document_walk.hpp"

namespace ostrel::ops {
namespace {

// Every tile reference of the document, in the document walk's order, with the tile's bytes.
template <class F>
void for_each_tile(const doc::Document& document, F&& visit) {
  doc::for_each_surface(document, [&](const raster::Surface& surface) {
    for (const auto& [coord, tile] : surface.tiles())
      visit(TileId{tile.get()}, std::uint64_t{tile->data.size()});
  });
}

}  // namespace

std::uint64_t tile_bytes(const doc::Document& document, SeenSet& seen) {
  std::uint64_t sum = 0;
  for_each_tile(document, [&](TileId tile, std::uint64_t bytes) {
    if (seen.insert(tile).second) sum = base::sat_add(sum, bytes);
  });
  return sum;
}

std::uint64_t held_bytes(const doc::Document& document, SeenSet& seen) {
  std::uint64_t sum = 0;
  for_each_tile(document, [&](TileId tile, std::uint64_t bytes) {
    // Added for every reference, seen or not, so a copy sharing all its tiles still costs its
    // entries.
    sum = base::sat_add(sum, TILE_ENTRY_BYTES);
    if (seen.insert(tile).second) sum = base::sat_add(sum, bytes);
  });
  doc::for_each_kept_file(document, [&](const doc::SharedBytes& file) {
    if (seen.insert(TileId{file.get()}).second) sum = base::sat_add(sum, std::uint64_t{file->size()});
  });
  return sum;
}

namespace tiles {

void Tiles::add(const doc::Document& document) {
  for_each_tile(document, [&](TileId tile, std::uint64_t bytes) {
    // The count starts at 0 because the increment below covers new tiles too: one tile at 100
    // positions ends at 100, its bytes added once.
    auto [it, inserted] = counts_.try_emplace(tile, TileCount{0, bytes});
    if (inserted) total_ += bytes;
    ++it->second.count;
  });
}

void Tiles::remove(const doc::Document& document) {
  if (counts_.empty()) return;
  for_each_tile(document, [&](TileId tile, std::uint64_t) {
    const auto it = counts_.find(tile);
    if (it == counts_.end()) return;
    if (--it->second.count == 0) {
      // The bytes are read before erase invalidates the iterator.
      total_ -= it->second.bytes;
      counts_.erase(it);
    }
  });
}

void Tiles::bytes_with(const doc::Document& document, SeenSet& seen, U128& running) const {
  for_each_tile(document, [&](TileId tile, std::uint64_t bytes) {
    // Skipped before the insert, so seen gains only tiles the table lacks.
    if (counts_.contains(tile)) return;
    if (seen.insert(tile).second) running += bytes;
  });
}

}  // namespace tiles
}  // namespace ostrel::ops
