#include "ostrel/engine/pixels.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <optional>

#include "ostrel/color/convert.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/raster/surface.hpp"
#include "ostrel/raster/tile_driver.hpp"

namespace ostrel::engine::pixels {
namespace {

using color::PixelFormat;
using geom::Rect;
using geom::TileCoord;
using raster::Surface;
using raster::Tile;

constexpr PixelFormat RGBA_F32{color::ColorMode::Rgb, color::SampleType::F32, true};
constexpr std::string_view FILLING = "filling pixels";
constexpr std::string_view ERASING = "erasing pixels";

EngineError memory_error(std::string_view activity, std::string_view why) {
  return EngineError::failed(
      fmt::format("not enough memory while {} ({}); the document was not changed", activity, why));
}

namespace td = raster::tile_driver;

// The coverages of `r` from the mask's first channel, row by row; all 1 without a mask.
void coverages(const Surface* mask, const Rect& r, std::vector<float>& out, std::vector<float>& scratch) {
  const std::size_t count = static_cast<std::size_t>(r.width()) * r.height();
  if (!mask) {
    out.assign(count, 1.0f);
    return;
  }
  const std::size_t n = mask->format().channels();
  mask->read_region_into(r, scratch);
  out.resize(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = scratch[i * n];
}

// The one pixel every byte of the tile repeats; nothing when the tile holds more than one.
std::optional<std::span<const std::uint8_t>> uniform_pixel(const Tile& tile, std::size_t bytes_per_pixel) {
  const std::span<const std::uint8_t> first(tile.data.data(), bytes_per_pixel);
  if (Tile::content_bounds(tile, first)) return std::nullopt;
  return first;
}

// The coverage every pixel of a whole tile position shares; nothing when they differ. 1 without a
// mask.
std::optional<float> uniform_coverage(const Surface* mask, TileCoord coord) {
  if (!mask) return 1.0f;
  const auto stored = mask->tiles().find(coord);
  if (stored == mask->tiles().end()) {
    const std::vector<float> d = mask->default_pixel();
    return d.empty() ? 0.0f : d[0];
  }
  const auto pixel = uniform_pixel(*stored->second, mask->format().bytes_per_pixel());
  if (!pixel) return std::nullopt;
  return color::read_sample(*pixel, mask->format().sample, 0);
}

// Every coverage of the window is at least 1.
bool fully_covered(const Surface* mask, const Rect& r, std::vector<float>& weights,
                   std::vector<float>& scratch) {
  if (!mask) return true;
  if (r == TileCoord::of_pixel(r.x0, r.y0).rect()) {
    if (const std::optional<float> w = uniform_coverage(mask, TileCoord::of_pixel(r.x0, r.y0)))
      return *w >= 1.0f;
  }
  coverages(mask, r, weights, scratch);
  return std::ranges::all_of(weights, [](float w) { return w >= 1.0f; });
}

// The shared engine of filling and clearing. `full` decides a tile wholly inside the area and wholly
// covered without touching its pixels (nothing: compute it); `step` rewrites the samples of a
// rectangle in place given its coverages.
template <class Full, class Step>
EngineResult<void> edit_tiles(Surface& surface, const Rect& area, std::string_view activity,
                              const Surface* mask,
                              const std::shared_ptr<const color::convert::CmykSpace>& cmyk,
                              bool share_uniform, Full full, Step step) {
  if (area.is_empty()) return {};
  const std::int32_t tx0 = area.x0 >> 8, tx1 = (area.x1 - 1) >> 8;
  const std::int32_t ty0 = area.y0 >> 8, ty1 = (area.y1 - 1) >> 8;
  const std::size_t count =
      (static_cast<std::size_t>(tx1 - tx0) + 1) * (static_cast<std::size_t>(ty1 - ty0) + 1);
  if (auto room = allocation::capacity_tiles(count, activity); !room) return fail(std::move(room.error()));
  auto positions = td::positions(area);
  if (!positions) return fail(allocation::error(activity));
  const PixelFormat format = surface.format();
  const td::Source source(surface);

  std::mutex uniform_lock;
  std::map<std::pair<const Tile*, float>, td::Result> uniform_results;
  auto kernel = [&](const td::Position& p) -> td::Result {
    const TileCoord coord = p.coord;
    const Rect& r = p.rect;
    const bool stored = source.stored(coord) != nullptr;
    const std::shared_ptr<Tile>& tile = source.at(coord);
    std::vector<float> weights, scratch;
    if (r == coord.rect() && fully_covered(mask, r, weights, scratch)) {
      if (std::optional<td::Result> decided = full(stored)) return std::move(*decided);
    }
    // A whole tile of one pixel under one coverage becomes one pixel again: it is computed once
    // per distinct source tile and coverage, and every position shares the resulting solid tile,
    // so filling a huge uniform layer with alpha (a Background) costs no memory per tile either.
    // Float masks and translucent colours keep to the pixel-by-pixel path, like the solid tile.
    if (share_uniform && r == coord.rect()) {
      const std::optional<float> w = uniform_coverage(mask, coord);
      if (w && uniform_pixel(*tile, format.bytes_per_pixel())) {
        std::lock_guard lock(uniform_lock);
        auto [at, fresh] = uniform_results.try_emplace({tile.get(), *w}, td::Result::keep());
        if (fresh) {
          const Rect one{r.x0, r.y0, r.x0 + 1, r.y0 + 1};
          color::convert::with_cmyk_space(cmyk, [&] {
            Surface work(format);
            work.put_tiles(raster::TileEntry{coord, tile});
            std::vector<float> samples;
            std::vector<float> one_weight{*w};
            work.read_region_into(one, samples);
            step(work, one, one_weight, samples);
            const std::shared_ptr<Tile> solid = surface.solid_tile(samples);
            if (solid->data != tile->data) at->second = td::Result::put(solid);
          });
        }
        return at->second;
      }
    }
    coverages(mask, r, weights, scratch);
    td::Result out = td::Result::keep();
    color::convert::with_cmyk_space(cmyk, [&] {
      Surface work(format);
      work.put_tiles(raster::TileEntry{coord, tile});
      std::vector<float> samples;
      work.read_region_into(r, samples);
      step(work, r, weights, samples);
      work.write_region(r, samples);
      const std::shared_ptr<Tile>& written = work.tiles().begin()->second;
      // Only a tile whose bytes really changed replaces the stored one.
      if (written != tile && written->data != tile->data) out = td::Result::put(written);
    });
    return out;
  };
  if (auto ran = td::run(surface, *positions, kernel); !ran) {
    const auto* memory = std::get_if<raster::AllocationError>(&ran.error());
    return fail(memory_error(activity, memory ? memory->message() : std::string("out of memory")));
  }
  return {};
}

}  // namespace

EngineResult<void> try_fill_surface(Surface& surface, const Rect& area, const Rgba& color,
                                    const Surface* mask,
                                    const std::shared_ptr<const color::convert::CmykSpace>& cmyk) {
  const PixelFormat format = surface.format();
  const std::size_t nc = color::channels(format.mode);
  std::shared_ptr<Tile> solid;
  if (color[3] == 1.0f && !format.alpha && !(mask && mask->format().sample == color::SampleType::F32)) {
    try {
      std::array<float, color::MAX_CHANNELS> pixel{};
      color::convert::with_cmyk_space(cmyk, [&] {
        raster::from_rgba_into(format, {color[0], color[1], color[2], 1.0f}, pixel);
      });
      solid = surface.solid_tile(pixel);
    } catch (const std::bad_alloc&) {
      return fail(memory_error(FILLING, "out of memory"));
    }
  }
  auto full = [&](bool) -> std::optional<td::Result> {
    if (solid) return td::Result::put(solid);
    return std::nullopt;
  };
  auto step = [&](const Surface& work, const Rect& r, const std::vector<float>& weights,
                  std::vector<float>& samples) {
    const std::size_t n = format.channels();
    const std::size_t count = weights.size();
    std::vector<raster::Rgba> before(count);
    work.read_rgba_into(r, before);
    std::vector<raster::Rgba> after(count);
    bool any = false;
    for (std::size_t i = 0; i < count; ++i) {
      const float m = weights[i];
      if (!(m > 0.0f)) continue;
      any = true;
      const auto& [r0, g0, b0, a0] = before[i];
      const float k = m * color[3];
      const float u = 1.0f - k;
      const float s = k + u * a0;
      if (s > 0.0f) {
        after[i] = {(color[0] * k + r0 * a0 * u) / s, (color[1] * k + g0 * a0 * u) / s,
                    (color[2] * k + b0 * a0 * u) / s, a0};
      } else {
        after[i] = {0.0f, 0.0f, 0.0f, a0};
      }
    }
    if (!any) return;
    // The new colours in the surface's format, converted as one block.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(after.data());
    std::vector<float> converted;
    Surface::from_interleaved(RGBA_F32, r, {bytes, after.size() * sizeof(raster::Rgba)})
        .convert(format)
        .read_region_into(r, converted);
    for (std::size_t i = 0; i < count; ++i) {
      if (!(weights[i] > 0.0f)) continue;
      std::copy_n(converted.data() + i * n, nc, samples.data() + i * n);
    }
  };
  const bool float_mask = mask && mask->format().sample == color::SampleType::F32;
  return edit_tiles(surface, area, FILLING, mask, cmyk, color[3] == 1.0f && !float_mask, full, step);
}

EngineResult<void> try_clear_surface(Surface& surface, const Rect& area, const Surface* mask) {
  const PixelFormat format = surface.format();
  if (!format.alpha) return {};
  const auto d = surface.default_bytes();
  const bool default_clear = std::ranges::all_of(d, [](std::uint8_t b) { return b == 0; });
  auto full = [&](bool stored) -> std::optional<td::Result> {
    if (!default_clear) return std::nullopt;
    return stored ? td::Result::remove() : td::Result::keep();
  };
  auto step = [&](const Surface&, const Rect&, const std::vector<float>& weights,
                  std::vector<float>& samples) {
    const std::size_t n = format.channels();
    for (std::size_t i = 0; i < weights.size(); ++i) {
      float* px = samples.data() + i * n;
      const float a = px[n - 1] * (1.0f - weights[i]);
      if (a <= 0.0f) {
        std::fill_n(px, n, 0.0f);
      } else {
        px[n - 1] = a;
      }
    }
  };
  const bool float_mask = mask && mask->format().sample == color::SampleType::F32;
  return edit_tiles(surface, area, ERASING, mask, nullptr, !float_mask, full, step);
}

std::vector<float> mix_through_selection(bool alpha, color::ColorMode mode, const Rect& rect,
                                         std::span<const Rgba> before, std::span<const Rgba> after,
                                         const Surface* selection) {
  const PixelFormat format{mode, color::SampleType::F32, alpha};
  const std::size_t n = color::channels(mode) + (alpha ? 1 : 0);
  std::vector<float> out;
  out.reserve(before.size() * n);
  const std::int64_t span = static_cast<std::int64_t>(rect.x1) - rect.x0;
  const std::size_t w = span >= 1 ? static_cast<std::size_t>(span) : 1;
  const std::size_t rows = std::min((before.size() + w - 1) / w, (after.size() + w - 1) / w);
  std::vector<float> weights(w, 1.0f);
  std::array<float, color::MAX_CHANNELS> px{};
  for (std::size_t row = 0; row < rows; ++row) {
    if (selection) {
      const std::int64_t y = std::clamp<std::int64_t>(
          static_cast<std::int64_t>(rect.y0) + static_cast<std::int64_t>(row), INT32_MIN, INT32_MAX);
      selection->sample_row_strided(static_cast<std::int32_t>(y), rect.x0, 1, 0, weights);
    }
    for (std::size_t x = 0; x < w; ++x) {
      const std::size_t i = row * w + x;
      if (i >= before.size() || i >= after.size()) break;
      Rgba mixed;
      for (std::size_t c = 0; c < 4; ++c) mixed[c] = before[i][c] + (after[i][c] - before[i][c]) * weights[x];
      const std::size_t written = raster::from_rgba_into(format, mixed, px);
      out.insert(out.end(), px.begin(), px.begin() + static_cast<std::ptrdiff_t>(written));
    }
  }
  return out;
}

}  // namespace ostrel::engine::pixels
