#pragma once
// The smart-object side of one PSD/PSB export: the linked files and smart-filter caches the written
// smart objects need, gathered while the layers are written and turned into document-level blocks
// afterwards.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ostrel/doc/document.hpp"
#include "ostrel/doc/shared_bytes.hpp"
#include "ostrel/psd/filter_effects.hpp"
#include "ostrel/psd/tagged.hpp"
#include "ostrel/raster/surface.hpp"
#include "psd/linked_files.hpp"

namespace ostrel::io::psd_export {

// A document-level block as the export writes it: its data, or (for the linked-file blocks, which
// hold whole files) stretches of the buffers that hold them, so that no file is copied on its way.
struct GlobalBlockOut {
  psd::Code signature = psd::code("8BIM");
  psd::Code key{};
  doc::SharedBytes data;
  std::vector<psd::SharedSpan> spans;  // instead of `data` when not empty
};

// What a smart object's placed-layer record points at.
struct Source {
  std::string id;
  double width = 0;
  double height = 0;
  double resolution = 72;
};

struct SmartOut {
  std::vector<GlobalBlockOut> imported_blocks;  // file order
  std::vector<linked::LinkedFile> new_files;    // to add to the document's "lnk2" block
  std::vector<psd::filter_effects::FilterEffectsItem> imported_fx;
  std::set<std::string> link_ids;      // ids of the imported linked-file records
  std::set<std::string> used_sources;  // source ids the written smart objects name
  // Results of Ex::embed by contents id and the digest of the bytes; failures are kept too.
  std::map<std::pair<std::uint64_t, std::string>, std::expected<Source, std::string>> embed_cache;
  std::set<std::string> given_ids;  // placed-layer ids handed out
  std::vector<psd::filter_effects::FilterEffectsItem> new_fx;
  std::set<std::string> reused_fx;  // placed-layer ids whose imported cache items are written back
  // Imported placed-layer ids, and contents without one, to the first layer that holds them.
  std::map<std::string, doc::LayerId> placed_layers;
  std::map<std::uint64_t, doc::LayerId> content_layers;
  // For each imported linked source, the contents id of the smart object that owns it.
  std::map<std::string, std::uint64_t> path_owners;
  // Copies of imported linked-file records for smart objects that stopped sharing a source, by
  // (source id, contents id): the block's signature and key, and the record.
  std::map<std::pair<std::string, std::uint64_t>, GlobalBlockOut> added_records;
  // Each source drawn whole once, for the cache items; none for one that cannot be drawn.
  std::map<std::string, std::shared_ptr<const raster::Surface>> rendered;
  // The size and resolution of each imported source, measured once.
  std::map<std::string, std::optional<Source>> geometry;
  // Unfiltered pixels of a layer in the export's layer format, read when its record is written.
  std::unordered_map<doc::LayerId, raster::Surface> unfiltered;
  std::uint32_t depth = 0;
  bool prune_links = true;  // drop imported linked files no written smart object names

  // Before the first layer is written.
  static SmartOut make(std::vector<GlobalBlockOut> imported_blocks, const doc::Document& document,
                       std::uint32_t depth);
  // After the last layer: the document-level blocks to write, in order.
  std::vector<GlobalBlockOut> finish(const std::vector<GlobalBlockOut>& imported_blocks);
};

}  // namespace ostrel::io::psd_export
