// The layer records of one export, bottom first: one record per layer, and for every group the
// divider record that opens it and the folder record that closes it. Pixels are cut to their
// content bounds and compressed channel by channel on the worker pool.

#include <cmath>

#include <fmt/format.h>

#include "file_light.hpp"
#include "ostrel/base/enum_names.hpp"
#include "ostrel/compose/fill.hpp"
#include "ostrel/compose/filter_mask.hpp"
#include "ostrel/compose/gradient_fill.hpp"
#include "ostrel/doc/effects/effect.hpp"
#include "ostrel/raster/row_convert.hpp"
#include "psd/content_blocks.hpp"
#include "psd/effects_map.hpp"
#include "psd/export_channels.hpp"
#include "psd/export_context.hpp"
#include "psd/layer_records.hpp"

namespace ostrel::io::psd_export {
namespace {

using psd::code;

psd::Bytes u32_bytes(std::uint32_t v) {
  psd::Bytes out;
  psd::put_u32(out, v);
  return out;
}

// The effects block: the style block the layer was imported with while the layer still describes
// it, else one written from the layer's effects, else none.
std::optional<psd::TaggedBlock> effects_block(const doc::Layer& layer, std::vector<std::string>& warnings) {
  const psd::Code key = layer.content.group() ? code("lfxs") : code("lfx2");
  const EffectsState state = effects_unchanged(layer);
  if (layer.effects.psd_raw && state != EffectsState::Changed) return block(key, *layer.effects.psd_raw);
  if (layer.effects.items.empty()) return std::nullopt;
  std::vector<std::string> lost;
  psd::Bytes data = effects_map::write_lfx2(layer.effects.enabled, layer.effects.items, lost);
  for (const std::string& w : lost)
    warnings.push_back(fmt::format("layer \"{}\": {}", std::string(layer.name), w));
  return block(key, std::move(data));
}

void effect_blend_warnings(const doc::Layer& layer, std::vector<std::string>& warnings) {
  const std::string name(layer.name);
  for (const auto& effect : layer.effects.items) {
    const std::string_view label = doc::effects::label(effect.kind());
    if (const auto* bevel = effect.get<doc::effects::EffectKind::BevelEmboss>()) {
      for (const auto mode : {bevel->highlight.blend, bevel->shadow.blend})
        if (auto w = blend_warning(name, label, mode)) warnings.push_back(std::move(*w));
    } else if (const auto* common = effect.common()) {
      if (auto w = blend_warning(name, label, common->blend)) warnings.push_back(std::move(*w));
    }
  }
}

// A fill layer's pixels: its cache while it is current, else the fill rendered over the canvas.
std::optional<raster::Surface> fill_pixels(const Ex& ex, const doc::Layer& layer, const doc::Fill& fill) {
  if (layer.fill_cache && layer.fill_cache->fill == fill) return layer.fill_cache->surface;
  if (ex.cmyk) {
    if (auto inks = compose::gradient_fill::render_cmyk_fill(fill, ex.canvas, compose::fill_frame(layer, ex.canvas),
                                                             ex.layer_format.sample))
      return inks;
  }
  const compose::Buffer rgba =
      compose::render_fill_content(layer, fill, ex.canvas, ex.patterns, ex.colors, ex.space);
  raster::Surface out(ex.layer_format);
  if (rgba.rect.is_empty()) return out;
  const std::size_t channels = ex.layer_format.channels();
  const std::size_t width = rgba.rect.width();
  std::vector<float> row(width * channels);
  for (std::int32_t y = rgba.rect.y0; y < rgba.rect.y1; ++y) {
    const std::size_t at = static_cast<std::size_t>(y - rgba.rect.y0) * width;
    raster::from_rgba_row(ex.layer_format, std::span(rgba.pixels).subspan(at, width), row);
    out.write_region(geom::Rect{rgba.rect.x0, y, rgba.rect.x1, y + 1}, row);
  }
  out.prune();
  return out;
}

}  // namespace

std::vector<std::pair<std::int16_t, psd::ChannelData>> Ex::empty_channels() const {
  return psd_export::empty_channels(layer_format.sample, psb, color_channels);
}

psd::ChannelData Ex::encode(color::SampleType sample, bool psb, std::int16_t channel, psd::ByteView plane,
                            std::uint32_t width, std::uint32_t height) {
  return encode_channel(sample, psb, channel, plane, width, height);
}

std::uint32_t Ex::take_id(const doc::Layer* layer) {
  if (layer && !psd_ids.empty()) {
    if (const auto it = psd_ids.find(layer->id); it != psd_ids.end()) return it->second;
  }
  do {
    max_id = max_id == 0 || max_id == 0xFFFFFFFFu ? 1 : max_id + 1;
  } while (!used_ids.insert(max_id).second);
  return max_id;
}

psd::Status write_deferred(const DeferredPixels& deferred, const psd::LayerRecord& record,
                           std::size_t channel, bool little_endian, psd::ByteOut& out,
                           const std::function<void(float)>& rows_done) {
  const std::int16_t id = record.channels[channel].first;
  PlaneSource source;
  if (id == -2) {
    if (!deferred.mask) return {};
    source = PlaneSource{deferred.mask, deferred.mask_rect, 0, false, false};
  } else {
    if (!deferred.pixels) return {};
    const color::PixelFormat& format = deferred.pixels->format();
    // Transparency is the surface's last sample and is never stored inverted.
    const std::size_t plane = id == -1 ? deferred.color_channels : static_cast<std::size_t>(id);
    const geom::Rect rect{record.rect.left, record.rect.top, record.rect.right, record.rect.bottom};
    source = PlaneSource{deferred.pixels, rect, plane, deferred.cmyk && id != -1,
                         format.mode == color::ColorMode::Lab && format.sample == color::SampleType::U16};
    source.light = deferred.light.get();
  }
  const UniformTiles uniform(*source.surface, source.rect);
  source.uniform = &uniform;
  return write_channel(source, ChannelForm{deferred.psb, little_endian}, out, rows_done);
}

void Ex::push(psd::LayerRecord rec) {
  if (pending) deferred.emplace_back(records.size(), *pending);
  pending.reset();
  records.push_back(std::move(rec));
}

psd::LayerRecord Ex::record(const doc::Layer& layer, std::vector<psd::TaggedBlock> content_blocks,
                            const raster::Surface* pixels, bool held) {
  const std::string name(layer.name);
  psd::LayerRecord rec;
  const std::uint32_t id = take_id(&layer);
  pending.reset();

  std::optional<std::string> converted;
  const geom::Rect bounds =
      pixels && defer && held && pixels->format() == layer_format ? pixels->content_bounds() : geom::Rect{};
  if (!bounds.is_empty()) {
    // The channels pixel_channels makes, listed without data: the writer encodes them in turn.
    rec.rect = psd::Rect{bounds.y0, bounds.x0, bounds.y1, bounds.x1};
    rec.channels.emplace_back(std::int16_t{-1}, psd::ChannelData{});
    for (unsigned c = 0; c < color_channels; ++c)
      rec.channels.emplace_back(static_cast<std::int16_t>(c), psd::ChannelData{});
    pending = DeferredPixels{pixels, nullptr, {}, color_channels, cmyk, psb, light};
  } else if (pixels) {
    std::optional<raster::Surface> owned;
    if (!(pixels->format() == layer_format)) {
      converted = fmt::format("layer \"{}\": pixels converted from {} to {}", name, pixels->format().debug_string(),
                              layer_format.debug_string());
      owned = pixels->convert(layer_format);
      pixels = &*owned;
    }
    if (light) {
      owned = carried(*pixels, *light);
      pixels = &*owned;
    }
    PixelChannels pc = pixel_channels(*pixels, color_channels, cmyk, psb);
    rec.rect = pc.rect;
    rec.channels = std::move(pc.channels);
  } else {
    rec.channels = empty_channels();
  }
  if (converted) warnings.push_back(std::move(*converted));

  MaskRecord mask = mask_record(layer, channel_format, psb, defer);
  rec.mask = std::move(mask.data);
  if (mask.channel) rec.channels.emplace_back(std::int16_t{-2}, std::move(*mask.channel));
  if (!mask.deferred.is_empty()) {
    // Listed without data, like the pixels: the writer encodes it from the layer's mask.
    rec.channels.emplace_back(std::int16_t{-2}, psd::ChannelData{});
    if (!pending) pending = DeferredPixels{nullptr, nullptr, {}, color_channels, cmyk, psb, light};
    pending->mask = &layer.mask->surface;
    pending->mask_rect = mask.deferred;
  }

  if (background && layer.id == background_id) {
    const auto it = std::find_if(rec.channels.begin(), rec.channels.end(), [](const auto& c) { return c.first == -1; });
    if (it != rec.channels.end()) rec.channels.erase(it);
  }

  std::vector<psd::TaggedBlock>& blocks = rec.blocks;
  blocks.push_back(psd::TaggedBlock::unicode_name(name));
  blocks.push_back(block(code("lyid"), u32_bytes(id)));
  if (const std::uint32_t locks = protection_flags(layer.locks)) blocks.push_back(block(code("lspf"), u32_bytes(locks)));
  if (layer.label != doc::LabelColor::None)
    blocks.push_back(psd::TaggedBlock::sheet_color(static_cast<std::uint16_t>(layer.label)));
  blocks.push_back(block(code("iOpa"), psd::Bytes{unit_byte(layer.fill_opacity), 0, 0, 0}));
  if (auto fx = effects_block(layer, warnings)) blocks.push_back(std::move(*fx));
  for (auto& b : content_blocks) blocks.push_back(std::move(b));
  even_lengths(blocks);

  effect_blend_warnings(layer, warnings);
  if (auto w = blend_warning(name, std::nullopt, layer.blend)) warnings.push_back(std::move(*w));

  rec.blend = blend_key(layer.blend);
  rec.opacity = unit_byte(layer.opacity);
  rec.clipping = layer.clipped ? 1 : 0;
  rec.flags = record_flags(layer);
  rec.filler = 0;
  rec.blending_ranges = blending_ranges(layer.blend_if, color_channels);
  rec.name = legacy_name(name);
  return rec;
}

bool Ex::emit(std::span<const doc::Layer> layers, EmitProgress& progress) {
  auto step = [&] {
    progress.counter += 1;
    const float p = progress.counter / progress.total;
    if (std::isfinite(p)) progress.hooks.report(std::clamp(p, 0.0f, 1.0f));
    return progress.hooks.is_cancelled();
  };
  for (const doc::Layer& layer : layers) {
    std::vector<psd::TaggedBlock> blocks = content_blocks(layer);
    const doc::LayerContent& content = layer.content;
    if (const auto* group = content.group()) {
      psd::LayerRecord divider;
      const std::uint32_t id = take_id(nullptr);
      divider.channels = empty_channels();
      divider.blending_ranges = psd::BlendingRanges::full(color_channels);
      static constexpr std::string_view kDivider = "</Layer group>";
      divider.name = psd::Bytes(kDivider.begin(), kDivider.end());
      divider.blend = psd::BlendKey(psd::BlendKind::Normal);
      divider.opacity = 255;
      divider.flags = 0;
      divider.blocks.push_back(psd::TaggedBlock::unicode_name(kDivider));
      divider.blocks.push_back(block(code("lyid"), u32_bytes(id)));
      divider.blocks.push_back(
          psd::TaggedBlock::section_divider(psd::SectionKind::Divider, std::nullopt, std::nullopt));
      push(std::move(divider));

      emit(group->children, progress);

      std::vector<psd::TaggedBlock> folder_blocks;
      folder_blocks.push_back(psd::TaggedBlock::section_divider(
          group->expanded ? psd::SectionKind::OpenFolder : psd::SectionKind::ClosedFolder, blend_key(layer.blend),
          std::nullopt));
      for (auto& b : blocks) folder_blocks.push_back(std::move(b));
      push(record(layer, std::move(folder_blocks), nullptr));
    } else if (const auto* surface = content.raster()) {
      push(record(layer, std::move(blocks), surface, true));
    } else if (content.adjustment()) {
      push(record(layer, std::move(blocks), nullptr));
    } else if (const auto* text = content.text()) {
      push(record(layer, std::move(blocks), text->cache ? &*text->cache : nullptr, true));
    } else if (const auto* shape = content.shape()) {
      push(record(layer, std::move(blocks), shape->cache ? &*shape->cache : nullptr, true));
    } else if (const auto* smart = content.smart()) {
      std::optional<raster::Surface> unmixed;
      const raster::Surface* pixels = smart->cache ? &*smart->cache : nullptr;
      const auto u = this->smart.unfiltered.find(layer.id);
      if (u != this->smart.unfiltered.end() && pixels && smart->filter_mask && smart->filter_mask->enabled &&
          smart->filters_enabled &&
          std::any_of(smart->smart_filters.begin(), smart->smart_filters.end(), [](const auto& f) { return f.visible; })) {
        unmixed = compose::filter_mask::unmix(u->second, *pixels, *smart->filter_mask);
        pixels = &*unmixed;
      }
      push(record(layer, std::move(blocks), pixels, !unmixed));
    } else if (const auto* fill = content.fill()) {
      const std::optional<raster::Surface> pixels = fill_pixels(*this, layer, *fill);
      push(record(layer, std::move(blocks), pixels ? &*pixels : nullptr));
    }
    if (step()) return true;
  }
  return false;
}

}  // namespace ostrel::io::psd_export
