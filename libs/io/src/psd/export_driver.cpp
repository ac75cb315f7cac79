// The PSD/PSB export driver: target mode, depth and variant, the context the layer writers share,
// the merged image with its alpha channels, resources and global blocks, and the header. The
// Multichannel road is its own, much shorter one: channels as ink planes and no layers.

#include <fmt/format.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/color/layer_mode.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/format/entry.hpp"
#include "ostrel/io/pattern_map.hpp"
#include "ostrel/io/psd_linked.hpp"
#include "ostrel/io/psd_channels.hpp"
#include "ostrel/io/psd_pixels.hpp"
#include "ostrel/raster/rgba.hpp"
#include "psd/export_channels.hpp"
#include "psd/export_context.hpp"
#include "psd/export_document.hpp"
#include "psd/resource_maps.hpp"

namespace ostrel::io::psd_export {
namespace {

using color::ColorMode;
using color::SampleType;

constexpr std::uint32_t PSD_MAX_SIDE = 30000;
constexpr unsigned MAX_CHANNELS = 56;
// The merged image a save makes before it is written is held in memory up to this, then in a
// temporary file.
constexpr std::uint64_t MERGED_MEMORY = std::uint64_t{8} << 20;

struct Target {
  ColorMode mode;
  psd::ColorMode header;
};

Target target_of(ColorMode mode) {
  switch (mode) {
    case ColorMode::Bitmap:
    case ColorMode::Grayscale:
    case ColorMode::Duotone:
      return {ColorMode::Grayscale, psd::ColorMode::Grayscale};
    case ColorMode::Cmyk:
      return {ColorMode::Cmyk, psd::ColorMode::Cmyk};
    case ColorMode::Lab:
      return {ColorMode::Lab, psd::ColorMode::Lab};
    case ColorMode::Multichannel:
      return {ColorMode::Multichannel, psd::ColorMode::Multichannel};
    default:
      return {ColorMode::Rgb, psd::ColorMode::Rgb};
  }
}

std::uint16_t depth_bits(SampleType s) {
  return s == SampleType::U8 ? 8 : (s == SampleType::U16 ? 16 : 32);
}

bool is_key(const psd::Code& key, const char (&name)[5]) { return key == psd::code(name); }

// Unsigned 64-bit sums that answer "too large" on overflow.
struct Sum {
  std::uint64_t value = 0;
  bool overflow = false;
  void add(std::uint64_t v) {
    if (value > UINT64_MAX - v) overflow = true;
    else value += v;
  }
  static std::uint64_t mul(std::uint64_t a, std::uint64_t b, bool& overflow) {
    if (a != 0 && b > UINT64_MAX / a) {
      overflow = true;
      return 0;
    }
    return a * b;
  }
};

bool past_limit(const Sum& f, const Sum& p, const Sum& r) {
  if (f.overflow || p.overflow || r.overflow) return true;
  if (p.value > UINT64_MAX - 64 || r.value >= (1ull << 61)) return true;
  Sum total = f;
  total.add(p.value);
  total.add((p.value + 63) / 64);
  total.add(r.value * 8);
  return total.overflow || total.value > PSD_MAX_BYTES;
}

std::uint64_t bound_area(const geom::Rect& r, bool& overflow, std::uint64_t per) {
  return Sum::mul(Sum::mul(r.width(), r.height(), overflow), per, overflow);
}

// `embedded`: the contents counted so far, each once however many smart objects share it, as the
// file holds it once.
void estimate_layers(std::span<const doc::Layer> layers, const geom::Rect& canvas, std::uint64_t m, std::uint64_t b,
                     Sum& f, Sum& p, Sum& r, std::set<std::pair<std::uint64_t, const void*>>& embedded) {
  for (const doc::Layer& layer : layers) {
    f.add(65536 + std::string_view(layer.name).size());
    for (const doc::PsdBlock& block : layer.psd_blocks)
      if (block.data) f.add(block.data->size());
    std::optional<geom::Rect> area;
    if (const raster::Surface* s = layer.content.raster()) {
      area = s->content_bounds();
    } else if (const doc::Fill* fill = layer.content.fill()) {
      area = canvas;
      if (layer.fill_cache && layer.fill_cache->fill == *fill) {
        const geom::Rect c = layer.fill_cache->surface.content_bounds();
        area = geom::Rect{0, 0, static_cast<std::int32_t>(std::max(canvas.width(), c.width())),
                          static_cast<std::int32_t>(std::max(canvas.height(), c.height()))};
      }
    } else if (layer.content.text() || layer.content.shape() || layer.content.smart()) {
      if (const raster::Surface* s = layer.surface()) area = s->content_bounds();
    }
    if (area) {
      p.add(bound_area(*area, p.overflow, m * b));
      r.add(Sum::mul(area->height(), m, r.overflow));
    }
    if (layer.mask) {
      const geom::Rect mb = layer.mask->surface.content_bounds();
      p.add(bound_area(mb, p.overflow, b));
      r.add(mb.height());
    }
    if (const doc::SmartObject* smart = layer.content.smart()) {
      if (const auto* source = smart->source.embedded();
          source && source->blob && embedded.emplace(smart->contents_id, source->blob.get()).second)
        f.add(source->blob->size());
    }
    if (const doc::GroupContent* group = layer.content.group())
      estimate_layers(group->children, canvas, m, b, f, p, r, embedded);
  }
}

// Whether `count` alpha samples, `stride` bytes apart from `first`, are all at least `full`.
template <class T>
bool alpha_full(const std::uint8_t* first, std::size_t count, std::size_t stride, T full) {
  for (std::size_t i = 0; i < count; ++i, first += stride) {
    T v;
    std::memcpy(&v, first, sizeof v);
    if (!(v >= full)) return false;
  }
  return true;
}

bool background_test(const doc::Document& document, const geom::Rect& canvas) {
  if (document.layers.empty() || canvas.is_empty()) return false;
  const doc::Layer& bottom = document.layers.front();
  const raster::Surface* surface = bottom.content.raster();
  if (!surface || bottom.clipped || bottom.vector_mask || bottom.mask) return false;
  if (bottom.opacity < 1 || bottom.fill_opacity < 1 || bottom.blend != color::blend::BlendMode::Normal) return false;
  if (!bottom.locks.transparency || !bottom.locks.position) return false;
  if (surface->content_bounds() != canvas) return false;
  if (!surface->format().alpha) return true;
  // Tile by tile in the stored samples: the default pixel stands for every tile not stored.
  const color::PixelFormat& format = surface->format();
  const std::size_t bpp = format.bytes_per_pixel(), at = bpp - color::bytes(format.sample);
  const auto full = [&](const std::uint8_t* p, std::size_t count) {
    switch (format.sample) {
      case SampleType::U8:
        return alpha_full<std::uint8_t>(p + at, count, bpp, 0xFF);
      case SampleType::U16:
        return alpha_full<std::uint16_t>(p + at, count, bpp, 0xFFFF);
      default:
        return alpha_full<float>(p + at, count, bpp, 1.0f);
    }
  };
  const bool default_full = full(surface->default_bytes().data(), 1);
  const std::vector<geom::TileCoord> coords(canvas.tiles().begin(), canvas.tiles().end());
  std::atomic<bool> opaque = true;
  base::parallel_for(coords.size(), [&](std::size_t i) {
    if (!opaque.load(std::memory_order_relaxed)) return;
    const auto it = surface->tiles().find(coords[i]);
    if (it == surface->tiles().end()) {
      if (!default_full) opaque = false;
      return;
    }
    const geom::Rect cell = coords[i].rect().intersect(canvas);
    const std::uint8_t* data = it->second->data.data();
    for (std::int32_t y = cell.y0; y < cell.y1; ++y) {
      const std::uint8_t* row =
          data + (static_cast<std::size_t>(y & 255) * 256 + static_cast<std::size_t>(cell.x0 & 255)) * bpp;
      if (!full(row, static_cast<std::size_t>(cell.width()))) {
        opaque = false;
        return;
      }
    }
  });
  return opaque;
}

// Photoshop layer ids: ids read from the file stay with the first layer that carries them; the
// other layers get the smallest free ids from 1 up.
void assign_ids(const doc::Document& document, Ex& ex) {
  const std::vector<doc::WalkEntry> walk = document.walk();
  for (const doc::WalkEntry& e : walk) {
    if (!e.layer->psd_id) continue;
    if (ex.used_ids.insert(*e.layer->psd_id).second) ex.psd_ids.emplace(e.layer->id, *e.layer->psd_id);
  }
  std::uint32_t counter = 1;
  for (const doc::WalkEntry& e : walk) {
    if (ex.psd_ids.contains(e.layer->id)) continue;
    while (ex.used_ids.contains(counter) && counter != UINT32_MAX) ++counter;
    ex.used_ids.insert(counter);
    ex.psd_ids.emplace(e.layer->id, counter);
  }
  ex.max_id = ex.used_ids.empty() ? 0 : *ex.used_ids.rbegin();
  assign_text_indices(document, ex);
}

// The requested compression, else raw, else the planes as they are.
std::pair<psd::Compression, psd::Bytes> encode_merged(psd::Compression compression, psd::Bytes raw,
                                                      const psd::PlaneLayout& layout) {
  if (compression != psd::Compression::Raw) {
    if (auto encoded = psd::encode_planes(compression, raw, layout)) return {compression, std::move(*encoded)};
  }
  if (auto encoded = psd::encode_planes(psd::Compression::Raw, raw, layout))
    return {psd::Compression::Raw, std::move(*encoded)};
  return {psd::Compression::Raw, std::move(raw)};
}

// The global blocks kept from the file read, with the pattern block rebuilt when the document's
// patterns changed since.
std::vector<GlobalBlockOut> kept_blocks(const doc::Document& document) {
  std::vector<GlobalBlockOut> out;
  for (const doc::PsdBlock& b : annotations_map::export_blocks(
           document,
           pattern_map::export_global_blocks(document.metadata.psd_global_blocks, document.patterns, document.depth)))
    out.push_back({b.signature, b.key, b.data ? b.data : doc::share_bytes({})});
  return out;
}

struct Variant {
  bool psb = false;
  std::optional<std::string> warning;
};

Variant choose_variant(const doc::Document& document, const PsdExportOptions& options) {
  const std::uint32_t w = document.size.width, h = document.size.height;
  const bool side = w > PSD_MAX_SIDE || h > PSD_MAX_SIDE;
  const bool estimate = !options.force_psb && !side && options.psb_by_estimate && psd_size_exceeds_limit(document);
  if (options.force_psb) return {true, std::nullopt};
  if (side) return {true, "document exceeds 30000 px; written as PSB"};
  if (estimate) return {true, PSB_BY_SIZE};
  return {};
}

// Kept resources go back in the order read, except those this export has written anew.
void append_kept(const doc::Document& document, std::vector<psd::ImageResource>& resources, bool multichannel,
                 std::size_t channels_written) {
  std::vector<std::uint16_t> written;
  for (const psd::ImageResource& r : resources) written.push_back(r.id);
  for (const doc::PsdResource& kept : document.metadata.psd_resources) {
    if (!kept.data) continue;
    if (std::find(written.begin(), written.end(), kept.id) != written.end()) continue;
    if (multichannel && (kept.id == 1024 || kept.id == 1026 || kept.id == 1069 || kept.id == 1072)) continue;
    // The alpha identifiers name one channel each: a count that no longer matches is dropped.
    if (kept.id == 1053 && kept.data->size() != 4 * channels_written) continue;
    if (!keep_imported_resource(document, kept.id, *kept.data)) continue;
    psd::ImageResource r = resource(kept.id, *kept.data);
    r.name = legacy_name(kept.name);
    resources.push_back(std::move(r));
  }
}

void append_channel_names(std::vector<psd::ImageResource>& resources, const std::vector<std::string>& names,
                          std::span<const doc::AlphaChannel> channels, bool transparency) {
  resources.push_back(resource(1006, pascal_names_resource(names)));
  resources.push_back(resource(1045, unicode_names_resource(names)));
  resources.push_back(resource(1077, channel_map::display_info(channels, transparency)));
}

std::vector<std::uint8_t> light_value(double degrees) {
  const double r = std::isnan(degrees) ? 0.0 : std::round(degrees);
  const auto v = static_cast<std::int32_t>(std::clamp(r, -2147483648.0, 2147483647.0));
  const auto u = static_cast<std::uint32_t>(v);
  return {static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
          static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
}

PsdExport multichannel_to_psd(const doc::Document& document, const PsdExportOptions& options) {
  PsdExport out;
  std::vector<std::string>& warnings = out.warnings;
  SampleType sample = document.depth;
  if (sample == SampleType::F32) {
    warnings.push_back("32-bit Multichannel written as 16 bits/channel (32-bit Multichannel isn't supported)");
    sample = SampleType::U16;
  }
  if (!document.layers.empty())
    warnings.push_back("Multichannel documents have no layers: the layers were not written");
  const std::size_t count = std::min<std::size_t>(document.channels.size(), MAX_CHANNELS);
  if (document.channels.size() > MAX_CHANNELS)
    warnings.push_back("only 56 channels fit in PSD; the rest were dropped");

  const std::uint32_t w = document.size.width, h = document.size.height;
  const std::size_t bps = sample == SampleType::U8 ? 1 : 2, area = std::size_t{w} * h;
  psd::Bytes raw;
  raw.reserve(std::max<std::size_t>(count, 1) * area * bps);
  std::vector<float> rows;
  for (std::size_t c = 0; c < count; ++c) {
    const raster::Surface& surface = document.channels[c].surface;
    const std::size_t stride = surface.format().channels();
    for (std::uint32_t y = 0; y < h; y += 64) {
      const geom::Rect band{0, static_cast<std::int32_t>(y), static_cast<std::int32_t>(w),
                            static_cast<std::int32_t>(std::min(h, y + 64))};
      surface.read_region_into(band, rows);
      for (std::size_t i = 0; i < rows.size(); i += stride) {
        const float v = std::isnan(rows[i]) ? 1.0f : std::clamp(1.0f - rows[i], 0.0f, 1.0f);
        if (bps == 1) {
          raw.push_back(static_cast<std::uint8_t>(std::floor(v * 255.0f + 0.5f)));
        } else {
          const auto q = static_cast<std::uint16_t>(std::floor(v * 65535.0f + 0.5f));
          raw.push_back(static_cast<std::uint8_t>(q >> 8));
          raw.push_back(static_cast<std::uint8_t>(q));
        }
      }
    }
  }
  if (count == 0) raw.assign(area * bps, 0xFF);

  const Variant variant = choose_variant(document, options);
  if (variant.warning) warnings.push_back(*variant.warning);
  const std::uint16_t channels = static_cast<std::uint16_t>(std::max<std::size_t>(count, 1));
  const psd::PlaneLayout layout{channels, w, h, depth_bits(sample), variant.psb};
  auto [compression, data] = encode_merged(psd::Compression::Rle, std::move(raw), layout);

  psd::PsdFile& file = out.file;
  std::vector<psd::ImageResource>& res = file.resources;
  res.push_back(resource(1005, resolution_resource(document.resolution_dpi)));
  res.push_back(resource(1037, light_value(document.global_light.angle)));
  res.push_back(resource(1049, light_value(document.global_light.altitude)));
  res.push_back(resource(1032, guides_resource(document.guides)));
  if (count > 0) {
    std::vector<std::string> names;
    for (std::size_t c = 0; c < count; ++c) names.push_back(document.channels[c].name);
    append_channel_names(res, names, std::span(document.channels).first(count), false);
  }
  for (psd::ImageResource& r : path_resources(document, warnings)) res.push_back(std::move(r));
  for (psd::ImageResource& r : metadata_resources(document)) res.push_back(std::move(r));
  append_kept(document, res, true, count);
  res.push_back(psd::resources::version_info_resource(true));

  for (const GlobalBlockOut& b : kept_blocks(document)) {
    if (is_key(b.key, "Layr") || is_key(b.key, "Lr16") || is_key(b.key, "Lr32")) continue;
    file.global_blocks.push_back(global_block(b.signature, b));
  }
  if (!file.global_blocks.empty()) file.global_mask = psd::Bytes{};
  file.header.color_mode = psd::ColorMode::Multichannel;
  if (sample == SampleType::F32) file.color_mode_data = psd::hdr::default_toning_data();
  file.header.width = w;
  file.header.height = h;
  file.header.channels = channels;
  file.header.depth = depth_bits(sample);
  file.header.psb = variant.psb;
  file.merged_compression = compression;
  file.merged_data = std::move(data);
  return out;
}

}  // namespace

ExportHooks span_hooks(const ExportHooks& outer, float start, float end) {
  ExportHooks inner;
  inner.cancelled = outer.cancelled;
  if (outer.progress) {
    inner.progress = [progress = outer.progress, start, end](float fraction) {
      const float mapped = start + std::clamp(fraction, 0.0f, 1.0f) * (end - start);
      if (!std::isfinite(mapped)) return;
      progress(std::clamp(mapped, 0.0f, 1.0f));
    };
  }
  return inner;
}

bool psd_size_exceeds_limit(const doc::Document& document) {
  const std::uint64_t w = document.size.width, h = document.size.height;
  Sum f, p, r;
  f.add(1048576);
  if (document.mode == ColorMode::Multichannel) {
    const std::uint64_t c = document.channels.empty() ? 1 : std::min<std::size_t>(document.channels.size(), 56);
    const std::uint64_t s = document.depth == SampleType::U8 ? 1 : 2;
    p.add(Sum::mul(Sum::mul(w * h, c, p.overflow), s, p.overflow));
    r.add(Sum::mul(c, h, r.overflow));
    return past_limit(f, p, r);
  }
  const ColorMode target = target_of(document.mode).mode;
  const std::uint64_t m = target == ColorMode::Grayscale ? 2 : (target == ColorMode::Cmyk ? 5 : 4);
  const std::uint64_t b = color::bytes(document.depth);
  const geom::Rect canvas = geom::Rect::from_size(document.size.width, document.size.height);
  std::set<std::pair<std::uint64_t, const void*>> embedded;
  estimate_layers(document.layers, canvas, m, b, f, p, r, embedded);
  const std::uint64_t limit = target == ColorMode::Grayscale ? 54 : (target == ColorMode::Cmyk ? 51 : 52);
  std::uint64_t n = std::min<std::uint64_t>(document.channels.size(), limit);
  if (document.quick_mask && document.channels.size() < limit) ++n;
  p.add(Sum::mul(Sum::mul(w * h, m + n, p.overflow), b, p.overflow));
  r.add(Sum::mul(m + n, h, r.overflow));
  for (std::size_t i = 0; i < std::min<std::size_t>(document.channels.size(), limit); ++i)
    f.add(document.channels[i].name.size());
  if (document.icc_profile) f.add(document.icc_profile->size());
  if (document.metadata.xmp) f.add(document.metadata.xmp->size());
  if (document.metadata.exif) f.add(document.metadata.exif->size());
  for (const doc::PsdResource& kept : document.metadata.psd_resources)
    f.add(kept.name.size() + (kept.data ? kept.data->size() : 0));
  for (const doc::PsdBlock& kept : document.metadata.psd_global_blocks)
    if (kept.data) f.add(kept.data->size());
  return past_limit(f, p, r);
}

namespace {

std::uint64_t merged_band_bytes(const doc::Document& document, std::uint64_t planes, bool made = true);
std::uint64_t channel_window_bytes(const doc::Document& document);

// The bytes `planes` planes of `rows` rows pack to in a PSB: `stored` pixels of them as they are at
// worst, the rest (no tile holds them: one pixel repeated) in runs of 128.
std::uint64_t packed_planes(std::uint64_t planes, std::uint64_t rows, std::uint64_t width, std::uint64_t stored,
                            std::uint64_t sample_bytes, bool& overflow) {
  const std::uint64_t area = Sum::mul(rows, width, overflow);
  stored = std::min(stored, area);
  Sum bytes;
  bytes.add(Sum::mul(Sum::mul(stored, sample_bytes, overflow), 129, overflow) / 128);
  bytes.add(Sum::mul((area - stored + 127) / 128, 2, overflow));
  bytes.add(Sum::mul(rows, 4 + 2, overflow));
  overflow = overflow || bytes.overflow;
  return Sum::mul(bytes.value, planes, overflow);
}

// The pixels of the surface's stored tiles within `written` whose rows may not pack to runs: a tile
// whose part in the rectangle is one pixel repeated packs as a position without a tile does (a
// canvas grown or filled shares one such tile at every position, and its tiles along the right and
// bottom edges hold that pixel up to the edge and nothing past it). Also the bytes its distinct
// tiles hold, into `held`.
std::uint64_t unpacked_pixels(const raster::Surface& surface, const geom::Rect& written, Sum& held) {
  const std::size_t bpp = surface.format().bytes_per_pixel();
  // Whether the tile's pixels in `cell` (in its own coordinates) are one pixel repeated.
  const auto one_pixel_in = [&](const raster::Tile& t, const geom::Rect& cell) {
    const std::span<const std::uint8_t> data(t.data);
    const auto at = [&](std::int32_t x, std::int32_t y) {
      return (static_cast<std::size_t>(y) * geom::TILE_SIZE + static_cast<std::size_t>(x)) * bpp;
    };
    if (data.size() < at(cell.x1 - 1, cell.y1 - 1) + bpp) return false;
    const std::uint8_t* first = data.data() + at(cell.x0, cell.y0);
    for (std::int32_t y = cell.y0; y < cell.y1; ++y)
      for (std::size_t i = at(cell.x0, y), end = at(cell.x1, y); i < end; i += bpp)
        if (std::memcmp(first, data.data() + i, bpp) != 0) return false;
    return true;
  };
  std::unordered_set<const raster::Tile*> seen;
  std::unordered_map<const raster::Tile*, bool> whole_one_pixel;
  std::uint64_t pixels = 0;
  for (const auto& [coord, t] : surface.tiles()) {
    if (seen.insert(t.get()).second) held.add(t->data.size());
    const geom::Rect full = coord.rect();
    const geom::Rect cell = full.intersect(written);
    if (cell.is_empty()) continue;
    const geom::Rect own = cell.translate(-full.x0, -full.y0);
    bool same = false;
    if (cell.width() == full.width() && cell.height() == full.height()) {
      auto [it, fresh] = whole_one_pixel.try_emplace(t.get(), false);
      if (fresh) it->second = one_pixel_in(*t, own);
      same = it->second;
    } else {
      same = one_pixel_in(*t, own);
    }
    if (!same) pixels = base::sat_add(pixels, std::uint64_t{cell.width()} * cell.height());
  }
  return pixels;
}

// The most a channel of one of the document's layers (or masks, or the canvas) packs to.
std::uint64_t largest_channel_bytes(const doc::Document& d) {
  const auto plane = [&](const geom::Rect& r) { return channel_bound(r, d.depth, true); };
  std::uint64_t largest = plane(geom::Rect::from_size(d.size.width, d.size.height));
  for (const doc::WalkEntry& entry : d.walk()) {
    if (const raster::Surface* surface = entry.layer->surface())
      largest = std::max(largest, plane(surface->content_bounds()));
    if (entry.layer->mask) largest = std::max(largest, plane(entry.layer->mask->surface.content_bounds()));
  }
  return largest;
}

// What a native document embedded as a smart object's contents holds while the writer makes the
// PSB it goes into the file as: the document read, its merged image's band, and that file made in
// memory, its parts beside the whole they are joined into, or later the whole beside the `copies` the
// writer makes of the files it embeds; and its layers' channels on their way there. Rows that no
// tile of a layer holds pack to runs; those of stored tiles are taken at their worst, as are the
// merged image's rows under them.
std::uint64_t native_contents_bytes(psd::ByteView blob, std::uint64_t copies, bool& overflow) {
  auto nested = format::load_from_bytes_with(blob, format::LoadOptions{});
  // A source that cannot be read is the save's own error, in its words.
  if (!nested) return 0;
  const doc::Document& d = *nested;
  const std::uint64_t bps = color::bytes(d.depth);
  const std::uint64_t colours = color::channels(color::layer_mode(d.mode));
  Sum tiles, file;
  std::uint64_t stored_pixels = 0;
  for (const doc::WalkEntry& entry : d.walk()) {
    const doc::Layer& layer = *entry.layer;
    if (const raster::Surface* surface = layer.surface()) {
      const geom::Rect r = surface->content_bounds();
      const std::uint64_t stored = unpacked_pixels(*surface, r, tiles);
      stored_pixels = base::sat_add(stored_pixels, stored);
      file.add(packed_planes(colours + 1, r.height(), r.width(), stored, bps, overflow));
    }
    if (layer.mask) {
      const geom::Rect r = layer.mask->surface.content_bounds();
      file.add(packed_planes(1, r.height(), r.width(), unpacked_pixels(layer.mask->surface, r, tiles), bps, overflow));
    }
  }
  file.add(packed_planes(colours + 1, d.size.height, d.size.width, stored_pixels, bps, overflow));
  Sum held;
  held.add(tiles.value);
  held.add(merged_band_bytes(d, colours + 1));
  // Its layers' channels are encoded band by band on the pool, as the file's own are, but before
  // them, by the same workers: their bands in flight are never more than its largest channel packed
  // and a copy of its bands handed on, however wide the pool (the bands of a layer beside its
  // joined channels come before its file is made, which its parts and the whole count).
  held.add(std::min(channel_window_bytes(d), base::sat_mul(largest_channel_bytes(d), std::uint64_t{2})));
  held.add(Sum::mul(file.value, std::max<std::uint64_t>(2, 1 + copies), overflow));
  overflow = overflow || tiles.overflow || file.overflow || held.overflow;
  return held.value;
}

// What a fill layer's rows are made with as the writer writes its channels (a solid colour needs
// none): a row drawn as RGBA floats, its values in the format, stored and planed, for each worker at
// once; and a pattern's tile as drawing prepares it, which the layer keeps until the file is written.
std::uint64_t made_fill_bytes(const doc::Document& document, const doc::Fill& fill,
                              const color::PixelFormat& format, bool& overflow) {
  if (fill.solid()) return 0;
  const std::uint64_t row = Sum::mul(document.size.width, 32 + 4 * format.channels() + 2 * format.bytes_per_pixel(),
                                     overflow);
  Sum bytes;
  bytes.add(Sum::mul(base::weighed_worker_count(), row, overflow));
  if (const doc::PatternFill* p = fill.pattern())
    if (const doc::Pattern* pattern = doc::Pattern::find(document.patterns, p->id, p->name))
      bytes.add(Sum::mul(Sum::mul(pattern->width, pattern->height, overflow), sizeof(raster::Rgba), overflow));
  overflow = overflow || bytes.overflow;
  return bytes.value;
}

// A smart object's contents as the writer embeds them: one file for every copy that shares them.
using ContentsKey = std::pair<std::uint64_t, const void*>;

// What the layer writers hold until the file is written: the channels of layers whose pixels are
// not the document's own in the file's format (pixels converted, a smart object's unmixed pixels),
// made and encoded whole, and what a fill layer's rows are made with; the `copies` of the sources
// smart objects embed that the writer makes (a PSD writes them from the document's own bytes), and
// what reading them takes, once for each distinct contents (`weighed` holds those counted).
void held_layers(std::span<const doc::Layer> layers, const doc::Document& document,
                 const color::PixelFormat& format, bool psb, std::uint64_t copies, Sum& held,
                 std::set<ContentsKey>& weighed) {
  const std::uint64_t channels = format.channels();
  const auto whole = [&](const geom::Rect& r) {
    held.add(bound_area(r, held.overflow, format.bytes_per_pixel()));
    held.add(Sum::mul(channel_bound(r, format.sample, psb), channels, held.overflow));
  };
  for (const doc::Layer& layer : layers) {
    if (const raster::Surface* s = layer.content.raster(); s && !(s->format() == format))
      whole(s->content_bounds());
    if (const doc::Fill* fill = layer.content.fill();
        fill && !(layer.fill_cache && layer.fill_cache->fill == *fill))
      held.add(made_fill_bytes(document, *fill, format, held.overflow));
    if (const doc::SmartObject* smart = layer.content.smart()) {
      if (smart->cache && (smart->filter_mask || !(smart->cache->format() == format)))
        whole(smart->cache->content_bounds());
      if (const auto* embedded = smart->source.embedded();
          embedded && embedded->blob && weighed.emplace(smart->contents_id, embedded->blob.get()).second) {
        if (format::is_qelpak(*embedded->blob))
          held.add(native_contents_bytes(*embedded->blob, copies, held.overflow));
        else
          held.add(Sum::mul(embedded->blob->size(), copies, held.overflow));
        // Read for its size, or drawn whole at its own size where its filters are written.
        held.add(io::linked::source_read_bytes(*embedded->blob, !smart->smart_filters.empty(), format.bytes_per_pixel()));
      }
      if (!smart->smart_filters.empty() && smart->source.embedded() && smart->source.embedded()->blob)
        whole(geom::Rect::from_size(document.size.width, document.size.height));
    }
    if (layer.mask &&
        !(layer.mask->surface.format() == color::PixelFormat{ColorMode::Grayscale, format.sample, false}))
      whole(layer.mask->surface.content_bounds());
    if (const doc::GroupContent* group = layer.content.group())
      held_layers(group->children, document, format, psb, copies, held, weighed);
  }
}

// The merged image's band: the float composite, the document's own values for CMYK and Lab, the
// band of planes or rows and what they are packed into; without `made`, where only the composite's
// transparency is looked at, the composite alone.
std::uint64_t merged_band_bytes(const doc::Document& document, std::uint64_t planes, bool made) {
  const std::uint64_t w = document.size.width, h = document.size.height;
  const std::uint64_t pixels =
      std::min<std::uint64_t>(h, band_rows(static_cast<std::size_t>(std::max<std::uint64_t>(w, 1)))) * w;
  const std::uint64_t own =
      document.mode == ColorMode::Cmyk || document.mode == ColorMode::Lab ? 4 * planes : 0;
  return base::sat_mul(pixels, 16 + own + (made ? 2 * planes * color::bytes(document.depth) : 0));
}

// A few bands of a layer channel on their way to the file, for each worker, and the row lengths of
// the tallest channel.
std::uint64_t channel_window_bytes(const doc::Document& document) {
  const std::uint64_t workers = std::min<std::uint64_t>(base::weighed_worker_count(), 32);
  return 2 * workers * (std::uint64_t{2} << 20) + 4 * std::uint64_t{document.size.height};
}

// `copies`: how many times the writer copies the files the document embeds and the blocks it keeps.
std::uint64_t held_total(const doc::Document& document, const ExportOptions& options, bool spooled,
                         std::uint64_t copies) {
  const ColorMode mode = target_of(document.mode).mode;
  const color::PixelFormat format{mode, document.depth, true};
  const bool psb = options.psb || document.size.width > PSD_MAX_SIDE || document.size.height > PSD_MAX_SIDE;
  const std::uint64_t planes =
      color::channels(mode) + 1 + std::min<std::size_t>(document.channels.size(), MAX_CHANNELS);
  Sum held;
  // The writer's fixed part: the resources and blocks it builds, and each worker's packed rows.
  held.add(std::uint64_t{16} << 20);
  // A writer that makes its own flat picture (the layered TIFF, not spooled) only looks at the
  // merged image's transparency.
  held.add(merged_band_bytes(document, planes, spooled));
  held.add(channel_window_bytes(document));
  // The merged image's row lengths, and its spool's memory.
  held.add(Sum::mul(Sum::mul(planes, document.size.height, held.overflow), 4, held.overflow));
  if (spooled) held.add(MERGED_MEMORY);
  for (const doc::AlphaChannel& c : document.channels)
    if (!(c.surface.format() == color::PixelFormat{ColorMode::Grayscale, document.depth, false}))
      held.add(bound_area(c.surface.content_bounds(), held.overflow, color::bytes(document.depth)));
  for (const doc::PsdBlock& b : document.metadata.psd_global_blocks)
    if (b.data) held.add(Sum::mul(b.data->size(), copies, held.overflow));
  std::set<ContentsKey> weighed;
  held_layers(document.layers, document, format, psb, copies, held, weighed);
  return held.overflow ? UINT64_MAX : held.value;
}

}  // namespace

std::uint64_t psd_save_held_bytes(const doc::Document& document, const ExportOptions& options) {
  // The files go into the PSD as the document holds them. Its merged image's bands are rendered
  // with the layers' effects, whose maps are cut to a band of its tiles.
  const auto rows = static_cast<std::int32_t>(band_rows(std::max<std::size_t>(document.size.width, 1)));
  return base::sat_add(held_total(document, options, true, 0), compose::effects_render_bytes(document, 256, rows));
}

std::uint64_t layered_tiff_save_held_bytes(const doc::Document& document, const ExportOptions& options) {
  // The flat picture's rows go to the TIFF encoder a band at a time, which packs them as strips. The
  // document-level blocks, with the files they carry, are written whole and then turned little-endian.
  const std::uint64_t band = merged_band_bytes(document, color::channels(document.mode) + 1);
  return base::sat_add(held_total(document, options, false, 2), band);
}

PsdExport document_to_psd_nested(const doc::Document& document, const PsdExportOptions& options, std::uint32_t depth,
                                 const ExportHooks& hooks) {
  if (document.mode == ColorMode::Multichannel) return multichannel_to_psd(document, options);

  // 1. Mode, formats and variant.
  const Target target = target_of(document.mode);
  const SampleType sample = document.depth;
  const Variant variant = choose_variant(document, options);
  const std::uint32_t w = document.size.width, h = document.size.height;

  // 2. and 3. The context.
  const std::vector<GlobalBlockOut> imported = kept_blocks(document);
  Ex ex;
  ex.smart = SmartOut::make(imported, document, depth);
  ex.text_styles = document.text_styles;
  ex.guides = document.guides;
  ex.patterns = document.patterns;
  if (!comps_map::comps_unchanged(document)) ex.comps = std::pair{document.layer_comps, document.last_document_state};
  ex.base_folder = options.base_folder;
  ex.color_channels = static_cast<unsigned>(color::channels(target.mode));
  ex.canvas = geom::Rect::from_size(std::min<std::uint32_t>(w, INT32_MAX), std::min<std::uint32_t>(h, INT32_MAX));
  ex.resolution = document.resolution_dpi;
  ex.layer_format = color::PixelFormat{target.mode, sample, true};
  ex.channel_format = color::PixelFormat{ColorMode::Grayscale, sample, false};
  ex.cmyk = target.mode == ColorMode::Cmyk;
  ex.colors = doc::color_intake(document);
  ex.space = doc::sample_space(document);
  ex.psb = variant.psb;
  ex.defer = options.defer_layer_pixels;
  // 32-bit light goes into the file in the linear form of the profile the document entered with.
  std::optional<color::light::FileLight> light;
  if (sample == SampleType::F32 && document.icc_profile && document.profile_before_linear)
    light = color::light::file_light(target.mode, *document.icc_profile, *document.profile_before_linear);
  if (light) ex.light = light->into;
  ex.background = background_test(document, ex.canvas);
  if (ex.background) ex.background_id = document.layers.front().id;
  if (variant.warning) ex.warnings.push_back(*variant.warning);
  if (target.mode != document.mode)
    ex.warnings.push_back(fmt::format("{} document written as {}", base::enum_name(document.mode),
                                      base::enum_name(target.mode)));

  // 4. to 7. Ids, then the layer records.
  assign_ids(document, ex);
  const float n = static_cast<float>(document.layer_count());
  EmitProgress progress{0, n + 2, hooks};
  std::shared_ptr<const color::convert::CmykSpace> space;
  if (ex.cmyk) space = color::convert::CmykSpace::for_profile(document.icc_profile);
  color::convert::with_cmyk_space(space, [&] { ex.emit(document.layers, progress); });
  const bool layered = !ex.records.empty();

  // 8. Merged image.
  const std::size_t colours = ex.color_channels, bps = color::bytes(sample);
  // PackBits rows unless a row could outgrow a PSD's 16-bit row lengths; 32-bit planes are raw.
  const std::size_t row_bytes = std::size_t{w} * bps;
  const bool rle = sample != SampleType::F32 && options.compression == psd::Compression::Rle &&
                   (ex.psb || row_bytes + (row_bytes + 127) / 128 <= 65535);
  const psd::Compression compression = rle ? psd::Compression::Rle : psd::Compression::Raw;
  const std::uint64_t memory = options.merged_apart ? MERGED_MEMORY : UINT64_MAX;
  auto merged = std::make_shared<MergedData>(compression, ex.psb, memory, options.merged_beside);
  bool transparency = false, real_merged = true;
  const float s = n / (n + 2);
  if (options.merged_flags_only) {
    MergedFlags flags;
    (void)with_span(hooks, s, s + (1 - s) * 0.8f, [&](const ExportHooks& inner) {
      return composite_flags(document, ex.layer_format, inner, flags);
    });
    transparency = flags.has_transparency;
  } else if (options.composite || !layered) {
    MergedFlags flags;
    (void)with_span(hooks, s, s + (1 - s) * 0.8f, [&](const ExportHooks& inner) {
      return composite_planes(document, ex.layer_format, ex.cmyk, options.matte_merged, inner, flags, *merged,
                              ex.light.get());
    });
    if (flags.has_transparency) {
      transparency = true;
    } else if (options.matte_merged && flags.alpha_below_one) {
      merged = std::make_shared<MergedData>(compression, ex.psb, memory, options.merged_beside);
      (void)composite_planes(document, ex.layer_format, ex.cmyk, false, ExportHooks{hooks.cancelled, {}},
                             flags, *merged, ex.light.get());
    }
  } else {
    real_merged = false;
    std::vector<float> white;
    color::convert::with_cmyk_space(space, [&] { white = raster::from_rgba(ex.layer_format, {1, 1, 1, 1}); });
    std::vector<psd::Bytes> samples(colours);
    for (std::size_t c = 0; c < colours; ++c) {
      float v = white[c];
      if (ex.cmyk) v = 1 - v;
      if (target.mode == ColorMode::Lab && sample == SampleType::U16 && (c == 1 || c == 2)) v *= 256.0f / 257.0f;
      pixels::encode_be(sample, samples[c], v);
    }
    constant_planes(document, samples, *merged);
  }

  // Alpha channels and the Quick Mask, as far as the channel limit allows.
  const unsigned room = MAX_CHANNELS - static_cast<unsigned>(colours) - (transparency ? 1 : 0);
  std::size_t alphas = document.channels.size();
  if (alphas > room) {
    ex.warnings.push_back(fmt::format("only {} alpha channels fit in PSD; the rest were dropped", room));
    alphas = room;
  }
  std::optional<std::uint16_t> quick_index;
  if (document.quick_mask) {
    if (alphas < room) {
      quick_index = static_cast<std::uint16_t>(colours + (transparency ? 1 : 0) + alphas);
    } else {
      ex.warnings.push_back("Quick Mask was dropped because the PSD channel limit was reached");
    }
  }
  std::vector<doc::AlphaChannel> written(document.channels.begin(), document.channels.begin() + alphas);
  if (quick_index) written.push_back(*document.quick_mask);
  std::vector<std::size_t> order;
  for (std::size_t c = 0; c < colours + (transparency ? 1 : 0); ++c) order.push_back(c);
  if (!options.merged_flags_only) {
    for (std::size_t k = 0; k < written.size(); ++k) {
      const raster::Surface& surface = written[k].surface;
      const std::size_t plane = colours + 1 + k;
      if (surface.format() == ex.channel_format) {
        (void)channel_plane(surface, ex.canvas, plane, *merged);
      } else {
        (void)channel_plane(surface.convert(ex.channel_format), ex.canvas, plane, *merged);
      }
      order.push_back(plane);
    }
  }
  merged->keep(std::move(order));
  const auto channel_count = static_cast<std::uint16_t>(colours + (transparency ? 1 : 0) + written.size());

  // 9. and 10. Resources.
  hooks.report(1.0f);
  psd::PsdFile file;
  std::vector<psd::ImageResource>& res = file.resources;
  res.push_back(resource(1005, resolution_resource(document.resolution_dpi)));
  res.push_back(resource(1037, light_value(document.global_light.angle)));
  res.push_back(resource(1049, light_value(document.global_light.altitude)));
  if (document.icc_profile) res.push_back(resource(1039, light ? *light->profile : *document.icc_profile));
  if (!document.guides.vertical.empty() || !document.guides.horizontal.empty())
    res.push_back(resource(1032, guides_resource(document.guides)));
  if (!written.empty()) {
    std::vector<std::string> names;
    if (transparency) names.push_back("Transparency");
    for (const doc::AlphaChannel& c : written) names.push_back(c.name);
    append_channel_names(res, names, written, transparency);
  }
  if (quick_index) {
    std::vector<std::uint8_t> d{static_cast<std::uint8_t>(*quick_index >> 8), static_cast<std::uint8_t>(*quick_index),
                                0};
    res.push_back(resource(1022, std::move(d)));
  }
  for (psd::ImageResource& r : path_resources(document, ex.warnings)) res.push_back(std::move(r));
  if (auto groups = link_group_resource(document.layers)) res.push_back(resource(1026, std::move(*groups)));
  for (psd::ImageResource& r : metadata_resources(document)) res.push_back(std::move(r));
  if (ex.comps)
    if (auto comps = comps_map::write_comps_resource(document)) res.push_back(resource(1065, std::move(*comps)));
  const slices_map::Export slices = slices_map::export_resource(document, ex.psd_ids);
  if (slices.kind == slices_map::Export::Kind::New) res.push_back(resource(1050, slices.bytes));
  if (slices.warning) ex.warnings.push_back(*slices.warning);
  if (!annotations_map::keep_raw_scale(document) && !measurement_scale_is_default(document))
    res.push_back(resource(1074, annotations_map::write_scale_resource(document.measurement.scale)));
  append_kept(document, res, false, alphas);
  res.push_back(psd::resources::version_info_resource(real_merged));

  // Global blocks.
  std::vector<GlobalBlockOut> blocks = ex.smart.finish(imported);
  if (auto txt2 = txt2_block(document, ex)) {
    auto at = std::find_if(blocks.begin(), blocks.end(),
                           [](const GlobalBlockOut& b) { return is_key(b.key, "Txt2"); });
    if (at == blocks.end())
      at = blocks.insert(blocks.end(), GlobalBlockOut{psd::code("8BIM"), psd::code("Txt2"), {}});
    at->data = doc::share_bytes(std::move(*txt2));
  }
  for (const GlobalBlockOut& b : blocks) {
    if (layered && (is_key(b.key, "Layr") || is_key(b.key, "Lr16") || is_key(b.key, "Lr32"))) continue;
    const psd::Code signature = !ex.psb && b.signature == psd::code("8B64") ? psd::code("8BIM") : b.signature;
    file.global_blocks.push_back(global_block(signature, b));
  }

  // 11. Layer information, colour-mode data and header.
  std::uint64_t pad_to = 0;
  if (layered) {
    psd::LayerInfo info;
    info.records = std::move(ex.records);
    info.merged_alpha = transparency;
    if (sample == SampleType::U8 && options.defer_layer_pixels) {
      pad_to = 4;
    } else if (sample == SampleType::U8) {
      info.pad_to(ex.psb, 4);
    } else {
      info.tail = psd::Bytes{};
      std::size_t index = 0;
      for (std::size_t i = 0; i < file.global_blocks.size(); ++i) {
        const psd::Code& key = file.global_blocks[i].key;
        if (is_key(key, "Mt16") || is_key(key, "Mt32") || is_key(key, "Mtrn")) index = i + 1;
      }
      file.layer_info_placement.in_block = psd::LayerInfoPlacement::InBlock{
          index, psd::code("8BIM"), sample == SampleType::U16 ? psd::code("Lr16") : psd::code("Lr32"), std::nullopt};
    }
    file.layer_info = std::move(info);
  }
  if (layered || !file.global_blocks.empty()) file.global_mask = psd::Bytes{};
  file.header.color_mode = target.header;
  if (sample == SampleType::F32) file.color_mode_data = psd::hdr::default_toning_data();
  file.header.width = w;
  file.header.height = h;
  file.header.channels = channel_count;
  file.header.depth = depth_bits(sample);
  file.header.psb = ex.psb;
  file.merged_compression = compression;
  PsdExport out{std::move(file), std::move(ex.warnings), {}, transparency, std::move(ex.deferred), pad_to};
  if (options.merged_apart) {
    out.merged = std::move(merged);
  } else if (!options.merged_flags_only) {
    // Held whole: the section without its compression code is the merged data.
    struct Held final : psd::ByteOut {
      psd::Bytes bytes;
      void write(psd::ByteView b) override { bytes.insert(bytes.end(), b.begin(), b.end()); }
      void write_at(std::uint64_t at, psd::ByteView b) override {
        std::copy(b.begin(), b.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
      }
      std::uint64_t size() const override { return bytes.size(); }
    } held;
    held.bytes.reserve(static_cast<std::size_t>(merged->size()));
    (void)merged->write(held);
    out.file.merged_data.assign(held.bytes.begin() + 2, held.bytes.end());
  }
  return out;
}

}  // namespace ostrel::io::psd_export
