/*
 * Finds the pixels of a freshly cropped canvas whose source position lies outside the old canvas,
 * groups them into connected areas and paints each area with content synthesised from its
 * surroundings. A single label buffer carries the state between the steps: fill_uncovered marks
 * each pixel as covered (0) or UNLABELLED, label_components swaps the UNLABELLED marks for area
 * numbers counted from 1, and fill_one reads those numbers to tell its own area from covered
 * ground and from other areas. The areas are worked out in parallel against an unchanged layer and
 * label buffer, so numbering has to finish first and writing waits until the last area is done.
 */
#include "crop_fill.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <new>

#include <fmt/format.h>

#include "ostrel/algo/content_aware.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/canvas_change/canvas_change.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::cmds::crop_fill {

using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using geom::Rect;

namespace {

// Caps both the whole canvas in fill_uncovered and one area's context window in fill_one. At four
// bytes a label, the label buffer stays within 1.6 GB.
constexpr std::uint64_t MAX_PIXELS = 400'000'000;
// The largest signed 32-bit value: sides held to it still fit the coordinates of a Rect.
constexpr std::int64_t SIDE_MAX = 2147483647;

// One area's filled pixels over its bounds.
struct Result {
  Rect rect;
  std::vector<float> pixels;
};

// The context window of one area along one axis: at least s wide, centred on the area, inside the
// canvas.
std::pair<std::int64_t, std::int64_t> window_span(std::int64_t a0, std::int64_t a1, std::int64_t s,
                                                  std::int64_t extent) {
  // An area longer than s widens the window, so the area itself always fits inside it.
  const std::int64_t size = std::max(a1 - a0, s);
  // Taking the whole axis here also keeps the clamp below valid, as its upper bound extent - size
  // would otherwise be negative.
  if (size >= extent) return {0, extent};
  // The window slides at a canvas edge rather than shrinking. For an area 10…30 with s = 200 on an
  // axis of 1000, the centred start is (40 - 200) / 2 = -80, which becomes 0 and gives the window
  // 0…200.
  const std::int64_t lo = std::clamp<std::int64_t>((a0 + a1 - size) / 2, 0, extent - size);
  return {lo, lo + size};
}

// Synthesises one area inside a context window cut from the layer, then copies back just the
// pixels labelled `number`. It runs on several threads at once, so it reads the surface and the
// labels and writes nothing shared.
EngineResult<Result> fill_one(const raster::Surface& surface, std::span<const std::uint32_t> labels,
                              std::size_t W, std::size_t H, std::uint32_t number, const Rect& bounds) {
  const Rect clipped = bounds.intersect(Rect{0, 0, static_cast<std::int32_t>(W), static_cast<std::int32_t>(H)});
  const std::int64_t bw = clipped.width(), bh = clipped.height();
  // The window side is four times the geometric mean of the area's sides, each counted as at least
  // 50 so that a sliver still sees enough picture. An area of 20 x 300 gives 4 · √(50 · 300) ≈
  // 490; one of 5 x 5 gives 200.
  const double side = 4.0 * std::sqrt(static_cast<double>(std::max<std::int64_t>(bw, 50)) *
                                      static_cast<double>(std::max<std::int64_t>(bh, 50)));
  const std::int64_t s = static_cast<std::int64_t>(std::min(std::round(side), static_cast<double>(SIDE_MAX)));
  const auto [x0, x1] = window_span(clipped.x0, clipped.x1, s, static_cast<std::int64_t>(W));
  const auto [y0, y1] = window_span(clipped.y0, clipped.y1, s, static_cast<std::int64_t>(H));
  const std::size_t ww = static_cast<std::size_t>(x1 - x0), wh = static_cast<std::size_t>(y1 - y0);
  if (static_cast<std::uint64_t>(ww) * wh > MAX_PIXELS)
    return fail(EngineError::failed("the selection is too large for Content-Aware fill"));
  const Rect window{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::int32_t>(x1),
                    static_cast<std::int32_t>(y1)};
  const std::size_t channels = surface.format().channels();
  // A pixel of another area goes into neither mask: it is not filled here, and its blank content
  // is not offered as a sample either.
  std::vector<std::uint8_t> hole(ww * wh, 0), sample(ww * wh, 0);
  bool any_sample = false;
  for (std::size_t v = 0; v < wh; ++v)
    for (std::size_t u = 0; u < ww; ++u) {
      const std::uint32_t label = labels[(static_cast<std::size_t>(y0) + v) * W + static_cast<std::size_t>(x0) + u];
      hole[v * ww + u] = label == number;
      sample[v * ww + u] = label == 0;
      any_sample = any_sample || label == 0;
    }
  // The check in fill_uncovered covers the whole canvas; a window deep inside a large uncovered
  // area can still hold no covered pixel at all.
  if (!any_sample)
    return fail(EngineError::failed("Content-Aware fill needs pixels outside the area to fill to sample from"));
  // The size is checked along with success, because the masks and the copy below index the window
  // as exactly ww x wh pixels of `channels` values.
  auto samples = surface.try_read_region(window);
  if (!samples || samples->size() != ww * wh * channels)
    return fail(EngineError::failed("could not read the layer pixels"));
  algo::content_aware::FillOptions options;
  options.angles = algo::content_aware::rotation_level("none");
  options.color_level = algo::content_aware::DEFAULT_COLOR;
  // A constant seed, so this call brings no variation of its own from one run to the next.
  options.seed = 1;
  const std::vector<float> filled = algo::content_aware::fill(ww, wh, channels, *samples, hole, sample, options);
  // Drops the window's input pixels before the next buffer is read, which lowers the peak memory
  // while several areas run side by side.
  samples = {};

  Result out{bounds, surface.read_region(bounds)};
  const std::size_t rw = static_cast<std::size_t>(bounds.width());
  for (std::int32_t y = bounds.y0; y < bounds.y1; ++y)
    for (std::int32_t x = bounds.x0; x < bounds.x1; ++x) {
      if (labels[static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x)] != number) continue;
      // The two buffers have different origins: `from` counts from the window's corner and `to`
      // from the area's. With y0 = 100 and bounds.y0 = 180, canvas row 185 is row 85 of `filled`
      // and row 5 of the result.
      const std::size_t from = (static_cast<std::size_t>(y - y0) * ww + static_cast<std::size_t>(x - x0)) * channels;
      const std::size_t to = (static_cast<std::size_t>(y - bounds.y0) * rw + static_cast<std::size_t>(x - bounds.x0)) *
                             channels;
      std::copy_n(filled.begin() + static_cast<std::ptrdiff_t>(from), channels,
                  out.pixels.begin() + static_cast<std::ptrdiff_t>(to));
    }
  return out;
}

}  // namespace

