#pragma once
// The import context shared by the driver and the layer mapping.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ostrel/codecs/finite.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/psd_block.hpp"
#include "ostrel/doc/smart_object.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/psd/file.hpp"
#include "ostrel/psd/filter_effects.hpp"

namespace ostrel::text::engine_data {
struct Value;
}

namespace ostrel::io::psd_import {

struct Ctx {
  std::vector<std::string> warnings;
  const psd::PsdFile& psd;
  const ExportCallbacks& hooks;
  std::size_t color_channels = 3;
  std::size_t done = 0;
  std::size_t record_count = 0;
  float resolution = 72;
  color::PixelFormat layer_format;
  color::PixelFormat mask_format;
  bool cmyk = false;
  // When set (the records `psd` reads), a record's compressed channels are let go once its layer
  // is made.
  psd::LayerInfo* release = nullptr;

  // Set when the pixels of a layer could not be held: the read then fails with it, since a layer
  // left empty would be a wrong picture that nothing tells from the right one.
  std::optional<std::string> refusal;
  // The rectangles of the layers read without their pixels (ExportCallbacks::layer_pixels), and
  // that of the record whose leaf layer is being made.
  std::vector<std::pair<doc::LayerId, geom::Rect>> stored_bounds;
  std::optional<geom::Rect> stored_rect;
  // And where their pixels are more than transparent black (ExportCallbacks::layer_content_bounds).
  std::vector<std::pair<doc::LayerId, geom::Rect>> content_bounds;
  std::optional<geom::Rect> content_rect;
  // Those bounds found for every record before the layers are made, all on the pool at once; none
  // where they would decode channels whole past what the budget leaves (the stored rectangle
  // stands for them, with a note), and a refusal where a channel could not be held. With them, the
  // channels a whole read would find it cannot decode (in the order it tries them), and whether
  // none would decode, for the warnings that read gives. The float samples that are not numbers or
  // infinite are the reads' that replace them to say, not a description's, which replaces none.
  struct FoundBounds {
    std::optional<geom::Rect> rect;
    bool refused = false;
    std::vector<std::int16_t> undecodable;
    bool none_decodes = false;
  };
  std::unordered_map<const psd::LayerRecord*, FoundBounds> found_bounds;
  std::uint64_t whole_bytes = 0;     // what finding all of them would decode whole
  std::uint64_t bounds_budget = 0;   // and what the memory budget leaves the layers
  void find_content_bounds();
  FoundBounds content_bounds_of(const psd::LayerRecord& record, bool decode_whole) const;
  // A description takes a 32-bit file's zlib channels as their records say: it inflates none of
  // them (its bounds the stored rectangle, its decoding the reads' to check), as identifying the
  // file reads its header and length tables alone, where one of those channels inflated costs four
  // bytes a sample. Packed and raw rows are still read as their length tables place them.
  bool float_streams_stored() const noexcept { return psd.header.depth == 32; }
  // A layer mask read without its pixels: the warning or refusal a whole read would give for it.
  void check_mask(const psd::LayerRecord& record, std::int16_t id, const psd::Rect& rect, const std::string& name);
  // The record of each of those layers, and whether a pixel mask was left unread as well.
  std::vector<const psd::LayerRecord*> stored_records;
  bool unread_masks = false;

  // The float samples replaced as they were read that were not numbers or infinite, from every
  // worker; one warning of them ends the read.
  codecs::NonFiniteTally non_finite;

  void warn(std::string text) { warnings.push_back(std::move(text)); }
  bool interrupted() const { return hooks.stop(); }
  // The first refusal counts: what failed after it only followed from it.
  void refuse(std::string text) {
    if (!refusal) refusal = std::move(text);
  }
  // "not enough memory to read {what}: its {w}x{h} pixels take {} MB"
  void refuse_pixels(std::string_view what, std::int64_t width, std::int64_t height,
                     std::size_t bytes_per_pixel);

  // The layers of a list of tree nodes, bottom first; stops early when interrupted.
  std::vector<doc::Layer> build(const std::vector<psd::LayerNode>& nodes, std::size_t depth);
  doc::Layer layer_from_record(const psd::LayerRecord& record);
  // A fill layer from the record's fill block, or none when the record is not one.
  std::optional<doc::Layer> read_fill(const psd::LayerRecord& record, const char* key,
                                      const std::string& name, bool vector_mask);
  // The properties every layer shares, and its pixel mask.
  void apply_common(doc::Layer& layer, const psd::LayerRecord& record,
                    std::optional<psd::BlendKey> blend_override);
  // The colour and transparency channels as a surface of `layer_format` placed at the record's rectangle.
  raster::Surface record_surface(const psd::LayerRecord& record, const std::string& name);
  void apply_vector_mask(doc::Layer& layer, const psd::LayerRecord& record);
  doc::adjust::Adjustment adjustment_content(const psd::LayerRecord& record, const char* key,
                                             const std::string& name);
  // The properties, masks and progress every leaf layer ends with.
  doc::Layer finish_leaf(doc::Layer layer, const psd::LayerRecord& record, bool vector_mask = true);
  void release_channels(const psd::LayerRecord& record);
  // The record's type block as a text layer (import_text.cpp); the document text block is read once.
  std::optional<doc::TextLayer> type_layer(const psd::LayerRecord& record, const std::string& name);
  std::shared_ptr<const text::engine_data::Value> txt2;
  bool txt2_read = false;

  // Smart objects: the document-level blocks their sources are kept in, the smart-filter caches,
  // one contents id per placed-layer unique id, and each linked file's size probed once.
  std::span<const doc::PsdBlock> global_blocks;
  std::vector<psd::filter_effects::FilterEffectsItem> filter_effects;
  std::unordered_map<std::string, std::uint64_t> source_ids;
  std::unordered_map<std::string, std::optional<std::pair<double, double>>> linked_sizes;
  doc::Layer shape_layer(const psd::LayerRecord& record, const std::string& name);
  doc::SmartObject smart_content(const psd::LayerRecord& record, const char* key, const std::string& name);
};

// A file read for an export that decodes its layers a band of rows at a time: the document with
// its pixel layers left without tiles (ExportCallbacks::layer_pixels false) and the parsed file
// their records still read from, in the input bytes.
struct DeferredRead {
  std::unique_ptr<psd::PsdFile> file;
  std::optional<ImportResult> result;
  std::vector<const psd::LayerRecord*> records;  // of result->stored_bounds, one for one
  bool unread_masks = false;
  // What the read replaced of the float samples it decoded (not the layers' rows), and the place
  // in result->warnings of the warning that says so, which the rows' counts then join.
  codecs::NonFinite non_finite;
  std::optional<std::size_t> non_finite_warning;
};
// Nothing where a whole read would fail or is asked to stop.
std::optional<DeferredRead> read_deferred(std::string_view path, std::span<const std::uint8_t> bytes,
                                          const ExportCallbacks& callbacks);

// A memory refusal of the Photoshop structures ("not enough memory for the decoded channel
// data"), which fails the read where a damaged block would only cost what it holds.
bool out_of_memory(const psd::PsdError& error);

// The first block with the key, or null.
const psd::TaggedBlock* find_block(const psd::LayerRecord& record, const char (&key)[5]);

}  // namespace ostrel::io::psd_import
