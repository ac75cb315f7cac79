#include "ostrel/algo/filters/apply.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <malloc.h>
#include <new>
#include <optional>
#include <utility>

#include "later_bodies.hpp"
#include "ostrel/algo/filters/blur.hpp"
#include "ostrel/algo/filters/motion.hpp"
#include "ostrel/algo/filters/noise.hpp"
#include "ostrel/algo/filters/radial.hpp"
#include "ostrel/algo/filters/shape_blur.hpp"
#include "ostrel/algo/filters/sharpen.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/raster/allocation_error.hpp"
#include "ostrel/raster/surface.hpp"
#include "ostrel/raster/tile_budget.hpp"
#include "pixel_ops.hpp"

namespace ostrel::algo {
namespace {

using namespace filters;
using Kind = FilterError::Kind;

constexpr std::uint64_t kBatchBytes = 1ull << 28;
constexpr std::uint64_t kUnsharpSamples = 1ull << 29;
constexpr std::uint64_t kUnsharpTiles = 1ull << 20;
// Window-sized buffers a tile routine holds at once besides its window (padded copy, intermediate
// pass, output): what the per-tile memory check counts.
constexpr std::uint64_t kTileBuffers = 4;

std::unexpected<FilterError> fail(Kind kind, std::string text, std::uint64_t bytes = 0) {
  return std::unexpected(FilterError{kind, std::move(text), bytes});
}
std::unexpected<FilterError> cancelled() { return fail(Kind::Cancelled, "cancelled"); }
std::unexpected<FilterError> out_of_memory(std::uint64_t bytes) { return fail(Kind::OutOfMemory, "", bytes); }

// n × bytes of a sample, or none past 64 bits.
std::optional<std::uint64_t> bytes_of(std::uint64_t a, std::uint64_t b, std::uint64_t c = 1) {
  std::uint64_t ab, abc;
  if (__builtin_mul_overflow(a, b, &ab) || __builtin_mul_overflow(ab, c, &abc)) return std::nullopt;
  return abc;
}

// The refusals of Unsharp Mask, each naming the limit it passes.
std::optional<std::string> unsharp_refusal(const UnsharpMask& f, const geom::Rect& area, const geom::Rect& bounds,
                                           const std::optional<geom::Rect>& clip) {
  if (!(std::isfinite(f.radius) && f.radius >= 0 && f.radius <= 15446.0f)) {
    return "Unsharp Mask needs a radius from 0 to 15446 pixels";
  }
  if (!std::isfinite(f.amount) || !std::isfinite(f.threshold)) {
    return "Unsharp Mask needs a finite amount and threshold";
  }
  if (!detail::reasonable_rect(area) || !detail::reasonable_rect(bounds) || (clip && !detail::reasonable_rect(*clip))) {
    return "Unsharp Mask works on areas of at most 300000 pixels a side, within 1000000 pixels of the origin";
  }
  return std::nullopt;
}

bool unsharp_fft_applies(const UnsharpMask& f, const geom::Rect& area, const std::optional<geom::Rect>& clip) {
  if (!(f.radius >= 64.0f && f.radius <= 1000.0f) || f.amount == 0 || !(f.threshold <= 0)) return false;
  if (!std::isfinite(f.amount) || !std::isfinite(f.threshold)) return false;
  if (!detail::reasonable_rect(area) || area.area() < 65'536) return false;
  if (clip && (!detail::reasonable_rect(*clip) || area.intersect(*clip) != area)) return false;
  return true;
}

struct Run {
  const raster::Surface& surface;
  const FilterParams& params;
  const geom::Rect& area;
  const geom::Rect& bounds;
  const raster::Surface* selection;
  const std::optional<geom::Rect>& clip;
  const FilterCallbacks& cb;
  std::size_t channels;
  bool alpha;
};

void report(const FilterCallbacks& cb, double fraction) {
  if (std::isfinite(fraction)) cb.progress(static_cast<float>(std::min(fraction, 1.0)));
}

// Writes results whose rectangles are disjoint: rectangles that share a 256-pixel tile column
// form one group, each group moves the output's tiles it touches into a surface of its own, the
// groups are written in parallel and their tiles put back. `prepare` runs on the group's worker
// before each write (the selection mix of the box path).
void write_parallel(raster::Surface& output, std::span<const geom::Rect> rects, std::span<std::vector<float>> samples,
                    base::FunctionRef<void(std::size_t)> prepare) {
  std::vector<std::size_t> order(rects.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return rects[a].x0 < rects[b].x0; });
  struct Group {
    std::int32_t last_column;
    std::vector<std::size_t> members;
    raster::Surface tiles;
  };
  std::vector<Group> groups;
  for (std::size_t i : order) {
    const geom::Rect& r = rects[i];
    if (r.is_empty()) continue;
    const std::int32_t first = r.x0 >> 8, last = (r.x1 - 1) >> 8;
    if (!groups.empty() && first <= groups.back().last_column) {
      groups.back().last_column = std::max(groups.back().last_column, last);
      groups.back().members.push_back(i);
    } else {
      groups.push_back({last, {i}, raster::Surface::with_default(output.format(), output.default_pixel())});
    }
  }
  for (Group& g : groups) {
    geom::Rect bound;
    for (std::size_t i : g.members) bound = bound.union_with(rects[i]);
    g.tiles.put_tiles(output.take_tiles(bound));
    // A tile that one result covers whole is still shared with the source: let the write start
    // from a blank tile rather than copy bytes it overwrites.
    for (std::size_t i : g.members) {
      for (geom::TileCoord t : rects[i].tiles()) {
        if (rects[i].intersect(t.rect()) == t.rect() && g.tiles.tiles().contains(t)) g.tiles.take_tiles(t.rect());
      }
    }
  }
  base::parallel_for(groups.size(), [&](std::size_t gi) {
    Group& g = groups[gi];
    for (std::size_t i : g.members) {
      prepare(i);
      g.tiles.write_region(rects[i], samples[i]);
    }
  });
  for (Group& g : groups) {
    std::vector<raster::TileEntry> entries(g.tiles.tiles().begin(), g.tiles.tiles().end());
    output.put_tiles(std::move(entries));
  }
}

// Whole-area box passes for Gaussian Blur above σ 4 and Box Blur from radius 5.
// A strip whose rows would hold more than this goes down the area a few rows at a time instead.
constexpr std::uint64_t kWholeStripBytes = std::uint64_t{32} << 20;

// The selection mix of the box roads, on the group's worker before its write.
void mix_box_rows(const Run& run, std::span<const geom::Rect> rects, std::span<std::vector<float>> samples,
                  std::size_t i) {
  if (!run.selection) return;
  const image::Image source = image::read(run.surface, rects[i]);
  mix_selection(samples[i], rects[i], *run.selection, source, run.alpha);
}

// The box road from the top down, one row of tiles at a time: the samples the strips give, bit for
// bit, held in memory that follows the area's width rather than its size, so that a wide area's
// blur takes no more than its tiles and a few rows of floats beside them.
FilterResult box_rows_path(const Run& run, std::span<const std::uint32_t> widths, raster::Surface output) {
  blur::BoxRows box(run.area, run.clip, run.channels, run.alpha, widths);
  const auto reader = [&](const geom::Rect& r, std::vector<float>& out) { run.surface.read_region_into(r, out); };
  const std::size_t c = run.channels;
  const std::size_t row = static_cast<std::size_t>(run.area.width()) * c;
  std::vector<float> band;
  std::int32_t band_y = run.area.y0;
  const auto flush = [&](std::int32_t y1) {
    if (y1 <= band_y) return;
    std::vector<geom::Rect> rects;
    std::vector<std::vector<float>> samples;
    for (std::int64_t x = run.area.x0; x < run.area.x1;) {
      const std::int64_t next = std::min<std::int64_t>(((x >> 8) + 1) << 8, run.area.x1);
      const geom::Rect r{static_cast<std::int32_t>(x), band_y, static_cast<std::int32_t>(next), y1};
      const std::size_t width = static_cast<std::size_t>(next - x) * c;
      const std::size_t skip = static_cast<std::size_t>(x - run.area.x0) * c;
      std::vector<float> part(width * static_cast<std::size_t>(y1 - band_y));
      for (std::size_t j = 0; j < static_cast<std::size_t>(y1 - band_y); ++j)
        std::copy_n(band.data() + j * row + skip, width, part.data() + j * width);
      rects.push_back(r);
      samples.push_back(std::move(part));
      x = next;
    }
    write_parallel(output, rects, samples, [&](std::size_t i) { mix_box_rows(run, rects, samples, i); });
    band.clear();
    band_y = y1;
    report(run.cb, static_cast<double>(y1 - run.area.y0) * 0.98 / static_cast<double>(run.area.height()));
  };
  const bool done = box.rows_to(
      run.area.y1, reader,
      [&](std::int32_t y, std::size_t n, std::span<const float> samples) {
        band.insert(band.end(), samples.begin(), samples.end());
        const std::int32_t end = y + static_cast<std::int32_t>(n);
        if (end - band_y >= 256 || end >= run.area.y1) flush(end);
      },
      run.cb.cancel);
  if (!done) return cancelled();
  output.prune();
  run.cb.progress(1.0f);
  return output;
}

FilterResult box_path(const Run& run, std::span<const std::uint32_t> widths, raster::Surface output) {
  const blur::BoxPlan plan = blur::box_plan(run.area, run.clip, run.channels, widths);
  const geom::Rect& read = plan.read;
  const std::vector<geom::Rect>& strips = plan.strips;
  // The rows of one strip live at once: refuse before allocating what the machine cannot hold.
  const auto held = plan.strip_bytes;
  if (!held || *held > raster::allocation_limit()) return out_of_memory(held.value_or(UINT64_MAX));
  if (*held > kWholeStripBytes) return box_rows_path(run, widths, std::move(output));
  const auto reader = [&](const geom::Rect& r, std::vector<float>& out) { run.surface.read_region_into(r, out); };
  for (std::size_t si = 0; si < strips.size(); ++si) {
    auto bands = blur::box_blur(read, reader, strips[si], run.channels, run.alpha, widths, run.cb.cancel);
    if (!bands) return cancelled();
    std::vector<geom::Rect> rects;
    std::vector<std::vector<float>> samples;
    for (blur::Band& band : *bands) {
      if (band.samples.size() != band.rect.area() * run.channels) continue;
      rects.push_back(band.rect);
      samples.push_back(std::move(band.samples));
    }
    write_parallel(output, rects, samples, [&](std::size_t i) { mix_box_rows(run, rects, samples, i); });
    report(run.cb, static_cast<double>(si + 1) * 0.98 / static_cast<double>(strips.size()));
  }
  output.prune();
  run.cb.progress(1.0f);
  return output;
}

// The message of a tile result that is not the tile's size.
FilterError bad_tile(const FilterParams& params, std::size_t got, std::uint64_t want) {
  const std::string name(label(params));
  if (std::holds_alternative<UnsharpMask>(params)) {
    return {Kind::Refused, "Unsharp Mask needs more than 134217728 samples of working memory for one tile", 0};
  }
  if (std::holds_alternative<ShapeBlur>(params)) {
    return {Kind::Refused, "Shape Blur needs more than 536870912 samples for one tile", 0};
  }
  return {Kind::Failed,
          name + " gave " + base::format_number(static_cast<std::uint64_t>(got)) + " samples for a tile that needs " +
              base::format_number(want),
          0};
}

FilterResult tiled_path(const Run& run, std::int32_t side, raster::Surface output) {
  const FilterParams& params = run.params;
  const bool unsharp = std::holds_alternative<UnsharpMask>(params);
  const bool shape = std::holds_alternative<ShapeBlur>(params);
  if (unsharp || shape) side = std::clamp(side, 1, 2048);
  side = std::max(side, 1);

  std::optional<blur::radial::Plan> radial_plan;
  if (const auto* r = std::get_if<RadialBlur>(&params)) {
    radial_plan = blur::radial::Plan::for_area(run.bounds, r->method, r->quality, run.area, run.cb.cancel, r->amount,
                                               r->center_x, r->center_y);
  }
  if (run.cb.cancel()) return cancelled();
  const Halo h = halo_for(params, run.bounds);
  // The exact Gaussian sums the same samples whatever the tiling: its tiles follow the stored tiles'
  // grid, so that all but the edge ones become stored tiles as they are made, also when the area
  // starts at the blur's reach outside the layer.
  const bool stored_grid = side == 256 && !run.selection && !h.global && blur::exact_gaussian_taps(params);
  const std::int64_t grid_x = stored_grid ? (std::int64_t{run.area.x0} & ~std::int64_t{255}) : run.area.x0;
  const std::int64_t grid_y = stored_grid ? (std::int64_t{run.area.y0} & ~std::int64_t{255}) : run.area.y0;
  const std::uint64_t cols = (static_cast<std::uint64_t>(run.area.x1 - grid_x) + side - 1) / static_cast<std::uint64_t>(side);
  const std::uint64_t rows = (static_cast<std::uint64_t>(run.area.y1 - grid_y) + side - 1) / static_cast<std::uint64_t>(side);
  const std::uint64_t count = cols * rows;
  const std::uint64_t margin = h.global ? 0 : static_cast<std::uint64_t>(std::max(h.margin, 0));
  if (unsharp && !h.global) {
    const std::uint64_t tw = std::min<std::uint64_t>(side, run.area.width());
    const std::uint64_t th = std::min<std::uint64_t>(side, run.area.height());
    const auto samples = bytes_of(2 * margin + tw, 2 * margin + th, run.channels);
    if (!samples || *samples > kUnsharpSamples) {
      return fail(Kind::Refused, "Unsharp Mask tiles with their halo would hold more than 536870912 samples");
    }
    if (count > kUnsharpTiles) return fail(Kind::Refused, "Unsharp Mask would cut the area into more than 1048576 tiles");
  }
  // Working memory of one tile, checked before anything is read.
  geom::Rect shared_rect;
  if (h.global) {
    shared_rect = run.bounds.is_empty() ? run.area : (run.area.is_empty() ? run.bounds : run.bounds.union_with(run.area));
    const auto bytes = bytes_of(shared_rect.area(), run.channels, 4);
    if (!bytes || *bytes > raster::allocation_limit()) return out_of_memory(bytes.value_or(UINT64_MAX));
  } else {
    const std::uint64_t span = static_cast<std::uint64_t>(side) + 2 * margin;
    const auto bytes = bytes_of(span * span, run.channels, 4 * kTileBuffers);
    if (!bytes || *bytes > raster::allocation_limit()) return out_of_memory(bytes.value_or(UINT64_MAX));
  }
  std::optional<image::Image> shared;
  if (h.global) shared = image::read(run.surface, shared_rect);
  std::optional<shape_blur::Prepared> prepared;
  if (const auto* s = std::get_if<ShapeBlur>(&params)) {
    if (run.cb.cancel()) return cancelled();
    prepared.emplace(static_cast<std::uint8_t>(s->shape), s->radius);
  }

  const FilterContext context{run.bounds, static_cast<std::uint8_t>(run.surface.format().mode), run.alpha};
  const std::uint64_t total = std::max<std::uint64_t>(count, 1);
  const std::uint64_t tile_bytes = std::uint64_t{static_cast<std::uint32_t>(side)} * static_cast<std::uint32_t>(side) *
                                   run.channels * 4;
  // At most 2^28 bytes of results (or one tile per thread) are held at once; a few tiles per thread
  // are enough to keep the pool busy, and fewer results alive let their buffers be reused within the
  // run instead of faulting fresh memory in.
  const std::uint64_t threads = std::max<std::uint64_t>(base::worker_count(), 1);
  const std::uint64_t batch = std::max<std::uint64_t>(
      {threads, std::min<std::uint64_t>(kBatchBytes / std::max<std::uint64_t>(1, tile_bytes), 4 * threads), 1});
  std::atomic<std::size_t> finished{0};
  const auto tile_rect = [&](std::uint64_t i) {
    const std::int64_t x = grid_x + static_cast<std::int64_t>(i % cols) * side;
    const std::int64_t y = grid_y + static_cast<std::int64_t>(i / cols) * side;
    return geom::Rect{static_cast<std::int32_t>(std::max<std::int64_t>(x, run.area.x0)),
                      static_cast<std::int32_t>(std::max<std::int64_t>(y, run.area.y0)),
                      static_cast<std::int32_t>(std::min<std::int64_t>(x + side, run.area.x1)),
                      static_cast<std::int32_t>(std::min<std::int64_t>(y + side, run.area.y1))};
  };
  // Without a selection to mix, the exact Gaussian reads its source a row at a time as it goes
  // rather than a whole window first: the rows are used while they are still in cache.
  const std::optional<std::vector<float>> rows_taps =
      !run.selection && !shared ? blur::exact_gaussian_taps(params) : std::nullopt;
  const auto body = [&](const geom::Rect& t) -> std::vector<float> {
    if (run.cb.cancel()) return {};
    if (rows_taps) {
      thread_local std::vector<float> row;
      const std::size_t r = rows_taps->size() / 2;
      const geom::Rect want = t.inflate(h.margin);
      const geom::Rect padded = t.inflate(static_cast<std::int32_t>(r));
      std::vector<float> samples = blur::conv_sep_rows(
          [&](std::size_t y, float* buffer) {
            return image::clamped_row(run.surface, want, run.clip, padded.y0 + static_cast<std::int32_t>(y),
                                      padded.x0, padded.x1, buffer, row);
          },
          t.width(), t.height(), run.channels, *rows_taps, *rows_taps, run.alpha);
      const std::size_t n = finished.fetch_add(1) + 1;
      report(run.cb, static_cast<double>(n) * 0.98 / static_cast<double>(total));
      return samples;
    }
    // Unsharp Mask without a selection to mix reads its window's rows as it goes: a window on
    // every worker at once would outweigh a small picture.
    if (const auto* u = std::get_if<UnsharpMask>(&params); u && !run.selection && !shared) {
      thread_local std::vector<float> row;
      const geom::Rect want = t.inflate(h.margin);
      const std::size_t c = run.channels;
      const auto window_row = [&](std::int64_t y, std::int64_t x0, std::int64_t x1, float* buffer) {
        const std::int64_t a = std::max<std::int64_t>(x0, want.x0), b = std::min<std::int64_t>(x1, want.x1);
        if (y < want.y0 || y >= want.y1 || a >= b) {
          std::fill_n(buffer, static_cast<std::size_t>(x1 - x0) * c, 0.0f);
          return;
        }
        // The read fills [a, b); only the window's columns outside the area read are zeroed.
        std::fill_n(buffer, static_cast<std::size_t>(a - x0) * c, 0.0f);
        std::fill_n(buffer + static_cast<std::size_t>(b - x0) * c, static_cast<std::size_t>(x1 - b) * c, 0.0f);
        float* at = buffer + static_cast<std::size_t>(a - x0) * c;
        const float* got = image::clamped_row(run.surface, want, run.clip, static_cast<std::int32_t>(y),
                                              static_cast<std::int32_t>(a), static_cast<std::int32_t>(b), at, row);
        if (got != at) std::copy_n(got, static_cast<std::size_t>(b - a) * c, at);
      };
      std::vector<float> samples;
      if (auto r = sharpen::exact::run_rows(window_row, c, t, run.alpha, run.cb.cancel, u->amount, u->radius,
                                            u->threshold)) {
        samples = std::move(*r);
      }
      const std::size_t n = finished.fetch_add(1) + 1;
      report(run.cb, static_cast<double>(n) * 0.98 / static_cast<double>(total));
      return samples;
    }
    // The tile's own window, given back when it is done: kept on every worker, the windows of the
    // last filter would stay taken for the rest of the process, beside whatever comes next.
    image::Image local;
    std::vector<float> inner;
    if (!shared) {
      const geom::Rect want = t.inflate(h.margin);
      if (run.clip) {
        image::read_clamped_into(run.surface, want, *run.clip, local, inner);
      } else {
        local.rect = want;
        local.channels = run.channels;
        run.surface.read_region_into(want, local.samples);
      }
    }
    const image::Image& window = shared ? *shared : local;
    std::vector<float> samples;
    if (prepared) {
      if (auto r = prepared->checked_run(window, t, run.alpha)) samples = std::move(*r);
    } else if (radial_plan && window.channels > 0 && window.consistent() && !run.cb.cancel()) {
      samples.assign(t.area() * window.channels, 0.0f);
      if (!radial_plan->dispatch(window, t, run.alpha, run.cb.cancel, samples)) {
        if (run.cb.cancel()) return {};
        samples = kernel(params, window, t, context);
      }
    } else if (const auto* an = std::get_if<AddNoise>(&params);
               an && !run.selection && !shared && window.rect == t && window.consistent()) {
      // Noise reaches no neighbour, so the window is the tile: the noise goes onto it where it lies
      // and the window takes a pooled buffer of the same size for the next tile.
      samples = std::exchange(local.samples, detail::take_buffer(t.area() * run.channels));
      noise::add_in_place(samples, t, run.channels, run.alpha, an->distribution, an->monochromatic, an->seed,
                          an->amount);
    } else if (const auto* u = std::get_if<UnsharpMask>(&params)) {
      if (auto r = sharpen::exact::run(window, t, run.alpha, run.cb.cancel, u->amount, u->radius, u->threshold)) {
        samples = std::move(*r);
      }
    } else {
      if (radial_plan && run.cb.cancel()) return {};
      samples = kernel(params, window, t, context);
    }
    if (run.selection && samples.size() == t.area() * run.channels) {
      mix_selection(samples, t, *run.selection, window, run.alpha);
    }
    const std::size_t n = finished.fetch_add(1) + 1;
    report(run.cb, static_cast<double>(n) * 0.98 / static_cast<double>(total));
    return samples;
  };

  // When the tiles follow the stored tiles' grid, each stored tile meets one result at most.
  const bool aligned = side == 256 && (grid_x & 255) == 0 && (grid_y & 255) == 0;
  // One tile's result: a stored tile of its own when it covers one exactly, or, on the stored grid,
  // lies within one (the tiles at the area's right and bottom edges), encoded here while its
  // samples are still in this worker's cache instead of making a second trip through memory in the
  // write below, and without holding the edges' results to the end of the run; else the samples,
  // written after. The output is only read while the tiles run.
  std::vector<std::vector<float>> results;
  std::vector<std::optional<raster::TileEntry>> whole;
  const auto run_tile = [&](std::uint64_t start, std::size_t i) {
    const geom::Rect t = tile_rect(start + i);
    results[i] = body(t);
    const geom::TileCoord c{t.x0 >> 8, t.y0 >> 8};
    if (results[i].size() != t.area() * run.channels) return;
    if (c.rect() != t && !(aligned && c.rect().intersect(t) == t)) return;
    raster::Surface one = raster::Surface::with_default(output.format(), output.default_pixel());
    if (c.rect() != t) {
      // The rest of the stored tile keeps what the output holds there.
      if (const auto it = output.tiles().find(c); it != output.tiles().end()) one.put_tiles({c, it->second});
    }
    one.write_region(t, results[i]);
    auto entries = one.take_tiles(t);
    if (entries.size() != 1) return;
    whole[i] = std::move(entries.front());
    detail::give_buffer(std::move(results[i]));
    results[i] = {};
  };
  // The first result that is not its tile's size, in tile order, as the batches below meet it.
  const auto check = [&](std::uint64_t start) -> std::optional<FilterError> {
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (whole[i]) continue;
      const geom::Rect t = tile_rect(start + i);
      const std::uint64_t want = t.area() * run.channels;
      if (results[i].size() != want) return bad_tile(params, results[i].size(), want);
    }
    return std::nullopt;
  };
  const auto put = [&](std::uint64_t start) {
    std::vector<geom::Rect> rects;
    std::vector<std::vector<float>> rest;
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (whole[i]) continue;
      rects.push_back(tile_rect(start + i));
      rest.push_back(std::move(results[i]));
    }
    output.put_tiles(std::move(whole));
    write_parallel(output, rects, rest, [](std::size_t) {});
    for (auto& r : rest) detail::give_buffer(std::move(r));
  };

