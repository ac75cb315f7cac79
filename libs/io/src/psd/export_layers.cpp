// The layer records of one export, bottom first: one record per layer, and for every group the
// divider record that opens it and the folder record that closes it. Pixels are cut to their
// content bounds and compressed channel by channel on the worker pool.

#include <algorithm>
#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "file_light.hpp"
#include "ostrel/base/bands.hpp"
#include "ostrel/base/enum_names.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/compose/fill.hpp"
#include "ostrel/compose/filter_mask.hpp"
#include "ostrel/compose/gradient_fill.hpp"
#include "ostrel/doc/effects/effect.hpp"
#include "ostrel/raster/encode.hpp"
#include "ostrel/raster/row_convert.hpp"
#include "ostrel/vector/pattern.hpp"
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
  // Groups and other layers store the same effects data under different keys, so both returns
  // below use this one.
  const psd::Code key = layer.content.group() ? code("lfxs") : code("lfx2");
  const EffectsState state = effects_unchanged(layer);
  // Any state other than Changed keeps the imported bytes, and this is tested before the empty
  // check, so a layer with no effect items can still carry its imported block.
  if (layer.effects.psd_raw && state != EffectsState::Changed) return block(key, *layer.effects.psd_raw);
  if (layer.effects.items.empty()) return std::nullopt;
  std::vector<std::string> lost;
  // The writer collects in lost what it could not carry over; those messages know nothing of the
  // layer, so its name is put in front of each below.
  psd::Bytes data = effects_map::write_lfx2(layer.effects.enabled, layer.effects.items, lost);
  for (const std::string& w : lost)
    warnings.push_back(fmt::format("layer \"{}\": {}", std::string(layer.name), w));
  return block(key, std::move(data));
}

// Reports effect blend modes that blend_warning has something to say about. A bevel has two
// blends, highlight and shadow, and can therefore give two warnings; other effects are checked
// through their common settings, and an effect without those is passed over.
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
  // The cache holds the fill it was made from, so comparing the two tells whether it is current; a
  // cache left from an earlier fill is ignored and the fill is rendered again.
  if (layer.fill_cache && layer.fill_cache->fill == fill) return layer.fill_cache->surface;
  // In a CMYK export the fill is first asked for as inks. An empty result is no failure: it drops
  // through to the RGBA path below, which converts row by row.
  if (ex.cmyk) {
    if (auto inks = compose::gradient_fill::render_cmyk_fill(fill, ex.canvas, compose::fill_frame(layer, ex.canvas),
                                                             ex.layer_format.sample))
      return inks;
  }
  const compose::Buffer rgba =
      compose::render_fill_content(layer, fill, ex.canvas, ex.patterns, ex.colors, ex.space);
  // When the render covers no area this surface goes back empty but in the layer format, so
  // callers still get a surface.
  raster::Surface out(ex.layer_format);
  if (rgba.rect.is_empty()) return out;
  const std::size_t channels = ex.layer_format.channels();
  const std::size_t width = rgba.rect.width();
  std::vector<float> row(width * channels);
  for (std::int32_t y = rgba.rect.y0; y < rgba.rect.y1; ++y) {
    // Rendered pixels start at the rectangle's own top row, not at canvas row 0. With y0 = -2 and
    // a width of 100, row y = 1 starts at index 300.
    const std::size_t at = static_cast<std::size_t>(y - rgba.rect.y0) * width;
    raster::from_rgba_row(ex.layer_format, std::span(rgba.pixels).subspan(at, width), row);
    out.write_region(geom::Rect{rgba.rect.x0, y, rgba.rect.x1, y + 1}, row);
  }
  out.prune();
  return out;
}

