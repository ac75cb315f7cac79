// Running a filter plug-in over a surface: the output area is cut into bands of whole tiles that
// fit the plug-in's memory; each band, widened by the plug-in's overlap, goes to a fresh instance
// on a worker of the pool, and what comes back is blended through the selection and put in place
// as whole tiles.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>

#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/raster/allocation_error.hpp"
#include "ostrel/raster/surface.hpp"
#include "ostrel/wasm/module.hpp"
#include "runtime.hpp"

namespace ostrel::plugins {
namespace {

using base::json::Value;
using color::ColorMode;
using color::SampleType;
using wasm::ValType;

constexpr std::int32_t TILE = 256;

std::uint32_t mode_code(ColorMode m) {
  switch (m) {
    case ColorMode::Bitmap: return 0;
    case ColorMode::Grayscale: return 1;
    case ColorMode::Indexed: return 2;
    case ColorMode::Rgb: return 3;
    case ColorMode::Cmyk: return 4;
    case ColorMode::Multichannel: return 7;
    case ColorMode::Duotone: return 8;
    case ColorMode::Lab: return 9;
  }
  return 3;
}

const char* mode_name(ColorMode m) {
  switch (m) {
    case ColorMode::Bitmap: return "bitmap";
    case ColorMode::Grayscale: return "grayscale";
    case ColorMode::Indexed: return "indexed";
    case ColorMode::Rgb: return "rgb";
    case ColorMode::Cmyk: return "cmyk";
    case ColorMode::Lab: return "lab";
    case ColorMode::Multichannel: return "multichannel";
    case ColorMode::Duotone: return "duotone";
  }
  return "rgb";
}

std::uint32_t depth(SampleType s) { return s == SampleType::U8 ? 8 : s == SampleType::U16 ? 16 : 32; }

struct Job {
  const Plugin& plugin;
  const raster::Surface& surface;
  const geom::Rect& canvas;
  const raster::Surface* selection;
  const Value& params;
  geom::Rect source_region;
  const Deadline& deadline;
};

// The padded band's samples, written straight into `out`: read as they are where it lies inside the
// source region, else with the region's edge pixels repeated outward.
void read_padded(const Job& job, const geom::Rect& padded, std::size_t spp, std::span<float> out) {
  const geom::Rect& src = job.source_region;
  const geom::Rect inside = padded.intersect(src);
  if (inside == padded || inside.is_empty()) {
    job.surface.read_region_into(padded, out);
    return;
  }
  const std::vector<float> core = job.surface.read_region(inside);
  const std::size_t w = padded.width();
  for (std::int32_t y = padded.y0; y < padded.y1; ++y) {
    const std::int32_t sy = std::clamp(y, inside.y0, inside.y1 - 1) - inside.y0;
    for (std::int32_t x = padded.x0; x < padded.x1; ++x) {
      const std::int32_t sx = std::clamp(x, inside.x0, inside.x1 - 1) - inside.x0;
      const float* from = core.data() + (static_cast<std::size_t>(sy) * inside.width() + sx) * spp;
      float* to = out.data() + (static_cast<std::size_t>(y - padded.y0) * w + (x - padded.x0)) * spp;
      std::copy_n(from, spp, to);
    }
  }
}

// The module's pixel block as floats. The module's layout is the host's (little-endian floats), so
// an aligned block is used where it lies; the rare unaligned one goes through `scratch`.
float* pixel_floats(std::span<std::uint8_t> mem, std::uint32_t block, std::vector<float>& scratch,
                    std::size_t samples) {
  std::uint8_t* at = mem.data() + block;
  if (reinterpret_cast<std::uintptr_t>(at) % alignof(float) == 0) return reinterpret_cast<float*>(at);
  scratch.resize(samples);
  return scratch.data();
}

// A run of filtered samples blended in full over their sources: a sample that is not finite gives
// way to its source, and one of an integer surface is clamped to 0..1. `to` lies at or before `from`.
void blend_run(const float* from, const float* src, float* to, std::size_t n, bool clamp) {
  for (std::size_t i = 0; i < n; ++i) {
    const float s = src[i];
    float f = from[i];
    if ((std::bit_cast<std::uint32_t>(f) & 0x7f800000u) == 0x7f800000u) f = s;
    if (clamp) f = std::clamp(f, 0.0f, 1.0f);
    to[i] = s + (f - s);
  }
}

std::expected<raster::Surface, Error> filter_band(const Job& job, const geom::Rect& band) {
  const Plugin& plugin = job.plugin;
  const PluginLimits& limits = plugin.limits();
  const color::PixelFormat& fmt = job.surface.format();
  const std::size_t spp = fmt.channels();
  const std::int32_t overlap = static_cast<std::int32_t>(plugin.manifest().overlap);
  const geom::Rect padded = band.inflate(overlap);
  const std::uint64_t samples = padded.area() * spp;
  if (samples > 536'870'911) return std::unexpected(Error{Error::Kind::Budget, "memory budget (band too large)"});

  Value params = job.params;
  params["_image"] = Value{{"x", padded.x0},
                           {"y", padded.y0},
                           {"width", padded.width()},
                           {"height", padded.height()},
                           {"overlap", overlap},
                           {"canvasWidth", job.canvas.is_empty() ? 0u : job.canvas.width()},
                           {"canvasHeight", job.canvas.is_empty() ? 0u : job.canvas.height()},
                           {"mode", mode_name(fmt.mode)},
                           {"depth", depth(fmt.sample)},
                           {"alpha", fmt.alpha},
                           {"channels", spp}};
  const std::string json = base::json::to_text(params, base::json::Layout::Compact);
  const std::uint64_t pixels_len = samples * 4;
  if (limits.max_memory_bytes < json.size() + pixels_len)
    return std::unexpected(Error{Error::Kind::Budget, "memory budget (band too large)"});

  auto live = instantiate(plugin, job.deadline);
  if (!live) return std::unexpected(live.error());
  auto alloc = func(*live, "qv_alloc", {{ValType::I32}, {ValType::I32}});
  if (!alloc) return std::unexpected(alloc.error());
  auto filter = func(*live, "qv_filter", {std::vector<ValType>(8, ValType::I32), {ValType::I32}});
  if (!filter) return std::unexpected(filter.error());

  std::uint32_t blocks[2];
  const std::uint64_t lengths[2] = {pixels_len, std::max<std::uint64_t>(json.size(), 1)};
  for (int k = 0; k < 2; ++k) {
    const wasm::Value arg = wasm::Value::i32(static_cast<std::uint32_t>(lengths[k]));
    auto got = call(plugin, *live, *alloc, {&arg, 1}, limits.fuel, job.deadline);
    if (!got) return std::unexpected(got.error());
    blocks[k] = (*got)[0].as_u32();
    if (blocks[k] == 0) return std::unexpected(Error{Error::Kind::Failed, "qv_alloc returned 0 (out of memory)"});
  }
  std::vector<float> scratch;
  {
    const std::span<std::uint8_t> mem = live->bytes();
    for (int k = 0; k < 2; ++k)
      if (std::uint64_t{blocks[k]} + lengths[k] > mem.size())
        return std::unexpected(Error{Error::Kind::Abi, "qv_alloc returned a block outside memory"});
    // The samples are decoded from the tiles into the module's memory: no copy of the band between.
    float* pixels = pixel_floats(mem, blocks[0], scratch, samples);
    read_padded(job, padded, spp, {pixels, samples});
    if (!scratch.empty()) std::memcpy(mem.data() + blocks[0], pixels, pixels_len);
    std::memcpy(mem.data() + blocks[1], json.data(), json.size());
  }
  const std::uint32_t format_word =
      (mode_code(fmt.mode) << 16) | ((fmt.alpha ? 1u : 0u) << 8) | depth(fmt.sample);
  const wasm::Value args[8] = {
      wasm::Value::i32(blocks[0]),
      wasm::Value::i32(static_cast<std::uint32_t>(pixels_len)),
      wasm::Value::i32(padded.width()),
      wasm::Value::i32(padded.height()),
      wasm::Value::i32(static_cast<std::uint32_t>(spp)),
      wasm::Value::i32(format_word),
      wasm::Value::i32(blocks[1]),
      wasm::Value::i32(static_cast<std::uint32_t>(json.size())),
  };
  const std::uint64_t budget = base::sat_add(limits.fuel, base::sat_mul(limits.fuel_per_sample, samples));
  auto status = call(plugin, *live, *filter, args, budget, job.deadline);
  if (!status) return std::unexpected(status.error());
  if ((*status)[0].as_u32() != 0)
    return std::unexpected(
        Error{Error::Kind::Failed, fmt::format("qv_filter returned error code {}", (*status)[0].as_i32())});
  const std::span<std::uint8_t> mem = live->bytes();
  if (std::uint64_t{blocks[0]} + pixels_len > mem.size())
    return std::unexpected(Error{Error::Kind::Abi, "pixel buffer no longer in memory"});
  // The result is blended where the module left it, the blend written over the band's samples in
  // place (each pixel lies at or before where it was read), and the tiles are written from there.
  // The source samples the blend takes are decoded again a row at a time, into a row that stays in
  // the cache, rather than kept for the whole band beside the module's copy.
  float* pixels = pixel_floats(mem, blocks[0], scratch, samples);
  if (!scratch.empty()) std::memcpy(pixels, mem.data() + blocks[0], pixels_len);

  const std::size_t bw = band.width(), bh = band.height(), pw = padded.width();
  const std::size_t ox = static_cast<std::size_t>(band.x0 - padded.x0),
                    oy = static_cast<std::size_t>(band.y0 - padded.y0);
  std::vector<float> weights, source;
  std::size_t sel_step = 1;
  if (job.selection) {
    weights = job.selection->read_region(band);
    sel_step = job.selection->format().channels();
  }
  const bool integer = fmt.sample != SampleType::F32;
  for (std::size_t y = 0; y < bh; ++y) {
    const std::int32_t row_y = band.y0 + static_cast<std::int32_t>(y);
    job.surface.read_region_into(geom::Rect{band.x0, row_y, band.x1, row_y + 1}, source);
    const float* from = pixels + ((y + oy) * pw + ox) * spp;
    float* to = pixels + y * bw * spp;
    const float* src = source.data();
    if (!job.selection && (integer || !fmt.alpha)) {
      // Every sample alike: a run the compiler vectorizes.
      blend_run(from, src, to, bw * spp, integer);
      continue;
    }
    for (std::size_t x = 0; x < bw; ++x, from += spp, to += spp, src += spp) {
      const float w = job.selection ? std::clamp(weights[(y * bw + x) * sel_step], 0.0f, 1.0f) : 1.0f;
      for (std::size_t c = 0; c < spp; ++c) {
        const float s = src[c];
        float f = from[c];
        if (!std::isfinite(f)) f = s;
        if (integer || (fmt.alpha && c == spp - 1)) f = std::clamp(f, 0.0f, 1.0f);
        to[c] = s + w * (f - s);
      }
    }
  }
  raster::Surface out = raster::Surface::with_default(fmt, job.surface.default_pixel());
  for (const geom::TileCoord t : band.tiles()) {
    const auto it = job.surface.tiles().find(t);
    if (it != job.surface.tiles().end()) out.put_tiles(*it);
  }
  out.write_region(band, std::span<const float>(pixels, bw * bh * spp));
  return out;
}

}  // namespace

geom::Rect Plugin::output_area(const raster::Surface& surface, const geom::Rect& canvas,
                               const raster::Surface* selection) const {
  const geom::Rect bounds = surface.content_bounds();
  geom::Rect area;
  if (manifest_.area == Area::Canvas) {
    area = canvas;
  } else {
    if (bounds.is_empty()) return {};
    const geom::Rect source = canvas.union_with(bounds);
    area = bounds.inflate(static_cast<std::int32_t>(manifest_.overlap)).intersect(source);
  }
  if (area.is_empty()) return {};
  if (selection) area = area.intersect(selection->content_bounds());
  return area.is_empty() ? geom::Rect{} : area;
}

namespace {

// How many 256-pixel columns of tiles a band spans, as many as fit the plug-in's band budget.
std::expected<std::uint64_t, Error> band_columns(const Plugin& plugin, std::uint64_t spp) {
  const PluginLimits& limits = plugin.limits();
  const std::uint64_t half = limits.max_memory_bytes / 2;
  const std::uint64_t budget = std::min(half, limits.band_bytes);
  const std::uint64_t tile_bytes = spp * 262'144;
  const std::uint64_t tiles_per_band = budget < tile_bytes ? 1 : std::min<std::uint64_t>(budget / tile_bytes, 1'024);
  const std::uint64_t ov = plugin.manifest().overlap;
  if (half < 4 * spp * (256 + 2 * ov) * (tiles_per_band * 256 + 2 * ov))
    return std::unexpected(Error{Error::Kind::Budget, "memory budget (a band does not fit in the plug-in's memory)"});
  return tiles_per_band;
}

// The bands of the area: its part of each tile row, cut into runs of whole tile columns.
std::vector<geom::Rect> bands_of(const geom::Rect& area, std::uint64_t tiles_per_band) {
  std::vector<geom::Rect> bands;
  const std::int32_t last_col = (area.x1 - 1) >> 8;
  for (std::int32_t r = area.y0 >> 8; r <= (area.y1 - 1) >> 8; ++r) {
    for (std::int64_t c = area.x0 >> 8; c <= last_col; c += static_cast<std::int64_t>(tiles_per_band)) {
      const std::int64_t c1 = std::min<std::int64_t>(c + static_cast<std::int64_t>(tiles_per_band), last_col + 1);
      const geom::Rect cols{static_cast<std::int32_t>(std::max<std::int64_t>(c * TILE, INT32_MIN)),
                            base::sat_mul(r, TILE),
                            static_cast<std::int32_t>(std::min<std::int64_t>(c1 * TILE, INT32_MAX)),
                            static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{r} * TILE + TILE, INT32_MAX))};
      bands.push_back(area.intersect(cols));
    }
  }
  return bands;
}

// Every band filtered on the pool, its tiles put into `result`.
std::expected<void, Error> run_bands(const Job& job, const std::vector<geom::Rect>& bands,
                                     raster::Surface& result) {
  const PluginLimits& limits = job.plugin.limits();
  // Every band has an instance of its own that may grow to the plug-in's whole memory: only as many
  // run at once as their memory fits in together.
  const std::uint64_t together = std::min(limits.concurrent_memory_bytes, raster::allocation_limit() / 4);
  const std::uint64_t fitting =
      std::max<std::uint64_t>(together / std::max<std::uint64_t>(limits.max_memory_bytes, 1), 1);
  const std::size_t batch =
      static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::size_t>(base::worker_count(), 1), fitting));
  for (std::size_t first = 0; first < bands.size(); first += batch) {
    const std::size_t n = std::min(batch, bands.size() - first);
    std::vector<std::optional<std::expected<raster::Surface, Error>>> done(n);
    base::parallel_for(n, [&](std::size_t k) {
      std::expected<raster::Surface, Error> r = std::unexpected(Error{Error::Kind::Failed, "out of memory"});
      try {
        r = filter_band(job, bands[first + k]);
      } catch (const std::bad_alloc&) {
      }
      if (!r) job.deadline.abort(r.error());
      done[k] = std::move(r);
    });
    for (auto& d : done) {
      if (!*d) return std::unexpected(std::move(d->error()));
      for (const auto& entry : (*d)->tiles()) result.put_tiles(entry);
    }
  }
  return {};
}

}  // namespace

