#pragma once
// Memory of document snapshots measured in unique tiles: snapshots share most of their tiles, so a
// tile held by any number of them counts once.
//
// A tile is identified by the address of its shared tile object. An address is only an identity
// while the object lives, since a freed tile's address is handed to the next allocation. Both users
// below respect that: a seen set lives for one measurement, during which the caller holds every
// measured document; the Tiles table holds addresses only while the documents it counts are alive
// and unchanged (the history owns them as immutable snapshots and releases a document's counts
// before it lets the document go).

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "ostrel/doc/document.hpp"
#include "ostrel/raster/tile.hpp"

namespace ostrel::ops {

// Counts and totals that no number of snapshots or tile references can overflow.
__extension__ typedef unsigned __int128 U128;

// A tile, or (in a measurement of what a document holds) a buffer of file bytes it keeps.
using TileId = const void*;

struct TileIdHash {
  std::size_t operator()(TileId tile) const noexcept {
    // Tiles sit on allocation boundaries, so the low bits of the address carry nothing; mix the
    // rest so that the buckets fill evenly.
    auto v = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(tile));
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdULL;
    v ^= v >> 33;
    return static_cast<std::size_t>(v);
  }
};

// Tiles already measured in one measurement; the caller makes it empty and drops it afterwards.
using SeenSet = std::unordered_set<TileId, TileIdHash>;

// Bytes of the document's tiles not yet in `seen`, each once; marks them seen. Saturates at the
// largest 64-bit value.
std::uint64_t tile_bytes(const doc::Document& document, SeenSet& seen);

// What one stored position of a surface's tile table takes beside its tile: the map node with the
// position and the shared reference, and the allocator's header.
inline constexpr std::uint64_t TILE_ENTRY_BYTES = 64;

// What the document holds: every stored position's table entry of its surfaces, and the bytes of
// each tile and each kept file (doc::for_each_kept_file) not yet in `seen` once (marking it seen).
// Saturates at the largest 64-bit value.
std::uint64_t held_bytes(const doc::Document& document, SeenSet& seen);

namespace tiles {

struct TileCount {
  U128 count = 0;           // references from the counted documents
  std::uint64_t bytes = 0;  // the tile's sample buffer
};

// One reference count per tile reference of the counted documents (a tile at several positions or
// in several surfaces counts once per position), and the bytes of the distinct tiles.
class Tiles {
 public:
  using Counts = std::unordered_map<TileId, TileCount, TileIdHash>;

  Tiles() = default;
  Tiles(const Tiles&) = default;
  Tiles& operator=(const Tiles&) = default;
  // A moved-from table is empty, total included.
  Tiles(Tiles&& other) noexcept
      : counts_(std::exchange(other.counts_, {})), total_(std::exchange(other.total_, 0)) {}
  Tiles& operator=(Tiles&& other) noexcept {
    counts_ = std::exchange(other.counts_, {});
    total_ = std::exchange(other.total_, 0);
    return *this;
  }

  // The document must stay alive and unchanged until it is removed again.
  void add(const doc::Document& document);
  // Releases one reference per tile reference; tiles the table does not hold are passed over.
  void remove(const doc::Document& document);
  // Adds to `running` the bytes of the document's tiles that the table does not hold and `seen`
  // has not met yet, each once; marks them seen.
  void bytes_with(const doc::Document& document, SeenSet& seen, U128& running) const;

  const Counts& counts() const noexcept { return counts_; }
  U128 total() const noexcept { return total_; }

 private:
  Counts counts_;
  U128 total_ = 0;
};

}  // namespace tiles
}  // namespace ostrel::ops