// A fill layer's rows for a writer that encodes each channel as it writes it, in the export's
// layer format, as fill_pixels stores them: the inks of a CMYK document's solid or gradient, else
// the fill drawn as RGBA and taken into the format. What the fill needs outside the document (the
// patterns as the export holds them, the CMYK space the layers are written under) it keeps.
class FillRows {
 public:
  // Takes everything later calls need except the fill itself, which is only referenced. The CMYK
  // space is the one current at construction, so the object must be made while the space meant for
  // the layers is in force. The CMYK renderer is tried only for a CMYK export and may come back
  // empty, which leaves the RGBA path.
  FillRows(const Ex& ex, const doc::Layer& layer, const doc::Fill& fill)
      : fill_(fill),
        frame_(compose::fill_frame(layer, ex.canvas)),
        format_(ex.layer_format),
        patterns_(std::make_shared<const std::vector<doc::Pattern>>(ex.patterns)),
        prepared_(*patterns_, ex.space),
        colors_(ex.colors),
        space_(color::convert::current_cmyk_space()) {
    if (ex.cmyk) cmyk_ = compose::gradient_fill::CmykFillRows::make(fill, frame_);
  }

  // The values of `rows`, the format's channels a pixel.
  void values(const geom::Rect& rows, std::vector<float>& out) const {
    // Puts the captured space back in force for the length of the call, so the result does not
    // depend on which space is current when, or on which thread, the rows are asked for.
    color::convert::with_cmyk_space(space_, [&] {
      const std::size_t pixels = std::size_t{rows.width()} * rows.height();
      // Sized in floats, not bytes: a rectangle 4 wide and 2 high in a 5-channel format gives 40
      // values.
      out.resize(pixels * format_.channels());
      if (cmyk_) {
        cmyk_->render(rows, out);
        return;
      }
      const compose::Buffer rgba = compose::render_fill(fill_, rows, frame_, prepared_, false, 0.0f, colors_);
      raster::from_rgba_row(format_, rgba.pixels, out);
    });
  }

  // Gives the same rows as stored samples. The caller sizes out for the rectangle at the format's
  // bytes per pixel. The float buffer is local to the call, which lets made_bounds call this from
  // several workers on one object.
  void operator()(const geom::Rect& rows, std::span<std::uint8_t> out) const {
    std::vector<float> made;
    values(rows, made);
    raster::encode_samples(format_.sample, made, out);
  }

  bool solid() const noexcept { return fill_.solid() != nullptr; }
  const color::PixelFormat& format() const noexcept { return format_; }

 private:
  const doc::Fill& fill_;  // the document's, which outlives the write
  geom::Rect frame_;
  color::PixelFormat format_;
  // Must stay declared before prepared_, since members are initialised in declaration order and
  // prepared_ is built from this list.
  std::shared_ptr<const std::vector<doc::Pattern>> patterns_;
  compose::pattern::PreparedPatterns prepared_;
  color::light::ColorIntake colors_;
  std::shared_ptr<const color::convert::CmykSpace> space_;
  std::optional<compose::gradient_fill::CmykFillRows> cmyk_;
};

// Whether a pixel of stored samples is anything but zero bytes, the default pixel of a surface of
// the format: what a surface's content bounds count.
bool shows(std::span<const std::uint8_t> pixel) {
  return std::ranges::any_of(pixel, [](std::uint8_t b) { return b != 0; });
}