std::expected<raster::Surface, Error> Plugin::apply(const raster::Surface& surface, const geom::Rect& canvas,
                                                    const raster::Surface* selection,
                                                    const Value& given) const {
  auto params = manifest_.resolve_params(given);
  if (!params) return std::unexpected(params.error());
  const geom::Rect area = output_area(surface, canvas, selection);
  raster::Surface result = surface;
  if (area.is_empty()) return result;
  const auto columns = band_columns(*this, surface.format().channels());
  if (!columns) return std::unexpected(columns.error());
  const Deadline deadline(limits_.time_ms);
  const Job job{*this,   surface, canvas, selection, *params, canvas.union_with(surface.content_bounds()),
                deadline};
  if (auto done = run_bands(job, bands_of(area, *columns), result); !done)
    return std::unexpected(done.error());
  result.prune();
  return result;
}

struct BandApplication::State {
  std::shared_ptr<const Plugin> plugin;
  Value params;  // resolved
  std::mutex lock;
  std::optional<Deadline> deadline;
};

std::expected<BandApplication, Error> BandApplication::start(std::shared_ptr<const Plugin> plugin,
                                                             const Value& params) {
  auto resolved = plugin->manifest().resolve_params(params);
  if (!resolved) return std::unexpected(resolved.error());
  auto state = std::make_shared<State>();
  state->plugin = std::move(plugin);
  state->params = std::move(*resolved);
  return BandApplication(std::move(state));
}

std::expected<raster::Surface, Error> BandApplication::rows(const raster::Surface& surface,
                                                            const geom::Rect& canvas,
                                                            const geom::Rect& band) const {
  const Plugin& plugin = *state_->plugin;
  const Deadline* deadline = nullptr;
  {
    const std::lock_guard held(state_->lock);
    if (!state_->deadline) state_->deadline.emplace(plugin.limits().time_ms);
    deadline = &*state_->deadline;
  }
  // On a layer that covers the canvas, the whole layer's output area and the region its bands read
  // are the canvas, whichever area the manifest names.
  const geom::Rect area = band.intersect(canvas);
  raster::Surface result = surface;
  if (area.is_empty()) return result;
  const auto columns = band_columns(plugin, surface.format().channels());
  if (!columns) return std::unexpected(columns.error());
  const Job job{plugin, surface, canvas, nullptr, state_->params, canvas, *deadline};
  if (auto done = run_bands(job, bands_of(area, *columns), result); !done)
    return std::unexpected(done.error());
  result.prune();
  return result;
}

}  // namespace ostrel::plugins
