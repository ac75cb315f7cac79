#pragma once
// What the CMYK and Lab stacks share: the layer and group rules of collection, compositing raster
// items and mixing adjusted values into a band, and the band drivers of the renders and flatteners.
// A band holds N colour values and alpha per pixel (N + 1 floats, straight alpha).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "ostrel/base/parallel.hpp"
#include "ostrel/compose/adjust/identity.hpp"
#include "ostrel/compose/buffer.hpp"
#include "ostrel/compose/native.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::compose::native_band {

// Groups deeper than this are not composited natively.
inline constexpr std::size_t MAX_LEVEL = 64;

// Pixels composited at a time by one worker: whole rows, at least one.
inline constexpr std::size_t CHUNK_PIXELS = 65536;

enum class GroupPass {
  Refuse,
  RastersOnly,  // a Normal group: its children are composited as one, which only rasters allow
  Inherit,      // a pass-through group: its children sit in the parent's stack
};

// How a visible group takes part in a native stack.
GroupPass group_pass(const doc::Layer& group);
// The item opacity: opacity × fill opacity clamped to 0..1.
float item_opacity(const doc::Layer& layer) noexcept;
// The enabled pixel mask, or null.
const doc::LayerMask* item_mask(const doc::Layer& layer) noexcept;
// Fills in the raster's content bounds and default transparency.
void note_content(NativeRaster& raster);

// Appends the items of a layer list to a stack of `mode` (nested groups at level + 1); false: not
// natively composable. raster(item, surface) fills in the payload of a raster item, and
// adjustment(item, adjustment) that of an adjustment item, false where the stack cannot carry it.
template <class Item, class Raster, class Adjustment>
bool collect(std::span<const doc::Layer> layers, color::ColorMode mode, bool allow_adjustments,
             std::vector<Item>& items, std::size_t level, const Raster& raster,
             const Adjustment& adjustment) {
  if (level > MAX_LEVEL) return false;
  for (const doc::Layer& layer : layers) {
    if (!layer.visible) continue;
    Item item;
    item.opacity = item_opacity(layer);
    item.mask = item_mask(layer);
    if (const raster::Surface* s = layer.content.raster()) {
      if (!native_lab::simple(layer) || s->format().mode != mode) return false;
      raster(item, *s);
      items.push_back(std::move(item));
    } else if (const doc::GroupContent* g = layer.content.group()) {
      const GroupPass pass = group_pass(layer);
      if (pass == GroupPass::Refuse) return false;
      if (!collect(g->children, mode, pass == GroupPass::Inherit && allow_adjustments, items, level + 1,
                   raster, adjustment)) {
        return false;
      }
    } else if (const doc::adjust::Adjustment* a = layer.content.adjustment()) {
      if (!native_lab::simple(layer)) return false;
      // An identity changes no value: it is no item, as the RGB stack passes it over.
      if (adjust::is_identity(*a)) continue;
      if (!allow_adjustments || !adjustment(item, *a)) return false;
      items.push_back(std::move(item));
    } else {
      return false;
    }
  }
  return true;
}