// What fill_pixels' content bounds are, found from the rows without holding them: the canvas when
// its first and last pixels show, else the bounds of the pixels that show, band by band.
geom::Rect made_bounds(const FillRows& rows, const geom::Rect& canvas) {
  // The canvas must not be empty, because the corner test below makes its first and last pixels;
  // made_fill checks that beforehand.
  const std::size_t bpp = rows.format().bytes_per_pixel();
  std::vector<std::uint8_t> pixel(bpp);
  const auto at = [&](std::int32_t x, std::int32_t y) {
    rows(geom::Rect{x, y, x + 1, y + 1}, pixel);
    return shows(pixel);
  };
  // Bounds that hold both opposite corners hold the whole canvas. For a canvas from 0,0 to 100,50
  // that means pixels 0,0 and 99,49, so a fill that shows at both costs two pixels instead of a
  // full scan.
  if (at(canvas.x0, canvas.y0) && at(canvas.x1 - 1, canvas.y1 - 1)) return canvas;
  const std::vector<base::Band> list = row_bands(canvas, bpp);
  const std::vector<geom::Rect> found = base::par_map(list, [&](const base::Band& band) {
    std::vector<std::uint8_t> row(std::size_t{canvas.width()} * bpp);
    // The bounds start inside out, left at the canvas's right edge and right at its left, so the
    // first showing pixel sets them through min and max, and a band where nothing shows still has
    // x0 >= x1 at the end.
    std::int32_t x0 = canvas.x1, x1 = canvas.x0, y0 = canvas.y1, y1 = canvas.y0;
    for (std::size_t r = band.begin; r < band.end; ++r) {
      const std::int32_t y = canvas.y0 + static_cast<std::int32_t>(r);
      rows(geom::Rect{canvas.x0, y, canvas.x1, y + 1}, row);
      std::int32_t first = -1, last = -1;
      for (std::int32_t x = 0; x < static_cast<std::int32_t>(canvas.width()); ++x) {
        if (!shows(std::span(row).subspan(static_cast<std::size_t>(x) * bpp, bpp))) continue;
        if (first < 0) first = x;
        last = x;
      }
      // A row with nothing showing must not move any edge, the vertical ones included.
      if (first < 0) continue;
      x0 = std::min(x0, canvas.x0 + first);
      // Right and bottom edges are exclusive, hence the added 1. With canvas.x0 = 10, first = 3
      // and last = 7, the row covers x from 13 up to but not including 18.
      x1 = std::max(x1, canvas.x0 + last + 1);
      y0 = std::min(y0, y);
      // Rows rise within a band, so the latest showing row is also the lowest and needs no max.
      y1 = y + 1;
    }
    return x0 < x1 ? geom::Rect{x0, y0, x1, y1} : geom::Rect{};
  });
  geom::Rect bounds;
  for (const geom::Rect& r : found) {
    // A blank band returns the default rectangle; joined in like the others, its coordinates could
    // stretch the bounds to a place where nothing shows.
    if (r.is_empty()) continue;
    bounds = bounds.is_empty() ? r
                               : geom::Rect{std::min(bounds.x0, r.x0), std::min(bounds.y0, r.y0),
                                            std::max(bounds.x1, r.x1), std::max(bounds.y1, r.y1)};
  }
  return bounds;
}

// A fill layer's pixels for a writer that encodes each channel as it writes it, never made whole: a
// solid colour is a surface of no tiles whose default pixel is its colour, anything else rows made
// as the channels are written; over the rectangle fill_pixels would have cut them to.
MadePixels made_fill(const Ex& ex, const doc::Layer& layer, const doc::Fill& fill) {
  // Shared because the row maker at the end holds on to it after this function returns. It still
  // refers to the document's fill, which has to outlive that use.
  auto rows = std::make_shared<const FillRows>(ex, layer, fill);
  MadePixels made;
  if (ex.canvas.is_empty()) return made;
  if (rows->solid()) {
    std::vector<float> one;
    // A solid fill is the same everywhere, so its top left pixel gives the value for the whole
    // canvas.
    rows->values(geom::Rect{ex.canvas.x0, ex.canvas.y0, ex.canvas.x0 + 1, ex.canvas.y0 + 1}, one);
    auto surface = std::make_shared<raster::Surface>(raster::Surface::with_default(ex.layer_format, one));
    // If the colour encodes to all zero bytes, the rectangle stays empty and record lists empty
    // channels instead of deferred ones.
    if (shows(surface->default_bytes())) made.rect = ex.canvas;
    made.surface = std::move(surface);
    return made;
  }
  made.rect = made_bounds(*rows, ex.canvas);
  // This surface has no tiles; write_deferred reads the pixel format from it, while the pixels
  // come from rows.
  made.surface = std::make_shared<const raster::Surface>(ex.layer_format);
  made.rows = std::make_shared<const RowMaker>(
      [rows](const geom::Rect& r, std::span<std::uint8_t> out) { (*rows)(r, out); });
  return made;
}

}  // namespace

