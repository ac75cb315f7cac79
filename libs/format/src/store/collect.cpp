/*
 * Files each tile and blob once under the hash of its bytes and returns that hash as the
 * reference, with null content hashed as no bytes.
 */
#include "ostrel/format/store/object_hash.hpp"
#include "ostrel/format/store/sink.hpp"

namespace ostrel::format::store {

std::string Collect::tile(const color::PixelFormat& format, const std::shared_ptr<const raster::Tile>& tile) {
  std::string hash;
  const raster::Tile* identity = tile.get();
  if (tile_hashes_) {
    auto it = tile_hashes_->find(identity);
    // A freed tile's address can be reused, so a remembered hash counts only while its weak
    // pointer still leads to this very tile.
    if (it != tile_hashes_->end() && it->second.tile.lock().get() == identity) hash = it->second.hash;
  }
  if (hash.empty()) {
    hash = tile ? hash_bytes(tile->data) : hash_bytes({});
    if (tile_hashes_ && tile) (*tile_hashes_)[identity] = TileHashEntry{tile, hash};
  }
  tiles.try_emplace(hash, CollectedTile{tile, format.sample});
  return hash;
}

std::string Collect::blob(const doc::SharedBytes& bytes) {
  const doc::SharedBytes held = bytes ? bytes : doc::share_bytes({});
  std::string hash = hash_bytes(*held);
  blobs.try_emplace(hash, held);
  return hash;
}

}  // namespace ostrel::format::store