// A flood fill with its own stack instead of recursion, so a large area cannot exhaust the call
// stack. Labels are rewritten in place, and a value other than UNLABELLED acts as a wall. `labels`
// must hold at least width x height entries.
EngineResult<std::vector<Rect>> label_components(std::span<std::uint32_t> labels, std::size_t width,
                                                 std::size_t height) {
  std::vector<Rect> areas;
  std::vector<std::size_t> stack;
  for (std::size_t start = 0; start < width * height; ++start) {
    if (labels[start] != UNLABELLED) continue;
    // The next number would be 4294967295, which is UNLABELLED itself, and a finished area would
    // then look untouched.
    if (areas.size() >= 4'294'967'294u) return fail(EngineError::failed("too many uncovered areas"));
    const auto number = static_cast<std::uint32_t>(areas.size() + 1);
    Rect bounds{static_cast<std::int32_t>(start % width), static_cast<std::int32_t>(start / width),
                static_cast<std::int32_t>(start % width) + 1, static_cast<std::int32_t>(start / width) + 1};
    // A pixel gets its number when it is pushed, not when it is popped, so it enters the stack
    // once however many neighbours reach it.
    labels[start] = number;
    stack.push_back(start);
    while (!stack.empty()) {
      const std::size_t at = stack.back();
      stack.pop_back();
      const auto x = static_cast<std::int64_t>(at % width), y = static_cast<std::int64_t>(at / width);
      // Bounds are half-open, hence the + 1: a single pixel at (7, 3) has the bounds 7, 3, 8, 4.
      bounds = {std::min<std::int32_t>(bounds.x0, static_cast<std::int32_t>(x)),
                std::min<std::int32_t>(bounds.y0, static_cast<std::int32_t>(y)),
                std::max<std::int32_t>(bounds.x1, static_cast<std::int32_t>(x + 1)),
                std::max<std::int32_t>(bounds.y1, static_cast<std::int32_t>(y + 1))};
      for (std::int64_t dy = -1; dy <= 1; ++dy)
        for (std::int64_t dx = -1; dx <= 1; ++dx) {
          // Signed arithmetic, as the neighbour of column 0 or row 0 is -1 and must be seen as
          // outside rather than wrap round.
          const std::int64_t nx = x + dx, ny = y + dy;
          if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= static_cast<std::int64_t>(width) ||
              ny >= static_cast<std::int64_t>(height))
            continue;
          const std::size_t n = static_cast<std::size_t>(ny) * width + static_cast<std::size_t>(nx);
          if (labels[n] != UNLABELLED) continue;
          labels[n] = number;
          stack.push_back(n);
        }
    }
    areas.push_back(bounds);
  }
  return areas;
}