std::vector<std::pair<std::int16_t, psd::ChannelData>> Ex::empty_channels() const {
  return psd_export::empty_channels(layer_format.sample, psb, color_channels);
}

psd::ChannelData Ex::encode(color::SampleType sample, bool psb, std::int16_t channel, psd::ByteView plane,
                            std::uint32_t width, std::uint32_t height) {
  return encode_channel(sample, psb, channel, plane, width, height);
}

// A layer with an entry in psd_ids keeps that id. A null layer, or one without an entry, gets the
// next number not yet in used_ids. With max_id 7 and 8 already used, 8 is refused by the insert
// and 9 is returned. Counting restarts at 1 after 0xFFFFFFFF, so 0 is not handed out here.
std::uint32_t Ex::take_id(const doc::Layer* layer) {
  if (layer && !psd_ids.empty()) {
    if (const auto it = psd_ids.find(layer->id); it != psd_ids.end()) return it->second;
  }
  do {
    max_id = max_id == 0 || max_id == 0xFFFFFFFFu ? 1 : max_id + 1;
  } while (!used_ids.insert(max_id).second);
  return max_id;
}

// Encodes one channel that record listed without data. The channel argument is a position in
// record.channels, and the id found there decides the source: -2 reads the mask, -1 the
// transparency, 0 and up the colours. If the source for that id was not deferred, nothing is
// written and the default status is returned.
psd::Status write_deferred(const DeferredPixels& deferred, const psd::LayerRecord& record,
                           std::size_t channel, bool little_endian, psd::ByteOut& out,
                           const std::function<void(float)>& rows_done) {
  const std::int16_t id = record.channels[channel].first;
  PlaneSource source;
  if (id == -2) {
    if (!deferred.mask) return {};
    // The mask has its own surface and its own rectangle, and is read from plane 0 without
    // inversion.
    source = PlaneSource{deferred.mask, deferred.mask_rect, 0, false, false};
  } else {
    if (!deferred.pixels) return {};
    const color::PixelFormat& format = deferred.pixels->format();
    // Transparency is the surface's last sample and is never stored inverted.
    const std::size_t plane = id == -1 ? deferred.color_channels : static_cast<std::size_t>(id);
    const geom::Rect rect{record.rect.left, record.rect.top, record.rect.right, record.rect.bottom};
    // With three colour channels, id 2 reads plane 2 and id -1 reads plane 3. Only the colour
    // planes of a CMYK export are inverted, and 16-bit Lab is marked for its own handling.
    source = PlaneSource{deferred.pixels, rect, plane, deferred.cmyk && id != -1,
                         format.mode == color::ColorMode::Lab && format.sample == color::SampleType::U16};
    source.light = deferred.light.get();
    source.rows = deferred.rows.get();
  }
  // The source only points at this object, so it has to stay alive until write_channel returns.
  const UniformTiles uniform(*source.surface, source.rect);
  source.uniform = &uniform;
  return write_channel(source, ChannelForm{deferred.psb, little_endian}, out, rows_done);
}

// Adds a record and ties any deferred pixels to it by index. The index is taken before the record
// is appended: with 4 records present, the pixels are filed under 4, where the new one lands.
// Clearing pending keeps a following divider, which does not go through record, from picking them
// up.
void Ex::push(psd::LayerRecord rec) {
  if (pending) deferred.emplace_back(records.size(), *pending);
  pending.reset();
  records.push_back(std::move(rec));
}

