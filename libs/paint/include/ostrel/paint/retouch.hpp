#pragma once
// The pixels under a brush as the special strokes and the retouch tools work on them: a rectangle of
// a surface copied into normalised samples, worked dab by dab, and written back once through the
// selection. Nothing here reports errors; the preconditions are the caller's.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/color/blend.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/paint/brush_context.hpp"
#include "ostrel/paint/render.hpp"
#include "ostrel/paint/stroke.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::paint {

// A rectangle of samples a tool works on; not the selection's region.
struct Region {
  std::vector<float> pixels;  // `channels` samples per pixel, row-major over `rect`
  geom::Rect rect;
  std::size_t channels = 0;

  // The surface's samples over `rect`.
  static Region read(const raster::Surface& surface, const geom::Rect& rect);
  // Index of the first sample of pixel (x, y), which must lie inside `rect`.
  std::size_t at(std::int32_t x, std::int32_t y) const noexcept {
    const auto row = static_cast<std::size_t>(static_cast<std::int64_t>(y) - rect.y0);
    const auto col = static_cast<std::size_t>(static_cast<std::int64_t>(x) - rect.x0);
    return channels * (row * rect.width() + col);
  }
  // The part over `r` ∩ rect; an empty intersection gives the rectangle (0, 0, 0, 0) and no samples.
  Region crop(const geom::Rect& r) const;
};

// One dab handed to a tool.
struct Footprint {
  std::vector<float> coverage;  // row-major over `rect`
  Dab dab;
  std::size_t index = 0;
  geom::Rect rect;
};

// The smudge tool's carried paint for one stroke.
struct Smudge {
  bool has_alpha = false;
  std::size_t alpha_index = 0;
  std::optional<std::vector<float>> finger_color;
  std::optional<std::vector<float>> pickup;  // (2r + 1)² cells of the region's channels
  float strength = 0.0f;
  std::int32_t radius = 0;

  // Smudges one dab into `region`; the region must not be empty.
  void dab(Region& region, const Footprint& footprint);
};

// The selection's weight (its first sample, 0..1) of every pixel of `rect`, row-major; all 1
// without a selection. `out` is reused.
void selection_weights(const raster::Surface* selection, const geom::Rect& rect, std::vector<float>& out);

// Composites `source` (covering `rect`) onto the surface through the coverage (row-major over
// `rect`), the selection and the opacity; rewrites the whole rectangle. Returns `rect`, or (0, 0, 0,
// 0) for an empty one.
geom::Rect apply_coverage(raster::Surface& surface, const geom::Rect& rect, std::span<const float> coverage,
                          const raster::Surface* selection, bool lock_alpha, color::blend::BlendMode mode,
                          const Region& source, float opacity);

// Writes the worked `result` back over `rect` (inside both regions), moving each pixel of `base`
// towards it by the opacity (clamped to 0..1) times the selection weight.
void mix_back(raster::Surface& surface, const Region& base, const Region& result, const geom::Rect& rect,
              const raster::Surface* selection, bool lock_alpha, float opacity);

// The union of the dab rectangles of a special stroke: what it reads into a Region, and its result.
geom::Rect dab_union(std::span<const Dab> dabs, const BrushContext& context);

// The whole stroke rendered into coverage at zoom 1 without painting anything.
std::expected<DenseCoverage, StrokeError> stroke_coverage(const Stroke& stroke);

// A stroke that takes all its dabs at once and holds `regions` copies of the target's samples over
// their union (the mixer, colour replacement and background eraser strokes), measured before it
// starts: refused when its memory or rasterising work would pass the budget.
std::expected<void, StrokeError> check_region_stroke(const Stroke& stroke, const color::PixelFormat& format,
                                                     std::size_t regions,
                                                     const StrokeBudget& budget = StrokeBudget::standard());

}  // namespace ostrel::paint