EngineResult<void> fill_uncovered(doc::Document& document, std::optional<doc::LayerId> active, const CropMap& map) {
  const std::int64_t w = std::min<std::int64_t>(document.size.width, SIDE_MAX);
  const std::int64_t h = std::min<std::int64_t>(document.size.height, SIDE_MAX);
  if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > MAX_PIXELS)
    return fail(EngineError::failed(fmt::format("the {} x {} crop is too large for Content-Aware fill", w, h)));
  // An empty canvas has nothing to fill and counts as success.
  if (w * h == 0) return {};
  const std::size_t W = static_cast<std::size_t>(w), H = static_cast<std::size_t>(h);
  // How far inside the old canvas a pixel's centre must fall to count as covered: half the pixel's
  // footprint, plus one pixel for a turned crop, whose edge pixels are blended. An upright crop
  // gives 0.5, so a centre at x = 0.5 is covered and one at -0.5 is not; a 45° turn gives about
  // 1.71.
  const double t = (std::abs(map.m[0]) + std::abs(map.m[1])) / 2 + (map.rotated ? 1 : 0);

  std::vector<std::uint32_t> labels;
  try {
    labels.assign(W * H, 0);
  } catch (const std::bad_alloc&) {
    return fail(EngineError::failed(
        fmt::format("not enough memory for {} ({}); the document was not changed", "Content-Aware crop fill",
                    fmt::format("not enough memory for {} bytes", W * H * 4))));
  }
  std::atomic<bool> uncovered{false}, covered{false};
  // Each row writes its own stretch of `labels`, so no lock is needed; the two flags are read
  // after the loop.
  base::parallel_for(H, [&](std::size_t v) {
    bool any_in = false, any_out = false;
    for (std::size_t u = 0; u < W; ++u) {
      const double cu = static_cast<double>(u) + 0.5, cv = static_cast<double>(v) + 0.5;
      const double x = map.m[0] * cu + map.m[1] * cv + map.m[4], y = map.m[2] * cu + map.m[3] * cv + map.m[5];
      // A position that is not a number fails these comparisons and so counts as uncovered.
      const bool in = t <= x && t <= y && x <= map.old_width - t && y <= map.old_height - t;
      if (in) {
        any_in = true;
      } else {
        labels[v * W + u] = UNLABELLED;
        any_out = true;
      }
    }
    if (any_in) covered.store(true, std::memory_order_relaxed);
    if (any_out) uncovered.store(true, std::memory_order_relaxed);
  });
  // Asked before a target layer is looked for, so a crop with nothing to fill succeeds even where
  // no layer could take the fill.
  if (!uncovered) return {};
  if (!covered)
    return fail(EngineError::failed("Content-Aware fill needs some of the image inside the crop to sample from"));

  doc::Layer* target = nullptr;
  if (canvas_change::has_background(document)) {
    target = &document.layers.front();
  } else if (active) {
    doc::Layer* layer = document.layer_mut(*active);
    if (layer && layer->content.raster()) target = layer;
  }
  if (!target)
    return fail(EngineError::failed("Content-Aware crop fill needs a Background or an active pixel layer"));
  // From here on areas[i] is the area whose pixels carry the label i + 1, which the parallel loop
  // below relies on.
  auto areas = label_components(labels, W, H);
  if (!areas) return fail(std::move(areas.error()));
  const raster::Surface* surface = target->content.raster();
  if (!surface) return fail(EngineError::failed("Content-Aware fill needs a pixel layer"));

  // Every area reads the layer as it was; the layer is written only once all of them are done.
  std::vector<std::optional<Result>> results(areas->size());
  // Holds the first failure to arrive; later ones are dropped under the same lock.
  std::optional<EngineError> failure;
  std::mutex failing;
  std::atomic<bool> stop{false};
  base::parallel_for(areas->size(), [&](std::size_t i) {
    // Areas not yet begun are skipped after a failure, while those already running finish.
    if (stop.load(std::memory_order_relaxed)) return;
    try {
      auto made = fill_one(*surface, labels, W, H, static_cast<std::uint32_t>(i + 1), (*areas)[i]);
      if (made) {
        results[i] = std::move(*made);
        return;
      }
      const std::lock_guard lock(failing);
      if (!failure) failure = std::move(made.error());
    } catch (const std::bad_alloc&) {
      const std::lock_guard lock(failing);
      if (!failure) failure = engine::EngineError::failed("not enough memory for Content-Aware crop fill; the document was not changed");
    }
    stop.store(true, std::memory_order_relaxed);
  });
  // Skipped and failed areas leave their result empty, so this return has to come before the loop
  // that dereferences each one.
  if (failure) return fail(std::move(*failure));
  raster::Surface* writable = target->content.raster();
  if (!writable) return fail(EngineError::failed("Content-Aware fill needs a pixel layer"));
  for (const auto& r : results) writable->write_region(r->rect, r->pixels);
  return {};
}

}  // namespace ostrel::cmds::crop_fill
