#include "ostrel/compose/render.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <expected>
#include <optional>

#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/color/layer_mode.hpp"
#include "ostrel/color/sample_space.hpp"
#include "ostrel/compose/blend.hpp"
#include "ostrel/compose/bounds.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/effects_hook.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/stack.hpp"
#include "ostrel/compose/stack_hooks.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/raster/finite.hpp"
#include "ostrel/raster/tile_budget.hpp"

namespace ostrel::compose {

using color::ColorMode;
using color::convert::CmykSpace;
using geom::Rect;

namespace {

using Space = std::shared_ptr<const CmykSpace>;

Space cmyk_space_of(const doc::Document& d) {
  return d.mode == ColorMode::Cmyk ? CmykSpace::for_profile(d.icc_profile) : nullptr;
}

// One tile: the document's top-level list onto transparency (or the ink preview of a Multichannel
// document), with the worker's colour state set for this document and put back afterwards.
Buffer render_tile(const doc::Document& d, const Rect& rect, const Ctx& ctx, const Space& space) {
  color::convert::Restore cmyk(space);
  psblend::FlagScope flags(d.depth == color::SampleType::F32, d.mode == ColorMode::Lab);
  Buffer b = d.mode == ColorMode::Multichannel ? multichannel::inks(ctx, rect) : Buffer::transparent(rect);
  composite_stack_at(d.layers, b, ctx, true, false);
  return b;
}

void copy_into(Buffer& dst, const Buffer& tile) {
  const std::size_t dw = dst.width(), tw = tile.width();
  const std::size_t ox = static_cast<std::size_t>(static_cast<std::int64_t>(tile.rect.x0) - dst.rect.x0);
  const std::size_t oy = static_cast<std::size_t>(static_cast<std::int64_t>(tile.rect.y0) - dst.rect.y0);
  for (std::size_t y = 0; y < tile.height(); ++y) {
    std::copy_n(tile.pixels.begin() + static_cast<std::ptrdiff_t>(y * tw), tw,
                dst.pixels.begin() + static_cast<std::ptrdiff_t>((oy + y) * dw + ox));
  }
}

// Bounds of cell k of `count` cells of `step` starting at `origin`, the last one cut at `end`.
std::pair<std::int32_t, std::int32_t> cell(std::int32_t origin, std::int32_t end, std::int32_t step, std::size_t k) {
  const std::int64_t a = static_cast<std::int64_t>(origin) + static_cast<std::int64_t>(k) * step;
  const std::int32_t lo = base::clamp_cast<std::int32_t>(a);
  const std::int32_t hi = std::min(end, base::clamp_cast<std::int32_t>(a + step));
  return {lo, hi};
}

// Forgets the region-bound effect maps when the region changes.
void note_region(const Rect& rect, const Ctx& ctx) {
  std::lock_guard region_guard(ctx.fx_region.lock);
  if (ctx.fx_region.rect && *ctx.fx_region.rect == rect) return;
  ctx.fx_region.rect = rect;
  std::lock_guard maps_guard(ctx.fx_maps.lock);
  std::erase_if(ctx.fx_maps.maps, [](const auto& kv) { return kv.second.second; });
}

// Stored samples as Surface::write_region quantises them.
template <color::SampleType S>
inline void store(float v, std::uint8_t*& out) noexcept {
  if constexpr (S == color::SampleType::F32) {
    v = raster::finite_sample(v);
    std::memcpy(out, &v, 4);
    out += 4;
  } else {
    constexpr float scale = S == color::SampleType::U8 ? 255.0f : 65535.0f;
    constexpr std::uint32_t top = S == color::SampleType::U8 ? 255u : 65535u;
    if (v < 0.0f) v = 0.0f;
    if (v > 1.0f) v = 1.0f;
    std::uint32_t q = base::saturating_cast<std::uint32_t>(v * scale + 0.5f);
    if (q > top) q = top;
    *out++ = static_cast<std::uint8_t>(q);
    if constexpr (S == color::SampleType::U16) *out++ = static_cast<std::uint8_t>(q >> 8);
  }
}

enum class Target { Grey, Cmyk, Lab, Rgb };

// n straight RGBA pixels, optionally flattened onto the background, as stored pixels of the target.
// A transparent pixel of a format with alpha keeps the all-zero default pixel.
template <Target T, bool Alpha, color::SampleType S>
void encode_pixels(const Rgba* px, std::size_t n, const std::array<float, 3>* bg, std::uint8_t* out) {
  constexpr std::size_t channels = (T == Target::Grey ? 1 : T == Target::Cmyk ? 4 : 3) + (Alpha ? 1 : 0);
  constexpr std::size_t bpp = channels * color::bytes(S);
  for (std::size_t i = 0; i < n; ++i) {
    Rgba p = px[i];
    if (bg) {
      for (int c = 0; c < 3; ++c) p[c] = p[3] * p[c] + (1.0f - p[3]) * (*bg)[c];
      p[3] = 1.0f;
    }
    if (Alpha && !(p[3] > 0.0f)) {
      std::memset(out, 0, bpp);
      out += bpp;
      continue;
    }
    if constexpr (T == Target::Grey) {
      store<S>(color::convert::rgb_to_grey(p[0], p[1], p[2]), out);
    } else if constexpr (T == Target::Cmyk) {
      for (float v : color::convert::rgb_to_cmyk(p[0], p[1], p[2])) store<S>(v, out);
    } else if constexpr (T == Target::Lab) {
      const auto l = color::convert::srgb_to_lab(p[0], p[1], p[2]);
      store<S>(l[0] / 100.0f, out);
      store<S>((l[1] + 128.0f) / 255.0f, out);
      store<S>((l[2] + 128.0f) / 255.0f, out);
    } else {
      store<S>(p[0], out);
      store<S>(p[1], out);
      store<S>(p[2], out);
    }
    if constexpr (Alpha) store<S>(p[3], out);
  }
}

using Encoder = void (*)(const Rgba*, std::size_t, const std::array<float, 3>*, std::uint8_t*);

template <Target T, bool Alpha>
Encoder encoder_for_sample(color::SampleType s) {
  switch (s) {
    case color::SampleType::U8:
      return encode_pixels<T, Alpha, color::SampleType::U8>;
    case color::SampleType::U16:
      return encode_pixels<T, Alpha, color::SampleType::U16>;
    case color::SampleType::F32:
      break;
  }
  return encode_pixels<T, Alpha, color::SampleType::F32>;
}

template <Target T>
Encoder encoder_for_alpha(const color::PixelFormat& f) {
  return f.alpha ? encoder_for_sample<T, true>(f.sample) : encoder_for_sample<T, false>(f.sample);
}

// A document of linear light composited into integer samples: its colours leave the light as the
// depth change takes them out of 32 bits (through the profile they entered with, else the curve), so
// that no road stores linear numbers as encoded ones. None where the samples keep their meaning.
std::expected<std::optional<color::SampleCarry>, RenderError> leaving_light(const doc::Document& d,
                                                                           const color::PixelFormat& format) {
  if (format.sample == color::SampleType::F32) return std::nullopt;
  const color::SampleSpace space = doc::sample_space(d);
  if (!space.linear()) return std::nullopt;
  auto carry = color::SampleCarry::make(space, space.at_depth(format.sample));
  if (!carry) return std::unexpected(RenderError{"colour management: " + carry.error().message()});
  return std::optional<color::SampleCarry>(std::move(*carry));
}

// n rendered pixels through the carry, alpha kept: a grey document's grey is its red.
void carry_rendered(const color::SampleCarry& carry, const Rgba* in, std::size_t n, Rgba* out) {
  if (carry.colours_in() == 3) {
    carry.run(in->data(), 4, out->data(), 4, n);
    return;
  }
  std::array<float, 2 * geom::TILE_SIZE> grey, carried;
  for (std::size_t i = 0; i < n; ++i) grey[2 * i] = in[i][0], grey[2 * i + 1] = in[i][3];
  carry.run(grey.data(), 2, carried.data(), 2, n);
  for (std::size_t i = 0; i < n; ++i) out[i] = {carried[2 * i], carried[2 * i], carried[2 * i], carried[2 * i + 1]};
}

// Chosen once per render: no format switch per pixel.
Encoder encoder_for(const color::PixelFormat& f) {
  switch (f.mode) {
    case ColorMode::Bitmap:
    case ColorMode::Grayscale:
    case ColorMode::Duotone:
      return encoder_for_alpha<Target::Grey>(f);
    case ColorMode::Cmyk:
      return encoder_for_alpha<Target::Cmyk>(f);
    case ColorMode::Lab:
      return encoder_for_alpha<Target::Lab>(f);
    default:
      return encoder_for_alpha<Target::Rgb>(f);
  }
}

}  // namespace

namespace {

// Whether the layer's surface is what it adds to the composite, pixel for pixel, over transparency.
const raster::Surface* shown_as_it_is(const doc::Document& document, const doc::Layer& layer) {
  if (!layer.visible || layer.opacity < 1.0f || layer.fill_opacity < 1.0f) return nullptr;
  if (layer.mask || (layer.vector_mask && layer.vector_mask->enabled)) return nullptr;
  // The carried style block counts as an effect: the renderer may draw from it.
  if (!layer.effects.items.empty() || layer.effects.psd_raw) return nullptr;
  if (layer.blend != color::blend::BlendMode::PassThrough && layer.blend != color::blend::BlendMode::Normal)
    return nullptr;
  if (channel_weights(layer, document.mode) || blend_if_active(layer, document.mode)) return nullptr;
  const raster::Surface* surface = layer.content.raster();
  if (!surface) return nullptr;
  const color::PixelFormat& f = surface->format();
  if (!f.alpha || f.sample != document.depth || f.mode != color::layer_mode(document.mode)) return nullptr;
  return surface;
}

bool knocks_through(std::span<const doc::Layer> layers) {
  for (const doc::Layer& layer : layers) {
    if (layer.advanced.knockout != doc::Knockout::None) return true;
    if (const doc::GroupContent* group = layer.content.group(); group && knocks_through(group->children)) return true;
  }
  return false;
}

}  // namespace

const raster::Surface* single_layer(const doc::Document& document) {
  if (document.layers.size() != 1) return nullptr;
  return shown_as_it_is(document, document.layers.front());
}

const raster::Surface* plain_background(const doc::Document& document) {
  if (document.layers.empty()) return nullptr;
  const doc::Layer& bottom = document.layers.front();
  if (!bottom.locks.transparency || !bottom.locks.position || bottom.clipped) return nullptr;
  if (knocks_through(document.layers)) return nullptr;
  return shown_as_it_is(document, bottom);
}

std::int32_t band_rows(std::uint32_t width, std::uint64_t pixels) noexcept {
  const std::uint64_t rows = pixels / std::max<std::uint64_t>(width, 1);
  return static_cast<std::int32_t>(std::max<std::uint64_t>((rows + 255) / 256, 1) * 256);
}

namespace {

// The tiles of a region larger than one tile, each handed to `take` on the worker that rendered it,
// after the region's effect maps are prepared once for all of them.
void each_tile(const doc::Document& d, const Rect& rect, std::int32_t tile, const Ctx& ctx, const Space& space,
               base::FunctionRef<void(const Buffer&)> take) {
  prepare_effects(d.layers, rect, ctx);
  const auto t = static_cast<std::uint32_t>(tile);
  const std::size_t bands = (rect.height() + t - 1) / t;
  const std::size_t columns = (rect.width() + t - 1) / t;
  const auto tile_rect = [&](std::size_t band, std::size_t column) {
    const auto [y0, y1] = cell(rect.y0, rect.y1, tile, band);
    const auto [x0, x1] = cell(rect.x0, rect.x1, tile, column);
    return Rect{x0, y0, x1, y1};
  };
  const auto one = [&](std::size_t band, std::size_t column) {
    take(render_tile(d, tile_rect(band, column), ctx, space));
  };
  if (bands < 2 * base::worker_count()) {
    // Few bands: the tiles of one band at a time run side by side.
    for (std::size_t band = 0; band < bands; ++band) {
      base::parallel_for(columns, [&](std::size_t column) { one(band, column); });
    }
  } else {
    base::parallel_for(bands, [&](std::size_t band) {
      for (std::size_t column = 0; column < columns; ++column) one(band, column);
    });
  }
}

// What a render does before its tiles: an empty, over-large or natively rendered region is answered
// in `result`; otherwise the region is noted and the tiles are left to render.
enum class Early { None, Done, TooLarge };
Early answer_early(const Rect& rect, std::int32_t tile, const Ctx& ctx, Buffer& result) {
  result.rect = rect;
  if (rect.is_empty()) {
    result.pixels.clear();
    return Early::Done;
  }
  if (rect.area() > MAX_RENDER_PIXELS) {
    result.pixels.clear();
    result.rect = {};
    return Early::TooLarge;
  }
  if (native::render_cmyk(ctx, rect, tile, result) || native_lab::render_lab(ctx, rect, tile, result)) {
    return Early::Done;
  }
  note_region(rect, ctx);
  return Early::None;
}

// render_tiled_with into `result`, whose memory is reused; false, leaving it empty, for an over-large
// rectangle.
bool render_into(const doc::Document& d, const Rect& rect, std::int32_t tile_size, const Ctx& ctx, Buffer& result) {
  const std::int32_t tile = std::max(tile_size, std::int32_t{1});
  if (const Early early = answer_early(rect, tile, ctx, result); early != Early::None) return early == Early::Done;
  const Space space = cmyk_space_of(d);
  const auto t = static_cast<std::uint32_t>(tile);
  if (rect.width() <= t && rect.height() <= t) {
    result = render_tile(d, rect, ctx, space);
    return true;
  }
  // Every pixel is written by exactly one tile.
  result.pixels.resize(static_cast<std::size_t>(rect.area()));
  each_tile(d, rect, tile, ctx, space, [&](const Buffer& b) { copy_into(result, b); });
  return true;
}

}  // namespace

std::expected<void, RenderError> render_tiled_into(const doc::Document& d, const Rect& rect,
                                                   std::int32_t tile_size, const Ctx& ctx, Buffer& reuse) {
  if (!render_into(d, rect, tile_size, ctx, reuse)) return std::unexpected(RenderError::too_large(rect));
  return {};
}

namespace {

// The largest reach of the effects the document's layers show; -1 where none shows any.
std::int64_t effects_reach(const doc::Document& document) {
  const EffectsRenderer& fx = effects_renderer();
  std::int64_t reach = -1;
  for (const doc::WalkEntry& entry : document.walk())
    if (has_enabled_effects(*entry.layer)) reach = std::max<std::int64_t>(reach, fx.margin(*entry.layer));
  return reach;
}

std::int32_t part_rows_for(std::int64_t reach, std::int32_t tile) {
  const std::int64_t t = std::max(tile, std::int32_t{1});
  const std::int64_t rows = std::max<std::int64_t>(t, 4 * std::max<std::int64_t>(reach, 0));
  return static_cast<std::int32_t>(std::min<std::int64_t>((rows + t - 1) / t * t, INT32_MAX / 2));
}

}  // namespace

std::int32_t effect_part_rows(const doc::Document& document, std::int32_t tile) {
  return part_rows_for(effects_reach(document), tile);
}

std::uint64_t effects_render_bytes(const doc::Document& document, std::int32_t tile, std::int32_t rows) {
  const std::int64_t reach = effects_reach(document);
  if (reach < 0) return 0;
  const EffectsRenderer& fx = effects_renderer();
  tile = std::clamp(tile, std::int32_t{1}, EFFECTS_TILE);
  const std::int64_t width = document.size.width, height = document.size.height;
  const std::int64_t part = std::clamp<std::int64_t>(rows, 1, part_rows_for(reach, tile));
  std::uint64_t maps = 0;
  for (const doc::WalkEntry& entry : document.walk()) {
    const doc::Layer& layer = *entry.layer;
    if (!layer.visible || !has_enabled_effects(layer)) continue;
    // A layer's maps reach as far beyond the canvas as its effects do, and twice that around the part.
    const std::int64_t margin = fx.margin(layer);
    const std::int64_t across = width + 2 * margin, down = std::min(height + 2 * margin, part + 4 * margin);
    maps = base::sat_add(maps, fx.maps_held_bytes(layer, static_cast<std::uint64_t>(across * down)));
  }
  if (maps == 0) return 0;
  const std::uint64_t worker = fx.worker_held_bytes(tile, static_cast<std::uint64_t>(width + 2 * reach));
  return base::sat_add(maps, base::sat_mul(std::uint64_t{base::weighed_worker_count()}, worker));
}

std::expected<void, RenderError> render_parts_into(const doc::Document& d, const Rect& rect, std::int32_t tile_size,
                                                   const Ctx& ctx, Buffer& reuse) {
  const std::int64_t reach = effects_reach(d);
  if (reach < 0) return render_tiled_into(d, rect, tile_size, ctx, reuse);
  // Every worker keeps the scratch of the largest tile it composited with effects (several float
  // planes of it) for as long as it lives: smaller tiles cost next to nothing more.
  const std::int32_t tile = std::clamp(tile_size, std::int32_t{1}, EFFECTS_TILE);
  const std::int32_t part_rows = part_rows_for(reach, tile);
  if (rect.height() <= static_cast<std::uint32_t>(part_rows)) return render_tiled_into(d, rect, tile, ctx, reuse);
  switch (answer_early(rect, tile, ctx, reuse)) {
    case Early::TooLarge:
      return std::unexpected(RenderError::too_large(rect));
    case Early::Done:
      return {};
    case Early::None:
      break;
  }
  const Space space = cmyk_space_of(d);
  reuse.pixels.resize(static_cast<std::size_t>(rect.area()));
  for (std::int64_t y = rect.y0; y < rect.y1; y += part_rows) {
    const Rect part{rect.x0, static_cast<std::int32_t>(y), rect.x1,
                    static_cast<std::int32_t>(std::min<std::int64_t>(rect.y1, y + part_rows))};
    // A new region: the maps cut to the part before are let go.
    note_region(part, ctx);
    each_tile(d, part, tile, ctx, space, [&](const Buffer& b) { copy_into(reuse, b); });
  }
  return {};
}

std::expected<void, RenderError> render_tiles_each(const doc::Document& d, const Rect& rect, std::int32_t tile_size,
                                                   const Ctx& ctx, Buffer& reuse,
                                                   base::FunctionRef<void(const Buffer&)> take) {
  const std::int32_t tile = std::max(tile_size, std::int32_t{1});
  switch (answer_early(rect, tile, ctx, reuse)) {
    case Early::TooLarge:
      return std::unexpected(RenderError::too_large(rect));
    case Early::Done:
      if (!reuse.pixels.empty()) take(reuse);
      return {};
    case Early::None:
      break;
  }
  const Space space = cmyk_space_of(d);
  const auto t = static_cast<std::uint32_t>(tile);
  if (rect.width() <= t && rect.height() <= t) {
    take(render_tile(d, rect, ctx, space));
  } else {
    each_tile(d, rect, tile, ctx, space, take);
  }
  return {};
}

RenderResult render_tiled_with(const doc::Document& d, const Rect& rect, std::int32_t tile_size, const Ctx& ctx) {
  Buffer result;
  if (auto done = render_tiled_into(d, rect, tile_size, ctx, result); !done)
    return std::unexpected(done.error());
  return result;
}

RenderResult render_tiled(const doc::Document& d, const Rect& rect, std::uint32_t tile) {
  const pattern::PreparedPatterns patterns(d);
  const Ctx ctx = Ctx::for_doc(d, patterns);
  return render_tiled_with(d, rect, base::clamp_cast<std::int32_t>(tile), ctx);
}

RenderResult flatten(const doc::Document& d) {
  return render_tiled(d, Rect::from_size(d.size.width, d.size.height), 256);
}

RenderResult render_layer(const doc::Layer& layer, const Rect& rect, const color::light::ColorIntake& colors) {
  if (rect.is_empty()) return Buffer{{}, rect};
  if (rect.area() > MAX_RENDER_PIXELS) return std::unexpected(RenderError::too_large(rect));
  const pattern::PreparedPatterns patterns({}, color::SampleSpace());
  Ctx ctx(patterns, rect);
  ctx.colors = colors;
  Buffer b = Buffer::transparent(rect);
  composite_stack_at(std::span<const doc::Layer>(&layer, 1), b, ctx, true, false);
  return b;
}

SurfaceResult composite_to_surface(const doc::Document& d, const Rect& rect, const color::PixelFormat& format,
                                   std::optional<std::array<float, 3>> background) {
  // The composite stores a tile at every position of the rectangle that can show anything: all of
  // them once flattened onto a background.
  const Rect shows = background ? rect : document_composite_bounds(d, Rect::from_size(d.size.width, d.size.height))
                                             .value_or(rect)
                                             .intersect(rect);
  if (auto admitted = raster::tile_budget::admit_tiles(shows.tiles().size(), format); !admitted)
    return std::unexpected(RenderError{admitted.error().message()});
  const pattern::PreparedPatterns patterns(d);
  Ctx ctx = Ctx::for_doc(d, patterns);
  // Each band is rendered once, top to bottom: maps cut to a part of it are of no use to a later one.
  ctx.regions_once = true;
  if (!background || *background == std::array<float, 3>{1.0f, 1.0f, 1.0f}) {
    const bool matte = background.has_value();
    if (auto s = native::flatten_cmyk(ctx, rect, format, matte)) return std::move(*s);
    if (auto s = native_lab::flatten_lab(ctx, rect, format, matte)) return std::move(*s);
  }
  raster::Surface surface(format);
  if (rect.is_empty()) return surface;
  const Space space = cmyk_space_of(d);
  const std::int32_t rows = band_rows(rect.width());
  const Encoder encode = encoder_for(format);
  const auto leave = leaving_light(d, format);
  if (!leave) return std::unexpected(leave.error());
  const std::size_t bpp = format.bytes_per_pixel();
  Buffer band_pixels;
  for (std::int64_t y = rect.y0; y < rect.y1; y += rows) {
    const Rect band{rect.x0, static_cast<std::int32_t>(y), rect.x1,
                    static_cast<std::int32_t>(std::min<std::int64_t>(rect.y1, y + rows))};
    if (auto done = render_parts_into(d, band, 256, ctx, band_pixels); !done)
      return std::unexpected(done.error());
    // The band's tiles are encoded side by side and stored by the calling thread. A tile holding
    // only the all-zero default pixel is not stored: the surface comes out pruned.
    std::vector<geom::TileCoord> coords(band.tiles().begin(), band.tiles().end());
    std::vector<std::optional<raster::TileEntry>> made(coords.size());
    base::parallel_for(coords.size(), [&](std::size_t i) {
      color::convert::Restore cmyk(space);
      const Rect cell = coords[i].rect().intersect(band);
      auto tile = std::make_shared<raster::Tile>();
      if (const auto old = surface.tiles().find(coords[i]); old != surface.tiles().end()) {
        tile->data = old->second->data;
      } else {
        tile->data.assign(raster::TILE_PIXELS * bpp, 0);
      }
      const std::size_t w = band.width();
      for (std::int64_t py = cell.y0; py < cell.y1; ++py) {
        const Rgba* src = band_pixels.pixels.data() + static_cast<std::size_t>(py - band.y0) * w +
                          static_cast<std::size_t>(cell.x0 - band.x0);
        std::uint8_t* out = tile->data.data() +
                            ((static_cast<std::size_t>(py & 255) << 8) | static_cast<std::size_t>(cell.x0 & 255)) * bpp;
        std::array<Rgba, geom::TILE_SIZE> carried;
        if (*leave) {
          carry_rendered(**leave, src, cell.width(), carried.data());
          src = carried.data();
        }
        encode(src, cell.width(), background ? &*background : nullptr, out);
      }
      if (std::ranges::any_of(tile->data, [](std::uint8_t b) { return b != 0; })) {
        made[i] = raster::TileEntry{coords[i], std::move(tile)};
      }
    });
    surface.put_tiles(std::move(made));
  }
  return surface;
}

SurfaceResult flatten_to_surface(const doc::Document& d, const color::PixelFormat& format,
                                 std::optional<std::array<float, 3>> background) {
  return composite_to_surface(d, Rect::from_size(d.size.width, d.size.height), format, background);
}

}  // namespace ostrel::compose
