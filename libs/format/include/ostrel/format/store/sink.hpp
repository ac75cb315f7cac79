#pragma once
// Where the conversion of a document stores its objects while a save is prepared: each tile and
// byte buffer is named by its hash and kept once, however often the document refers to it.

#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/shared_bytes.hpp"
#include "ostrel/raster/tile.hpp"

namespace ostrel::format::store {

class Sink {
 public:
  virtual ~Sink() = default;
  // The tile's hash; `format` is that of the surface holding it.
  virtual std::string tile(const color::PixelFormat& format,
                           const std::shared_ptr<const raster::Tile>& tile) = 0;
  // The buffer's hash. A null buffer is the empty one.
  virtual std::string blob(const doc::SharedBytes& bytes) = 0;
};

// Hashes of tiles a bundle writer has seen, kept from one save to the next. The key is the tile's
// address; the weak reference proves the entry still describes that very tile and not a later one
// that reuses a freed address. Shared tiles never change, so a live tile's hash stays right.
struct TileHashEntry {
  std::weak_ptr<const raster::Tile> tile;
  std::string hash;
};
using TileHashCache = std::unordered_map<const raster::Tile*, TileHashEntry>;

struct CollectedTile {
  std::shared_ptr<const raster::Tile> tile;
  color::SampleType sample = color::SampleType::U8;
};

class Collect final : public Sink {
 public:
  Collect() = default;
  // Reads and updates the writer's cache; it must outlive the collector.
  explicit Collect(TileHashCache& tile_hashes) : tile_hashes_(&tile_hashes) {}

  std::string tile(const color::PixelFormat& format,
                   const std::shared_ptr<const raster::Tile>& tile) override;
  std::string blob(const doc::SharedBytes& bytes) override;

  // Unique objects in ascending hash order; the first one stored under a hash stays.
  std::map<std::string, CollectedTile> tiles;
  std::map<std::string, doc::SharedBytes> blobs;

 private:
  TileHashCache* tile_hashes_ = nullptr;
};

}  // namespace ostrel::format::store