  // When the tiles follow the stored tiles' grid, every tile becomes a stored tile as it is made,
  // so no result waits for the write: all the tiles then go to the pool at once and flow, with no
  // wait for a batch's slowest tile (a thread the machine's other work holds back stalls a whole
  // batch).
  if (aligned) {
    results.assign(static_cast<std::size_t>(count), {});
    whole.assign(static_cast<std::size_t>(count), std::nullopt);
    base::parallel_for(static_cast<std::size_t>(count), [&](std::size_t i) { run_tile(0, i); });
    if (run.cb.cancel()) return cancelled();
    if (auto bad = check(0)) return std::unexpected(std::move(*bad));
    put(0);
  } else {
    for (std::uint64_t start = 0; start < count; start += batch) {
      if (run.cb.cancel()) return cancelled();
      const std::uint64_t n = std::min(batch, count - start);
      results.assign(static_cast<std::size_t>(n), {});
      whole.assign(static_cast<std::size_t>(n), std::nullopt);
      base::parallel_for(static_cast<std::size_t>(n), [&](std::size_t i) { run_tile(start, i); });
      if (run.cb.cancel()) return cancelled();
      if (auto bad = check(start)) return std::unexpected(std::move(*bad));
      put(start);
    }
  }
  output.prune();
  run.cb.progress(1.0f);
  return output;
}

