#pragma once
// The long-lived bundle writer of one document. Between saves it remembers the hash of every tile
// it has hashed, the compressed objects of its last archive and what its last folder save verified
// on disk, so that saving again after a small edit hashes, compresses and writes only what changed.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ostrel/doc/document.hpp"
#include "ostrel/format/error.hpp"
#include "ostrel/format/store/bundle_files.hpp"
#include "ostrel/format/store/object.hpp"
#include "ostrel/format/store/sink.hpp"

namespace ostrel::codecs {
class ByteSink;
}

namespace ostrel::format::store {

// 8-bit straight RGBA, rows top to bottom.
struct RgbaImage {
  std::vector<std::uint8_t> pixels;  // width × height × 4
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The images of one save, rendered by the caller.
struct SaveOptions {
  std::optional<RgbaImage> thumbnail;  // stored as "thumb.png"
  std::optional<RgbaImage> preview;    // the flattened composite, "composite/preview.png"
};

// Everything a bundle holds; nothing compressed yet, tiles and buffers shared with the document.
struct Prepared {
  std::vector<std::uint8_t> manifest;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;  // the encoded images
  std::map<std::string, Object> objects;                                 // by entry name
};

struct Verified {
  std::uint64_t checked_at = 0;  // generation of the save that last wrote or read it back
  PathSignature signature;       // the file as it was then
};

// What folder saves verified on disk, for one bundle folder.
struct DirectoryVerificationCache {
  std::filesystem::path root;  // canonical, or as the caller that opened the folder named it
  std::int64_t device = 0;     // the folder's own identity, so that another folder put in its
  std::uint64_t inode = 0;     // place starts with no records
  std::unordered_map<std::string, Verified> verified;
  std::uint64_t generation = 0;  // folder saves made with these records
};

// An object file of an archive and its CRC-32, kept so that a re-save copies it without reading it.
struct CompressedObject {
  std::vector<std::uint8_t> bytes;
  std::uint32_t crc = 0;
};
using CompressedBytes = std::shared_ptr<const CompressedObject>;

// One per document, used by one thread at a time.
class QelpakWriter {
 public:
  std::optional<DirectoryVerificationCache> verification;
  TileHashCache tile_hashes;
  // The object files of the last archive, by entry name: those that fit `compressed_limit`, in the
  // archive's order. The rest is compressed again by the next save: a copy of every object kept
  // between saves would be a second, hidden copy of the document beside it.
  std::unordered_map<std::string, CompressedBytes> compressed;
  std::uint64_t compressed_limit = 16'777'216;
  // Stored object bytes a folder save reads back per save, oldest-checked first.
  std::uint64_t recheck_budget = 16'777'216;
  // The tiles of `tile_hashes`, held between saves. A tile only its surface holds is written in
  // place, keeping its address and its weak reference alive: its remembered hash would then name
  // the old pixels and the edit would be lost. Held here, every write copies the tile first, so a
  // remembered hash always describes the tile at that address. A tile that only this writer still
  // holds is released at the next save.
  std::unordered_map<const raster::Tile*, std::shared_ptr<const raster::Tile>> pinned_tiles;

  std::expected<Prepared, FormatError> prepare(const doc::Document& document, const SaveOptions& options);
  // The whole archive; only objects the last archive did not hold are compressed.
  std::expected<std::vector<std::uint8_t>, FormatError> save_zip(const doc::Document& document,
                                                                 const SaveOptions& options);
  // The same archive written into `sink` as it is made: each object once compressed, so that
  // neither the compressed objects nor the archive are held whole. A failure leaves part of an
  // archive in the sink; one of the sink's own is the sink's to tell.
  std::expected<void, FormatError> save_zip_into(const doc::Document& document, const SaveOptions& options,
                                                 codecs::ByteSink& sink);
  // What save_zip_into holds at most besides the document, the images and what the writer keeps:
  // the objects compressed ahead of the one being written.
  static std::uint64_t compressing_bytes();
  // An existing folder, or a path ending in a separator, is saved as a folder; anything else as an
  // archive, replaced atomically.
  std::expected<void, FormatError> save_path(const doc::Document& document, const std::filesystem::path& path,
                                             const SaveOptions& options);
  // Updates a folder bundle in place: objects first, then the images, then "manifest.json", then
  // removal of objects no longer referenced.
  std::expected<void, FormatError> save_dir(const doc::Document& document, const std::filesystem::path& path,
                                            const SaveOptions& options);
  // The same for the folder open as `folder_fd`, which the caller reached without following a
  // link where that matters to it: every file of the bundle is created, read, replaced and removed
  // relative to handles opened from it, never by path. `shown` names the folder in messages.
  std::expected<void, FormatError> save_dir_at(const doc::Document& document, int folder_fd,
                                               const std::filesystem::path& shown,
                                               const SaveOptions& options);
  // The writing part of save_dir_at, for a caller that prepares the content before it makes the
  // folder, so that a document that cannot be stored leaves no folder behind.
  std::expected<void, FormatError> write_dir_at(Prepared prepared, int folder_fd,
                                                const std::filesystem::path& shown);
};

// A PNG file of the image; a failure is the unsupported "preview: …".
std::expected<std::vector<std::uint8_t>, FormatError> png(const RgbaImage& image);

// Whether `stored` is a frame that decodes to exactly `raw`.
bool content_matches(std::span<const std::uint8_t> raw, std::span<const std::uint8_t> stored,
                     std::string_view label);

}  // namespace ostrel::format::store