inline float clamp01(float v) noexcept {
  return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// Scratch lists of one worker, reused from chunk to chunk.
struct Scratch {
  std::vector<float> samples;
  std::vector<float> mask;
};

// The mask values of rect into `out`; null without a mask (every value 1).
inline const float* mask_values(const doc::LayerMask* mask, const geom::Rect& rect, std::vector<float>& out) {
  if (!mask) return nullptr;
  mask->values_into(rect, out);
  return out.size() == static_cast<std::size_t>(rect.area()) ? out.data() : nullptr;
}

template <std::size_t N, bool Alpha, bool Masked>
void raster_pixels(const float* src, const float* mask, float opacity, float* band, std::size_t n) {
  constexpr std::size_t S = N + 1;
  constexpr std::size_t SS = Alpha ? N + 1 : N;
  for (std::size_t i = 0; i < n; ++i) {
    const float* s = src + i * SS;
    float w = opacity;
    if constexpr (Alpha) w *= s[N];
    if constexpr (Masked) w *= clamp01(mask[i]);
    if (!(w > 0.0f)) continue;
    float* d = band + i * S;
    const float a = d[N];
    const float out_a = w + (1.0f - w) * a;
    if (w >= 1.0f) {
      for (std::size_t c = 0; c < N; ++c) d[c] = s[c];
    } else {
      for (std::size_t c = 0; c < N; ++c) d[c] = (w * s[c] + (1.0f - w) * a * d[c]) / out_a;
    }
    d[N] = out_a;
  }
}

// A raster item onto the band of rect. The surface is in the stack's mode: N colour channels.
template <std::size_t N>
void composite_raster(const NativeRaster& r, float opacity, const doc::LayerMask* mask,
                      const geom::Rect& rect, std::span<float> band, Scratch& scratch) {
  if (!(opacity > 0.0f)) return;
  const raster::Surface& s = *r.surface;
  const bool alpha = s.format().alpha;
  // Outside the stored content every pixel is the default one: nothing to read when it is clear.
  if (r.clear_default && r.content.intersect(rect).is_empty()) return;
  s.read_region_into(rect, scratch.samples);
  const float* m = mask_values(mask, rect, scratch.mask);
  const std::size_t n = static_cast<std::size_t>(rect.area());
  const float* src = scratch.samples.data();
  if (alpha) {
    m ? raster_pixels<N, true, true>(src, m, opacity, band.data(), n)
      : raster_pixels<N, true, false>(src, m, opacity, band.data(), n);
  } else {
    m ? raster_pixels<N, false, true>(src, m, opacity, band.data(), n)
      : raster_pixels<N, false, false>(src, m, opacity, band.data(), n);
  }
}

// Mixes adjusted values into the band: every pixel with alpha above 0 and coverage (opacity ×
// clamped mask) above 0 moves towards adjusted(i, values, out) by its coverage.
template <std::size_t N, class Adjusted>
void mix_adjusted(float opacity, const float* mask, std::span<float> band, Adjusted&& adjusted) {
  constexpr std::size_t S = N + 1;
  const std::size_t n = band.size() / S;
  for (std::size_t i = 0; i < n; ++i) {
    float* d = band.data() + i * S;
    if (!(d[N] > 0.0f)) continue;
    const float cov = mask ? opacity * clamp01(mask[i]) : opacity;
    if (!(cov > 0.0f)) continue;
    std::array<float, N> v;
    adjusted(i, static_cast<const float*>(d), v.data());
    for (std::size_t c = 0; c < N; ++c) d[c] = d[c] + cov * (v[c] - d[c]);
  }
}

// Mixes in an adjustment that works on a whole band at once: the colour values of every pixel are
// copied into `values`, apply(values) adjusts them in place and they are mixed back as mix_adjusted does.
template <std::size_t N, class Apply>
void mix_band_op(float opacity, const float* mask, std::span<float> band,
                 std::vector<std::array<float, N>>& values, Apply&& apply) {
  constexpr std::size_t S = N + 1;
  const std::size_t n = band.size() / S;
  values.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    std::copy_n(band.begin() + static_cast<std::ptrdiff_t>(S * i), N, values[i].begin());
  apply(values);
  mix_adjusted<N>(opacity, mask, band,
                  [&](std::size_t i, const float*, float* out) { std::copy_n(values[i].begin(), N, out); });
}

// The alpha of every pixel of the band into `out`.
template <std::size_t N>
void alpha_of(std::span<const float> band, std::vector<float>& out) {
  const std::size_t n = band.size() / (N + 1);
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = band[(N + 1) * i + N];
}

// Writes the pixels of `values` whose alpha is above 0 as sRGB; convert(p) gives the r, g, b of
// one pixel's colour values and is called once for each run of one colour.
template <std::size_t N, class Convert>
void runs_to_rgb(const float* values, std::size_t n, Rgba* out, Convert&& convert) {
  constexpr std::size_t S = N + 1;
  const float* last = nullptr;
  decltype(convert(values)) rgb{};
  for (std::size_t i = 0; i < n; ++i) {
    const float* p = values + S * i;
    if (!(p[N] > 0.0f)) continue;
    if (!last || std::memcmp(last, p, N * sizeof(float)) != 0) {
      rgb = convert(p);
      last = p;
    }
    out[i] = {rgb[0], rgb[1], rgb[2], p[N]};
  }
}

// Calls each(chunk, offset) for the chunks of whole rows of rect, top first; offset is the chunk's
// first pixel within rect.
template <class F>
void for_chunks(const geom::Rect& rect, F&& each) {
  const std::size_t w = std::max<std::size_t>(rect.width(), 1);
  const std::int64_t rows = static_cast<std::int64_t>(std::max<std::size_t>(CHUNK_PIXELS / w, 1));
  for (std::int64_t y = rect.y0; y < rect.y1; y += rows) {
    const geom::Rect chunk{rect.x0, static_cast<std::int32_t>(y), rect.x1,
                           static_cast<std::int32_t>(std::min<std::int64_t>(rect.y1, y + rows))};
    each(chunk, static_cast<std::size_t>(y - rect.y0) * rect.width());
  }
}

// The sRGB render of rect into `out` (its memory reused), in bands of `tile` rows on the worker
// pool. Each chunk of a band starts at `start`, is composited by the stack and handed to
// to_rgb(values, n, out), which writes the pixels whose alpha is above 0.
template <std::size_t N, class Stack, class ToRgb>
void render(const Stack& stack, const geom::Rect& rect, std::int32_t tile,
            const std::array<float, N + 1>& start, Buffer& out, ToRgb&& to_rgb) {
  constexpr std::size_t S = N + 1;
  out.rect = rect;
  out.pixels.assign(static_cast<std::size_t>(rect.area()), Rgba{0.0f, 0.0f, 0.0f, 0.0f});
  if (rect.is_empty()) return;
  const std::int64_t rows = std::max<std::int32_t>(tile, 1);
  const std::size_t bands =
      static_cast<std::size_t>((static_cast<std::int64_t>(rect.height()) + rows - 1) / rows);
  base::parallel_for(bands, [&](std::size_t b) {
    const std::int64_t y0 = rect.y0 + static_cast<std::int64_t>(b) * rows;
    const geom::Rect band{rect.x0, static_cast<std::int32_t>(y0), rect.x1,
                          static_cast<std::int32_t>(std::min<std::int64_t>(rect.y1, y0 + rows))};
    std::vector<float> values;
    const std::size_t base = static_cast<std::size_t>(y0 - rect.y0) * rect.width();
    for_chunks(band, [&](const geom::Rect& chunk, std::size_t offset) {
      const std::size_t n = static_cast<std::size_t>(chunk.area());
      values.resize(n * S);
      for (std::size_t i = 0; i < n; ++i)
        std::copy_n(start.begin(), S, values.begin() + static_cast<std::ptrdiff_t>(i * S));
      stack.composite(chunk, values);
      to_rgb(static_cast<const float*>(values.data()), n, out.pixels.data() + base + offset);
    });
  });
}

// A new surface of `format` (default all zero) holding the stack's composite of rect: bands of
// band_rows() rows one after another, top first, each composited on the pool in chunks, encoded by
// encode(values, n, out) into every sample of the format and written with write_region; pruned at the end.
template <std::size_t N, class Stack, class Encode>
raster::Surface flatten(const Stack& stack, const geom::Rect& rect, const color::PixelFormat& format,
                        const std::array<float, N + 1>& start, Encode&& encode) {
  constexpr std::size_t S = N + 1;
  raster::Surface surface(format);
  if (rect.is_empty()) return surface;
  const std::size_t channels = format.channels();
  const std::int64_t rows = band_rows(rect.width());
  std::vector<float> out;
  for (std::int64_t y = rect.y0; y < rect.y1; y += rows) {
    const geom::Rect band{rect.x0, static_cast<std::int32_t>(y), rect.x1,
                          static_cast<std::int32_t>(std::min<std::int64_t>(rect.y1, y + rows))};
    out.resize(static_cast<std::size_t>(band.area()) * channels);
    std::vector<std::pair<geom::Rect, std::size_t>> chunks;
    for_chunks(band,
               [&](const geom::Rect& chunk, std::size_t offset) { chunks.emplace_back(chunk, offset); });
    base::parallel_for(chunks.size(), [&](std::size_t k) {
      const auto& [chunk, offset] = chunks[k];
      const std::size_t n = static_cast<std::size_t>(chunk.area());
      std::vector<float> values(n * S);
      for (std::size_t i = 0; i < n; ++i)
        std::copy_n(start.begin(), S, values.begin() + static_cast<std::ptrdiff_t>(i * S));
      stack.composite(chunk, values);
      encode(static_cast<const float*>(values.data()), n, out.data() + offset * channels);
    });
    surface.write_region(band, out);
  }
  surface.prune();
  return surface;
}

}  // namespace ostrel::compose::native_band
