#pragma once
// A bundle opened for one pass over its pixels, band by band: the document comes with every record,
// blob and check of a whole load, but its surfaces hold only the tiles of the rectangles a caller
// asked for and has not let go, so memory follows the rows at work rather than the canvas.
//
// What a whole load refuses, the pass refuses with the same message: everything a load checks
// without decoding (manifest, limits, budget, ids, blobs, tile references) is checked on open, in
// the load's order; a tile that fails when a band needs it, or when finish() checks those no band
// met, is reported as the first failing tile in the load's order, which is what the whole load
// would have said.
//
// Banded only while a band's render reads nothing outside the band: a document whose layers need
// neighbouring or whole-surface pixels (layer effects, feathered masks, knockouts, smart objects,
// shapes, video) or that renders through a native CMYK, Lab or multichannel stack holds all its
// tiles from open on, as a whole load would.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ostrel/doc/document.hpp"
#include "ostrel/format/byte_source.hpp"
#include "ostrel/format/error.hpp"
#include "ostrel/format/load_options.hpp"
#include "ostrel/format/manifest/document.hpp"
#include "ostrel/format/store/fetch.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::format::store {

class LazyBundle {
 public:
  // `source` must outlive the bundle and be readable from several threads (concurrent()) for the
  // bands to decode on the pool; otherwise they decode in turn.
  static std::expected<std::unique_ptr<LazyBundle>, FormatError> open(ByteSource& source,
                                                                      const LoadOptions& options);
  // The same for a description of the document, which renders nothing: no surface is filled on
  // open, whatever its layers need, and no tile is read before content_bounds() reads them all.
  static std::expected<std::unique_ptr<LazyBundle>, FormatError> open_described(ByteSource& source,
                                                                                const LoadOptions& options);
  LazyBundle(const LazyBundle&) = delete;
  LazyBundle& operator=(const LazyBundle&) = delete;
  ~LazyBundle();

  // Render it only between supply() and release() of the rectangles rendered; neither may run
  // while it is being rendered.
  const doc::Document& document() const noexcept { return *document_; }
  // False when the document holds every tile from open on.
  bool banded() const noexcept { return banded_; }

  // Decodes on the pool the tiles of every surface that meet `rect` and puts them in place. On
  // failure nothing is added and the error is the whole load's.
  std::expected<void, FormatError> supply(const geom::Rect& rect);
  // Takes out the tiles supplied for `rect`; a tile that another supplied rectangle still meets
  // stays until that one is released too.
  void release(const geom::Rect& rect);
  // Checks every tile no band has met yet, so that a pass that ends well has refused whatever a
  // whole load refuses.
  std::expected<void, FormatError> finish();

  // Where each surface holds pixels other than its default, as content_bounds() of it held whole
  // gives, for the surfaces that store tiles. Every tile is read and checked in the load's order, a
  // few at a time, and none is kept: the first that fails is what the whole load refuses.
  // `batch_done` hears when the tiles read so far are let go.
  std::expected<std::map<const raster::Surface*, geom::Rect>, FormatError> content_bounds(
      const std::function<void()>& batch_done = {});

  // Tiles decoded so far, a tile decoded again for a later band counted again.
  std::uint64_t decoded_tiles() const noexcept { return decoded_; }

 private:
  LazyBundle(ByteSource& source, const LoadOptions& options);
  static std::expected<std::unique_ptr<LazyBundle>, FormatError> open_with(ByteSource& source,
                                                                           const LoadOptions& options,
                                                                           bool described);
  struct Collector;
  struct Plan;
  class Pairing;

  // The first tile failure among the first `count` distinct tiles in the load's order, else `fallback`.
  FormatError first_failure(std::size_t count, FormatError fallback);
  // Decodes distinct tiles `wanted` (ascending) on the pool; the index and error of the first that fails.
  std::expected<std::vector<std::shared_ptr<raster::Tile>>, std::pair<std::size_t, FormatError>> decode(
      std::span<const std::uint32_t> wanted);
  std::expected<void, FormatError> supply_plans(const geom::Rect& rect, bool eager);

  ByteSource* source_;
  LoadFetch fetch_;
  manifest::Manifest manifest_;
  std::optional<doc::Document> document_;
  bool banded_ = false;

  // Each distinct tile as the whole load would read it, in its order: hash and length.
  struct Wanted {
    std::string hash;
    std::uint64_t len = 0;
  };
  std::vector<Wanted> wanted_;
  std::vector<char> verified_;
  std::vector<std::weak_ptr<raster::Tile>> live_;
  std::vector<std::unique_ptr<Plan>> plans_;
  std::map<const manifest::SurfaceM*, Plan*> plan_of_;
  // The tiles of the rectangles supplied and not yet released, by index into wanted_.
  std::map<std::uint32_t, std::shared_ptr<raster::Tile>> supplied_;
  // The buffers of released tiles nothing else held, decoded into again: memory already written
  // to costs far less than fresh pages.
  std::map<std::size_t, std::vector<std::vector<std::uint8_t>>> spare_;  // by size
  std::uint64_t decoded_ = 0;
};

}  // namespace ostrel::format::store