// Tile windows and results are freed and allocated again by the thousand; glibc would hand large
// ones back to the system and fault fresh pages in for the next tile, which on virtual machines
// costs more than the filtering. Keeping freed blocks for reuse is set once per process. The box
// passes' intermediate strip (about 130 MB on a 6,000 × 4,000 RGBA layer) is one of them.
void keep_freed_blocks() {
  static const bool done = [] {
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    return true;
  }();
  (void)done;
}

FilterResult drive(const Run& run, std::int32_t side) {
  keep_freed_blocks();
  const FilterParams& params = run.params;
  if (run.cb.cancel()) return cancelled();
  const auto* unsharp = std::get_if<UnsharpMask>(&params);
  if (unsharp) {
    if (auto refusal = unsharp_refusal(*unsharp, run.area, run.bounds, run.clip)) return fail(Kind::Refused, *refusal);
  }
  raster::Surface output = run.surface;
  if (run.area.is_empty()) return output;
  // Every position of the area may come out as a tile of its own, also where the layer shares one
  // tile over thousands of positions, and a filter that reads its whole area at once holds it as
  // well: weighed before the first is made.
  std::uint64_t making = raster::tile_budget::tile_bytes(run.area.tiles().size(), run.surface.format());
  if (halo_for(params, run.bounds).global) {
    const geom::Rect whole = run.bounds.is_empty() ? run.area : run.bounds.union_with(run.area);
    making = base::sat_add(making, bytes_of(whole.area(), run.channels, 4).value_or(UINT64_MAX));
  }
  if (!raster::tile_budget::admit(making)) return out_of_memory(making);
  if (unsharp && unsharp_fft_applies(*unsharp, run.area, run.clip)) {
    if (run.cb.cancel()) return cancelled();
    if (auto r = sharpen::fft::run(run.surface, run.area, run.selection, run.clip, run.cb, unsharp->amount,
                                   unsharp->radius)) {
      return std::move(*r);
    }
    if (run.cb.cancel()) return cancelled();
  }
  if (auto widths = blur::box_widths(params)) return box_path(run, *widths, std::move(output));
  if (const auto* m = std::get_if<MotionBlur>(&params)) {
    if (auto r = motion_apply::fast_path(run.surface, *m, run.area, run.bounds, run.selection, side, run.clip, run.cb,
                                                 making)) {
      return std::move(*r);
    }
  }
  return tiled_path(run, side, std::move(output));
}

}  // namespace

