// Photoshop type layers as editable text layers: the type block read into the text model, the
// document text block applied over it, Photoshop's own rendering kept as the layer's pixels.

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>

#include "import_layers.hpp"
#include "ostrel/text/engine.hpp"
#include "ostrel/text/psd.hpp"
#include "psd/text_blocks.hpp"

namespace ostrel::io {

namespace blocks {

std::optional<PlainTySh> parse_tysh(std::span<const std::uint8_t> block) {
  if (block.size() < 52) return std::nullopt;
  PlainTySh out;
  for (std::size_t i = 0; i < 6; ++i) {
    std::uint64_t v = 0;
    for (std::size_t b = 0; b < 8; ++b) v = v << 8 | block[2 + 8 * i + b];
    out.transform[i] = std::bit_cast<double>(v);
  }
  if (const auto text = psd::descriptor::VersionedDescriptor::parse_prefix(block.subspan(52)))
    if (const psd::descriptor::Value* v = text->first.descriptor.get("Txt "))
      if (const auto* t = v->as<psd::descriptor::val::Text>()) {
        out.text = t->s.to_string_lossy();
        while (!out.text.empty() && out.text.back() == '\0') out.text.pop_back();
      }
  return out;
}

}  // namespace blocks

namespace psd_import {

std::optional<doc::TextLayer> Ctx::type_layer(const psd::LayerRecord& r, const std::string& name) {
  const psd::TaggedBlock* block = find_block(r, "TySh");
  if (!block) return std::nullopt;
  std::optional<doc::TextLayer> layer = text::psd::text_layer_from_tysh(block->data, resolution);
  if (!layer) {
    // A block too short or too damaged for its text still makes a text layer: empty, unplaced,
    // with Photoshop's pixels, so that the user can see and retype it.
    const auto plain = blocks::parse_tysh(block->data);
    layer.emplace();
    if (plain) {
      layer->text = plain->text;
      std::replace(layer->text.begin(), layer->text.end(), '\r', '\n');
      layer->transform.m = plain->transform;
    }
    layer->antialias = doc::text::AntiAlias::Smooth;
  }
  if (!txt2_read) {
    txt2_read = true;
    for (const auto& b : psd.global_blocks)
      if (b.key == psd::code("Txt2")) {
        if (auto tree = text::psd::parse_txt2(b.data))
          txt2 = std::make_shared<const text::engine_data::Value>(std::move(*tree));
        break;
      }
  }
  if (txt2) {
    text::psd::apply_txt2(*layer, block->data, *txt2);
    text::psd::apply_txt2_frame(*layer, block->data, *txt2);
  }
  layer->psd_raw = doc::share_bytes(block->data);
  // Photoshop's rendering stands for the text until it is edited; only a layer whose stored pixels
  // are empty while its text is not is drawn anew.
  raster::Surface pixels = record_surface(r, name);
  if (pixels.tile_bounds().is_empty() && !text::psd::engine_text_is_blank(block->data)) {
    text::SharedEngine& shared = text::shared_engine();
    const std::lock_guard lock(shared.mutex);
    const float dpi = std::isfinite(resolution) && resolution > 0 ? resolution : 72.0f;
    if (auto rendered = shared.engine.render(*layer, layer_format, dpi))
      pixels = std::move(rendered->surface);
  }
  layer->cache = std::move(pixels);
  return layer;
}

}  // namespace psd_import
}  // namespace ostrel::io