// Builds one layer's record but does not add it. Pixels that can wait are left in pending, so the
// result has to reach push before record runs again, since each call clears pending. Setting held
// promises that pixels stays valid until the writer has run; made, when given, takes the place of
// pixels.
psd::LayerRecord Ex::record(const doc::Layer& layer, std::vector<psd::TaggedBlock> content_blocks,
                            const raster::Surface* pixels, bool held, const MadePixels* made) {
  const std::string name(layer.name);
  psd::LayerRecord rec;
  const std::uint32_t id = take_id(&layer);
  pending.reset();

  std::optional<std::string> converted;
  const geom::Rect bounds =
      pixels && defer && held && pixels->format() == layer_format ? pixels->content_bounds() : geom::Rect{};
  // Deferring needs held pixels already in the layer format. If any condition fails, or the
  // content bounds are empty, this is empty and the pixels are encoded right away below.
  const geom::Rect listed = made ? made->rect : bounds;
  if (!listed.is_empty()) {
    // The channels pixel_channels makes, listed without data: the writer encodes them in turn.
    rec.rect = psd::Rect{listed.y0, listed.x0, listed.y1, listed.x1};
    // Transparency comes first, then the colours in order: -1, 0, 1, 2 for three colour channels.
    rec.channels.emplace_back(std::int16_t{-1}, psd::ChannelData{});
    for (unsigned c = 0; c < color_channels; ++c)
      rec.channels.emplace_back(static_cast<std::int16_t>(c), psd::ChannelData{});
    // Made pixels hand over shared ownership of their surface and rows, because the caller's copy
    // ends with its branch. Document pixels are passed as a bare pointer, which relies on held.
    pending = made ? DeferredPixels{made->surface.get(), nullptr, {}, color_channels, cmyk, psb, light,
                                    made->surface, made->rows}
                   : DeferredPixels{pixels, nullptr, {}, color_channels, cmyk, psb, light};
  } else if (pixels) {
    std::optional<raster::Surface> owned;
    // Conversion comes before the light step, so carried gets samples in the layer format.
    // Deferred pixels skip both: they already match the format, and light travels with them to
    // write_deferred.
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

  // The mask comes back either as an encoded channel or as a rectangle to encode later, whether or
  // not the pixels themselves were deferred.
  MaskRecord mask = mask_record(layer, channel_format, psb, defer);
  rec.mask = std::move(mask.data);
  if (mask.channel) rec.channels.emplace_back(std::int16_t{-2}, std::move(*mask.channel));
  if (!mask.deferred.is_empty()) {
    // Listed without data, like the pixels: the writer encodes it from the layer's mask.
    rec.channels.emplace_back(std::int16_t{-2}, psd::ChannelData{});
    // Reached when the pixels were encoded already or there are none. The null surface makes
    // write_deferred skip the other channels and encode the mask alone.
    if (!pending) pending = DeferredPixels{nullptr, nullptr, {}, color_channels, cmyk, psb, light};
    pending->mask = &layer.mask->surface;
    pending->mask_rect = mask.deferred;
  }

  // The background layer is stored without transparency. Removing the entry does not disturb
  // deferred colours, since write_deferred picks the plane by channel id and not by position.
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
  // Fill opacity takes the first of four bytes and the rest are zero. The layer's overall opacity
  // is separate and goes into the record's own field below.
  blocks.push_back(block(code("iOpa"), psd::Bytes{unit_byte(layer.fill_opacity), 0, 0, 0}));
  if (auto fx = effects_block(layer, warnings)) blocks.push_back(std::move(*fx));
  for (auto& b : content_blocks) blocks.push_back(std::move(b));
  // Runs once the list is complete, so the content and effects blocks are covered too.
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

// Appends the records for layers in order, calling itself for groups, and returns true once
// cancellation is seen. A group holding A and B gives four records: divider, A, B, folder.
// Progress is shared across the levels and counts each layer once, a group after its children;
// dividers are not counted. Records added before a cancellation stay in the list.
bool Ex::emit(std::span<const doc::Layer> layers, EmitProgress& progress) {
  auto step = [&] {
    progress.counter += 1;
    const float p = progress.counter / progress.total;
    // A quotient that is not finite is not reported, and a count past the total is held at 1, as
    // with 5 of 4. Cancellation is asked for either way.
    if (std::isfinite(p)) progress.hooks.report(std::clamp(p, 0.0f, 1.0f));
    return progress.hooks.is_cancelled();
  };
  for (const doc::Layer& layer : layers) {
    std::vector<psd::TaggedBlock> blocks = content_blocks(layer);
    const doc::LayerContent& content = layer.content;
    if (const auto* group = content.group()) {
      psd::LayerRecord divider;
      // The divider stands for no document layer, so it passes null and takes a fresh id; the
      // group's own id goes to the folder record.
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

      // The children have to land between the divider above and the folder record below, as that
      // order is what marks them as the group's.
      emit(group->children, progress);

      std::vector<psd::TaggedBlock> folder_blocks;
      folder_blocks.push_back(psd::TaggedBlock::section_divider(
          group->expanded ? psd::SectionKind::OpenFolder : psd::SectionKind::ClosedFolder, blend_key(layer.blend),
          std::nullopt));
      for (auto& b : blocks) folder_blocks.push_back(std::move(b));
      // A folder has no pixels and gets empty channels, but it goes through record so that the
      // group's name, mask, effects and opacity are still written.
      push(record(layer, std::move(folder_blocks), nullptr));
    } else if (const auto* surface = content.raster()) {
      push(record(layer, std::move(blocks), surface, true));
    } else if (content.adjustment()) {
      push(record(layer, std::move(blocks), nullptr));
    } else if (const auto* text = content.text()) {
      // The cache belongs to the document, so it may be deferred. Without a cache the layer is
      // still written, with empty channels.
      push(record(layer, std::move(blocks), text->cache ? &*text->cache : nullptr, true));
    } else if (const auto* shape = content.shape()) {
      push(record(layer, std::move(blocks), shape->cache ? &*shape->cache : nullptr, true));
    } else if (const auto* smart = content.smart()) {
      std::optional<raster::Surface> unmixed;
      const raster::Surface* pixels = smart->cache ? &*smart->cache : nullptr;
      const auto u = this->smart.unfiltered.find(layer.id);
      // Unmixing needs an unfiltered surface for this layer, a cached result, an enabled filter
      // mask, and filters that are switched on with at least one visible. Otherwise the cache is
      // written as it is.
      if (u != this->smart.unfiltered.end() && pixels && smart->filter_mask && smart->filter_mask->enabled &&
          smart->filters_enabled &&
          std::any_of(smart->smart_filters.begin(), smart->smart_filters.end(), [](const auto& f) { return f.visible; })) {
        unmixed = compose::filter_mask::unmix(u->second, *pixels, *smart->filter_mask);
        pixels = &*unmixed;
      }
      // An unmixed surface ends with this branch, so it is passed as not held and record encodes
      // it at once; the document's own cache can wait for the writer.
      push(record(layer, std::move(blocks), pixels, !unmixed));
    } else if (const auto* fill = content.fill()) {
      // Only a fill without a current cache is made row by row, and only when deferring. A current
      // cache takes the other branch, where fill_pixels returns it without rendering.
      if (defer && !(layer.fill_cache && layer.fill_cache->fill == *fill)) {
        const MadePixels made = made_fill(*this, layer, *fill);
        push(record(layer, std::move(blocks), nullptr, false, &made));
      } else {
        const std::optional<raster::Surface> pixels = fill_pixels(*this, layer, *fill);
        push(record(layer, std::move(blocks), pixels ? &*pixels : nullptr));
      }
    }
    // Checked after a layer's records are complete, so cancelling here does not leave this layer
    // half written.
    if (step()) return true;
  }
  return false;
}

}  // namespace ostrel::io::psd_export
