// A placed (smart-object) layer record as a smart object: its placement from the "SoLd"/"SoLE"
// descriptor or the older "PlLd" record, its source named by the id the document's linked-file
// blocks keep it under, its smart filters with their mask, and Photoshop's rendering as its pixels
// until something changes it.

#include <algorithm>

#include <fmt/format.h>

#include "import_layers.hpp"
#include "ostrel/compose/filter_mask.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/io/psd_linked.hpp"
#include "psd/smart_filters.hpp"
#include "psd/smart_place.hpp"

namespace ostrel::io::psd_import {

doc::SmartObject Ctx::smart_content(const psd::LayerRecord& r, const char* key, const std::string& name) {
  const psd::Code c{std::uint8_t(key[0]), std::uint8_t(key[1]), std::uint8_t(key[2]), std::uint8_t(key[3])};
  const psd::TaggedBlock* block = nullptr;
  for (const auto& b : r.blocks)
    if (b.key == c) {
      block = &b;
      break;
    }
  doc::SmartObject so;
  std::string id;
  const std::string_view k(key, 4);
  if (k != "PlLd") {
    std::tie(id, so.transform) = blocks::parse_smart(k, block->data);
    if (auto h = blocks::parse_smart_perspective(k, block->data)) so.perspective = h->h;
    so.warp = blocks::parse_placed_warp(k, block->data);
  } else if (const auto rec = blocks::plld_record(block->data); !rec) {
    warn(fmt::format(
        "layer \"{}\": its placed-layer data (PlLd) could not be read; the smart object's contents are "
        "unavailable",
        name));
  } else if (auto warp = blocks::parse_plld_warp(block->data); warp.kind == blocks::WarpRead::Kind::Invalid) {
    warn(fmt::format(
        "layer \"{}\": its smart object warp (PlLd) could not be read; the layer keeps its warped pixels "
        "but its contents are unavailable",
        name));
  } else {
    id = rec->id;
    auto found = linked_sizes.find(id);
    if (found == linked_sizes.end()) {
      std::optional<std::pair<double, double>> size;
      if (!interrupted()) size = linked::source_size_in_blocks(global_blocks, id);
      found = linked_sizes.emplace(id, size).first;
    }
    const auto [affine, perspective] = blocks::plld_transform(rec->quad, found->second, warp.warp);
    so.transform = affine;
    if (perspective) so.perspective = perspective->h;
    so.warp = std::move(warp.warp);
  }
  so.source = doc::SmartSource::Linked{id};
  if (id.empty()) {
    so.contents_id = doc::draw_id();
  } else {
    auto [it, fresh] = source_ids.try_emplace(id, 0);
    if (fresh) it->second = doc::draw_id();
    so.contents_id = it->second;
  }

  const psd::TaggedBlock* sold = find_block(r, "SoLd");
  if (!sold) sold = find_block(r, "SoLE");
  std::optional<smart_map::Placed> placed;
  if (sold) placed = smart_map::parse_sold(sold->data);
  const psd::filter_effects::FilterEffectsItem* cache_item = nullptr;
  if (placed && placed->filters) {
    so.smart_filters = placed->filters->filters;
    so.filters_enabled = placed->filters->enabled;
    if (!so.smart_filters.empty()) {
      const auto it = std::find_if(filter_effects.begin(), filter_effects.end(),
                                   [&](const auto& item) { return item.id == placed->placed; });
      if (it != filter_effects.end()) {
        cache_item = &*it;
        auto mask = smart_map::mask_from_item(*it, mask_format.sample, *placed->filters);
        if (!mask)
          warn(fmt::format("layer \"{}\": {}; the filter mask was ignored", name, mask.error()));
        else
          so.filter_mask = std::move(*mask);
      }
    }
  }
  raster::Surface cache = record_surface(r, name);
  // Photoshop stores the pixels with the filters applied in full; where the filter mask hides them
  // the unfiltered pixels of the cache item show instead.
  const bool masked =
      so.filters_enabled && so.filter_mask && so.filter_mask->enabled &&
      std::any_of(so.smart_filters.begin(), so.smart_filters.end(), [](const auto& f) { return f.visible; });
  if (masked && cache_item)
    if (auto unfiltered = smart_map::unfiltered_from_item(*cache_item, layer_format))
      cache = compose::filter_mask::mix(*unfiltered, cache, *so.filter_mask);
  so.cache = std::move(cache);
  so.psd_raw = doc::share_bytes(block->data);
  return so;
}

}  // namespace ostrel::io::psd_import
