#pragma once
// Manifest records back into document values. Every tile and blob comes through the fetcher; every
// promise a record makes about its pixels is checked, and the first broken one fails the whole
// load. Identical tiles are fetched once per load and shared again between all its surfaces.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/alpha_channel.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/layer_comp.hpp"
#include "ostrel/format/error.hpp"
#include "ostrel/format/manifest/comp.hpp"
#include "ostrel/format/manifest/layer.hpp"
#include "ostrel/format/manifest/mask.hpp"
#include "ostrel/format/manifest/surface.hpp"
#include "ostrel/format/store/fetch.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::format::convert {

// Where a load that leaves the pixels for later puts each tile reference instead of reading it.
class DeferredTiles {
 public:
  virtual ~DeferredTiles() = default;
  // Tile `coord` of the surface of `record`: `len` bytes named `hash`. `first` marks the first
  // reference to that content at that sample type in this load, the one a whole load reads; its
  // failure fails the load as that read would have.
  virtual std::expected<void, FormatError> defer(const manifest::SurfaceM& record, geom::TileCoord coord,
                                                 std::string_view hash, std::uint64_t len, bool first) = 0;
};

class Loader {
 public:
  // `fetch` must outlive the loader.
  Loader(store::Fetch& fetch, bool keep_ids) : fetch_(&fetch), keep_ids_(keep_ids) {}

  // The top-level layers stand at depth 0; children get their ids before their group.
  std::expected<doc::Layer, FormatError> layer(const manifest::LayerM& record, std::size_t depth);
  std::expected<doc::Layer, FormatError> layer_with(const manifest::LayerM& record,
                                                    std::vector<doc::Layer> children);
  std::expected<raster::Surface, FormatError> surface(const manifest::SurfaceM& record);
  std::expected<std::optional<raster::Surface>, FormatError> opt_surface(
      const std::optional<manifest::SurfaceM>& record);
  std::expected<doc::AlphaChannel, FormatError> channel(const manifest::ChannelM& record);
  // After all layers: a state naming a layer that was not loaded keeps a value no layer can have.
  std::expected<doc::LayerComp, FormatError> comp(const manifest::LayerCompM& record);
  std::expected<doc::Effects, FormatError> effects(const manifest::EffectsM& record);

  // From now on surfaces get no tiles: each reference, checked as a read would check it, goes to
  // `deferred`, which must outlive the loader.
  void defer_tiles(DeferredTiles& deferred) noexcept { deferred_ = &deferred; }

  bool keep_ids() const noexcept { return keep_ids_; }
  void set_keep_ids(bool keep) noexcept { keep_ids_ = keep; }

  // Stored layer id → the id the loaded layer received.
  const std::unordered_map<std::uint64_t, doc::LayerId>& layer_ids() const noexcept { return layer_ids_; }
  // The id a reference to stored layer `stored` gets: the loaded layer's, else a value no layer has.
  doc::LayerId mapped_layer(std::uint64_t stored) const;

 private:
  std::expected<doc::LayerMask, FormatError> mask(const manifest::MaskM& record);
  std::expected<doc::LayerContent, FormatError> smart(const manifest::SmartM& record);
  std::expected<doc::SharedBytes, FormatError> opt_blob(const std::optional<std::string>& hash);

  store::Fetch* fetch_;
  bool keep_ids_;
  std::unordered_map<std::uint64_t, doc::LayerId> layer_ids_;
  std::unordered_map<std::uint64_t, std::uint64_t> contents_ids_;
  std::unordered_map<std::string, std::uint64_t> linked_contents_;
  std::map<color::SampleType, std::unordered_map<std::string, std::shared_ptr<raster::Tile>>> tile_cache_;
  DeferredTiles* deferred_ = nullptr;
  // The length each deferred content was first referenced with, by sample type as the tile cache.
  std::map<color::SampleType, std::unordered_map<std::string, std::uint64_t>> deferred_lengths_;
};

// The largest of `running` and every layer and contents id in the tree; a non-empty list deeper
// than MAX_GROUP_DEPTH is the limit error.
std::expected<void, FormatError> max_ids(const std::vector<manifest::LayerM>& layers, std::size_t depth,
                                         std::uint64_t& running);

// A reference to a stored layer that was not loaded: the complement of min(stored, 2^63 − 1), at
// least 2^63, so it matches no layer and distinct missing ids stay distinct.
std::uint64_t missing_layer_id(std::uint64_t stored) noexcept;

}  // namespace ostrel::format::convert
