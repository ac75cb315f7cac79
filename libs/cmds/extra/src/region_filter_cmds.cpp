// Equalize, Average and the two Clouds filters: whole-area pixel commands on the active pixel layer
// or the targeted mask or channel. Each works in sRGB RGBA over the selection's bounds (the canvas
// without a selection), weighted by the selection, in two passes of the tile cycle: one that reads
// what the area holds (a histogram, sums), one that writes the new pixels.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "extra_cmds.hpp"
#include "ostrel/algo/clouds.hpp"
#include "ostrel/algo/equalize.hpp"
#include "ostrel/base/function_ref.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/row_convert.hpp"
#include "ostrel/raster/tile_budget.hpp"
#include "ostrel/raster/tile_driver.hpp"

namespace ostrel::cmds::extra_cmds {

using base::json::Value;
using doc::LayerId;
using engine::EngineError;
using engine::fail;
using engine::Session;
using geom::Rect;
using raster::Rgba;
namespace tile_driver = raster::tile_driver;

namespace {

// Where a run writes: the surface, the area, the selection weighting it, and whether alpha must stay.
struct Region {
  raster::Surface* surface = nullptr;
  Rect area;
  const raster::Surface* selection = nullptr;
  bool keep_alpha = false;
  // How a colour given to the run becomes the surface's colour: a mask or channel holds none.
  color::light::ColorIntake colours;
};

// A part of the area as RGBA with the selection's coverage of each pixel (none without a selection:
// everything covered fully).
struct Part {
  std::vector<Rgba> rgba;
  std::vector<float> coverage;
};

void read_part(const Region& region, const raster::Surface& pixels, const Rect& rect, Part& out) {
  const std::size_t n = static_cast<std::size_t>(rect.width()) * rect.height();
  const std::vector<float> samples = pixels.read_region(rect);
  out.rgba.resize(n);
  raster::to_rgba_row(pixels.format(), samples, out.rgba);
  if (region.selection) {
    out.coverage = region.selection->read_region(rect);
  } else {
    out.coverage.clear();
  }
}

EngineError memory_error(const tile_driver::Stop& stop) {
  if (const auto* e = std::get_if<raster::AllocationError>(&stop))
    return EngineError::failed(fmt::format(
        "not enough memory while changing pixel tiles ({}); the document was not changed", e->message()));
  return EngineError::cancelled();
}

// The positions of the area, once the tiles the writing pass gives every one of them are weighed:
// before the reading pass, which takes a while over a large area.
EngineResult<std::vector<tile_driver::Position>> positions_of(const Region& region) {
  auto positions = tile_driver::positions(region.area);
  if (positions) {
    if (auto admitted = raster::tile_budget::admit_tiles(positions->size(), region.surface->format()); !admitted)
      positions = std::unexpected(admitted.error());
  }
  if (!positions)
    return fail(EngineError::failed(
        fmt::format("not enough memory while listing pixel tiles ({}); the document was not changed",
                    positions.error().message())));
  return std::move(*positions);
}

// Calls `visit` for every tile part of the area, on the pool, with the part's index in the list.
void gather(const Region& region, std::span<const tile_driver::Position> positions,
            base::FunctionRef<void(std::size_t index, const Part& part)> visit) {
  base::parallel_for(positions.size(), [&](std::size_t i) {
    Part part;
    read_part(region, *region.surface, positions[i].rect, part);
    visit(i, part);
  });
}

// The new RGBA of a row of covered pixels (x0 + i, y), given their old values.
using Change =
    base::FunctionRef<void(std::int32_t x0, std::int32_t y, std::span<const Rgba> old, std::span<Rgba> out)>;

// Every pixel whose coverage c is above 0 moves by c towards its new value; the others keep their
// samples exactly.
EngineResult<void> write(const Region& region, std::span<const tile_driver::Position> positions,
                         Change change) {
  raster::Surface& surface = *region.surface;
  const color::PixelFormat format = surface.format();
  const std::size_t channels = format.channels();
  const tile_driver::Source source(surface);
  auto kernel = [&](const tile_driver::Position& pos) {
    return tile_driver::edit_samples(source, pos, [&](std::span<float> samples) {
      const std::size_t w = static_cast<std::size_t>(pos.rect.width());
      // Without a selection every pixel is covered fully: no coverage is read and no row is mixed.
      const std::vector<float> coverage =
          region.selection ? region.selection->read_region(pos.rect) : std::vector<float>();
      std::vector<Rgba> old(w), fresh(w);
      std::vector<float> encoded(w * channels);
      bool changed = false;
      for (std::int32_t y = pos.rect.y0; y < pos.rect.y1; ++y) {
        const std::size_t row = static_cast<std::size_t>(y - pos.rect.y0) * w;
        const std::span<float> row_samples = samples.subspan(row * channels, w * channels);
        const std::span<const float> row_cover =
            coverage.empty() ? std::span<const float>() : std::span<const float>(coverage.data() + row, w);
        if (!row_cover.empty() && std::ranges::none_of(row_cover, [](float c) { return c > 0; })) continue;
        raster::to_rgba_row(format, row_samples, old);
        change(pos.rect.x0, y, old, fresh);
        changed = true;
        if (row_cover.empty()) {
          if (region.keep_alpha) {
            for (std::size_t i = 0; i < w; ++i) fresh[i][3] = old[i][3];
          }
          raster::from_rgba_row(format, fresh, row_samples);
          continue;
        }
        for (std::size_t i = 0; i < w; ++i) {
          const float c = row_cover[i];
          if (!(c > 0)) continue;
          for (std::size_t k = 0; k < 3; ++k) fresh[i][k] = old[i][k] + c * (fresh[i][k] - old[i][k]);
          fresh[i][3] = region.keep_alpha ? old[i][3] : old[i][3] + c * (fresh[i][3] - old[i][3]);
        }
        raster::from_rgba_row(format, fresh, encoded);
        for (std::size_t i = 0; i < w; ++i) {
          if (!(row_cover[i] > 0)) continue;
          std::copy_n(encoded.begin() + static_cast<std::ptrdiff_t>(i * channels), channels,
                      row_samples.begin() + static_cast<std::ptrdiff_t>(i * channels));
        }
      }
      return changed;
    });
  };
  tile_driver::Options options;
  options.prune = true;
  if (auto ran = tile_driver::run(surface, positions, kernel, options); !ran)
    return fail(memory_error(ran.error()));
  return {};
}

// The surface, area and selection of a run on the active layer (or the targeted mask or channel),
// checked as every pixel edit is: a missing layer, then its locks, then its kind.
EngineResult<Region> region_of(doc::Document& document, LayerId id, const Value& params,
                               bool alpha_follows_lock) {
  Region region;
  region.area = canvas_of(document);
  if (document.selection) {
    region.area = document.selection->content_bounds().intersect(region.area);
    region.selection = &*document.selection;
  }
  auto channel = engine::paint_target::channel_surface_for_filter(document, id, params);
  if (!channel) return fail(std::move(channel.error()));
  if (*channel) {
    region.surface = *channel;
    return region;
  }
  if (auto unlocked = engine::paint_target::check_pixels_unlocked(document, id); !unlocked)
    return fail(std::move(unlocked.error()));
  doc::Layer* layer = document.layer_mut(id);
  region.surface = layer->content.raster();
  if (!region.surface) return fail(EngineError::failed("not a pixel layer"));
  region.keep_alpha = !alpha_follows_lock || document.effective_locks(id).transparency;
  region.colours = doc::color_intake(document);
  return region;
}

// One history step on the active layer, whatever `layer` the request names.
EngineResult<Value> run(Session& session, const Value& params, std::string_view label,
                        bool alpha_follows_lock, base::FunctionRef<EngineResult<void>(const Region&)> work) {
  auto id = engine::params::layer_param(session, Value());
  if (!id) return fail(std::move(id.error()));
  auto done =
      session.edit(label, [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
        auto region = region_of(document, *id, params, alpha_follows_lock);
        if (!region) return fail(std::move(region.error()));
        if (region->area.is_empty()) return {};
        return work(*region);
      });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

EngineResult<Value> equalize(Session& session, const Value& params) {
  return run(session, params, "Equalize", false, [](const Region& region) -> EngineResult<void> {
    auto positions = positions_of(region);
    if (!positions) return fail(std::move(positions.error()));
    std::vector<algo::equalize::Histogram> parts(positions->size());
    gather(region, *positions, [&](std::size_t i, const Part& part) {
      algo::equalize::count(part.rgba, part.coverage, parts[i]);
    });
    algo::equalize::Histogram histogram{};
    for (const auto& h : parts) {
      for (std::size_t j = 0; j < histogram.size(); ++j) histogram[j] += h[j];
    }
    const std::optional<algo::equalize::Curve> curve = algo::equalize::curve(histogram);
    if (!curve) return {};
    return write(region, *positions,
                 [&](std::int32_t, std::int32_t, std::span<const Rgba> old, std::span<Rgba> out) {
                   std::ranges::copy(old, out.begin());
                   algo::equalize::apply(out, *curve);
                 });
  });
}

EngineResult<Value> average(Session& session, const Value& params) {
  return run(session, params, "Average", true, [](const Region& region) -> EngineResult<void> {
    auto positions = positions_of(region);
    if (!positions) return fail(std::move(positions.error()));
    // Per part, so that the sum is made in the same order on every run.
    std::vector<std::array<double, 5>> parts(positions->size());
    gather(region, *positions, [&](std::size_t i, const Part& part) {
      std::array<double, 5> s{};
      for (std::size_t k = 0; k < part.rgba.size(); ++k) {
        const float c = part.coverage.empty() ? 1.0f : part.coverage[k];
        const float w = c * part.rgba[k][3];
        s[0] += static_cast<double>(w * part.rgba[k][0]);
        s[1] += static_cast<double>(w * part.rgba[k][1]);
        s[2] += static_cast<double>(w * part.rgba[k][2]);
        s[3] += static_cast<double>(w);
        s[4] += static_cast<double>(c);
      }
      parts[i] = s;
    });
    std::array<double, 5> sum{};
    for (const auto& s : parts) {
      for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += s[k];
    }
    if (!(sum[3] > 0)) return {};
    const Rgba mean{static_cast<float>(sum[0] / sum[3]), static_cast<float>(sum[1] / sum[3]),
                    static_cast<float>(sum[2] / sum[3]), static_cast<float>(sum[3] / std::max(sum[4], 1e-9))};
    return write(region, *positions,
                 [&](std::int32_t, std::int32_t, std::span<const Rgba>, std::span<Rgba> out) {
                   std::ranges::fill(out, mean);
                 });
  });
}

std::uint32_t seed_of(const Value& params) {
  const Value* seed = engine::params::member(params, "seed");
  if (!seed || !seed->is_number_integer()) return 0;
  const std::optional<std::uint64_t> v = engine::params::non_negative(*seed);
  return v ? static_cast<std::uint32_t>(*v & 0xFFFFFFFFU) : 0;
}

EngineResult<Value> clouds(Session& session, const Value& params, bool difference) {
  const std::uint32_t seed = seed_of(params);
  const Rgba shown_fg = session.tools.foreground, shown_bg = session.tools.background;
  const engine::DocState* state = session.active_doc();
  const float cell =
      state ? algo::clouds::cell_size(state->document().size.width, state->document().size.height) : 16;
  return run(session, params, difference ? "Difference Clouds" : "Clouds", true,
             [&](const Region& region) -> EngineResult<void> {
               auto positions = positions_of(region);
               if (!positions) return fail(std::move(positions.error()));
               // The toolbox colours are the ones an 8-bit document shows; between them the
               // cloud blends in the surface's own samples.
               const Rgba fg = region.colours.rgba(shown_fg), bg = region.colours.rgba(shown_bg);
               return write(
                   region, *positions,
                   [&](std::int32_t x0, std::int32_t y, std::span<const Rgba> old, std::span<Rgba> out) {
                     for (std::size_t i = 0; i < out.size(); ++i) {
                       const float n = algo::clouds::noise(x0 + static_cast<std::int32_t>(i), y, seed, cell);
                       Rgba c{};
                       for (std::size_t k = 0; k < 3; ++k) c[k] = fg[k] + (bg[k] - fg[k]) * n;
                       if (difference) {
                         out[i] = {std::fabs(old[i][0] - c[0]), std::fabs(old[i][1] - c[1]),
                                   std::fabs(old[i][2] - c[2]), old[i][3]};
                       } else {
                         out[i] = {c[0], c[1], c[2], 1.0f};
                       }
                     }
                   });
             });
}

}  // namespace

void install_region_filters(engine::Installer& in) {
  in.bind("image.adjustments.equalize", has_pixels, equalize);
  in.bind("filter.blur.average", has_pixels, average);
  in.bind(
      "filter.render.clouds", has_pixels, +[](Session& s, const Value& p) { return clouds(s, p, false); });
  in.bind(
      "filter.render.differenceClouds", has_pixels,
      +[](Session& s, const Value& p) { return clouds(s, p, true); });
}

}  // namespace ostrel::cmds::extra_cmds