std::string FilterError::message() const {
  if (kind == Kind::OutOfMemory) {
    return bytes ? "not enough memory to allocate " + base::format_number(bytes) + " bytes" : "not enough memory";
  }
  return text;
}

FilterResult apply_tiled_with(const raster::Surface& surface, const FilterParams& params, const geom::Rect& area,
                              const geom::Rect& bounds, const raster::Surface* selection, std::int32_t tile_side,
                              const std::optional<geom::Rect>& clip, const FilterCallbacks& callbacks) {
  const Run run{surface, params, area, bounds, selection, clip, callbacks, surface.format().channels(),
                surface.format().alpha};
  try {
    FilterResult out = drive(run, tile_side);
    // What the run's tiles passed on among themselves is free for whatever comes next (the next
    // command's tiles, a save's bands) rather than kept for another filter.
    release_pooled_buffers();
    return out;
  } catch (const std::bad_alloc&) {
    return out_of_memory(0);
  }
}

FilterResult apply_tiled(const raster::Surface& surface, const FilterParams& params, const geom::Rect& area,
                         const geom::Rect& bounds, const raster::Surface* selection, std::int32_t tile_side,
                         const std::optional<geom::Rect>& clip) {
  return apply_tiled_with(surface, params, area, bounds, selection, tile_side, clip, FilterCallbacks{});
}

FilterResult apply_in_with(const raster::Surface& surface, const FilterParams& params, const geom::Rect& area,
                           const geom::Rect& bounds, const raster::Surface* selection,
                           const std::optional<geom::Rect>& clip, const FilterCallbacks& callbacks) {
  const geom::Rect a = clip ? area.intersect(*clip) : area;
  return apply_tiled_with(surface, params, a, bounds, selection, tile_side(params, bounds), clip, callbacks);
}

FilterResult apply_in(const raster::Surface& surface, const FilterParams& params, const geom::Rect& area,
                      const geom::Rect& bounds, const raster::Surface* selection, const std::optional<geom::Rect>& clip) {
  auto r = apply_in_with(surface, params, area, bounds, selection, clip, FilterCallbacks{});
  // Smart filters and resampling keep the layer as it was when the run was cancelled or refused.
  if (!r && (r.error().kind == Kind::Cancelled || r.error().kind == Kind::Refused)) return surface;
  return r;
}

FilterResult apply(const raster::Surface& surface, const FilterParams& params, const geom::Rect& area,
                   const geom::Rect& bounds, const raster::Surface* selection) {
  return apply_in(surface, params, area, bounds, selection, std::nullopt);
}

}  // namespace ostrel::algo
