#pragma once
// Painting one brush stroke onto a surface: dabs are rasterised into the stroke's sparse coverage
// as the points arrive, and the coverage is laid over the surface once, from an unchanged copy of
// the surface as it was before the stroke. Overlapping dabs never raise a pixel past the dab
// opacity, and mirrored passes merged by maximum never paint an overlap twice.
//
// A stroke is bounded before it starts: its estimated coverage memory and rasterising work are
// checked against a budget, and one that would pass it is refused with nothing changed.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/brush/settings.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/paint/brush_context.hpp"
#include "ostrel/paint/coverage.hpp"
#include "ostrel/paint/stroke.hpp"
#include "ostrel/paint/stroke_budget.hpp"
#include "ostrel/raster/allocation_error.hpp"

namespace ostrel::raster {
class Surface;
}

namespace ostrel::paint {

class DabGenerator;

// Pixels rasterised by one stroke (the sum of its dab rectangles) before it counts as too much
// work: about half a minute of one core.
inline constexpr std::uint64_t STROKE_WORK_BUDGET = std::uint64_t{1} << 34;

struct StrokeBudget {
  std::uint64_t memory_bytes = 0;  // the coverage maps (and the dense form, when asked for)
  std::uint64_t work = 0;          // pixels rasterised
  // The machine's largest allocation and STROKE_WORK_BUDGET; a session passes its memory budget.
  static StrokeBudget standard() noexcept;
};

// What a stroke is refused with: the memory it would need, or its work counted as the bytes of
// coverage the rasteriser would write. Nothing has been allocated or painted.
using StrokeError = raster::AllocationError;

// The bytes the stroke's coverage may take (main and dual maps), from the estimate: every tile the
// stroke can touch with the planes the brush keeps per pixel. `format` as given to the renderer.
std::uint64_t coverage_bytes(const brush::BrushSettings& brush,
                             const std::optional<color::PixelFormat>& format,
                             const StrokeEstimate& estimate) noexcept;
// OutOfMemory naming the bytes when the estimate passes the budget; `dense` also counts one value
// per pixel of the union of the dab rectangles (StrokeRenderer::dense_coverage).
std::expected<void, StrokeError> check_budget(const brush::BrushSettings& brush,
                                              const std::optional<color::PixelFormat>& format,
                                              const StrokeEstimate& estimate, const StrokeBudget& budget,
                                              bool dense = false);

struct DenseCoverage {
  geom::Rect rect;
  std::vector<float> values;  // row-major over rect
};

// One stroke: made before its first point, fed by push, ended by finish, then composited once (or
// read densely). Used by one thread at a time; movable, so mirrored passes can be kept in a list.
class StrokeRenderer {
 public:
  // `format`: the target surface's, when known now; colour dynamics need it to keep per-pixel colour.
  StrokeRenderer(const brush::BrushSettings& brush, std::optional<color::PixelFormat> format, float zoom);
  StrokeRenderer(StrokeRenderer&&) noexcept;
  StrokeRenderer& operator=(StrokeRenderer&&) noexcept;
  ~StrokeRenderer();

  // Smooths and walks a batch of points and rasterises every dab they give.
  void push(std::span<const StrokePoint> points);
  void raster_pending();
  // Emits the trailing dabs and rasterises them.
  void finish();

  // The final coverage over its bounds with wet edges, dual brush and stroke texture applied (not
  // opacity, selection or colour). OutOfMemory when the bounds cannot be held.
  std::expected<DenseCoverage, StrokeError> dense_coverage() const;
  // Applies the coverage to `target`, reading the pixels from `base` (the surface before the
  // stroke), limited by the selection's first sample and the transparency lock. Returns the
  // damaged rectangle; on failure `target` is unchanged.
  std::expected<geom::Rect, StrokeError> composite(const raster::Surface& base, raster::Surface& target,
                                                   const raster::Surface* selection, bool lock_alpha) const;

  const BrushContext& context() const noexcept { return *context_; }
  const CoverageMap& coverage() const noexcept { return coverage_; }
  CoverageMap& coverage() noexcept { return coverage_; }
  // Present exactly when the brush has a dual tip.
  const std::optional<CoverageMap>& dual_coverage() const noexcept { return dual_coverage_; }
  std::optional<CoverageMap>& dual_coverage() noexcept { return dual_coverage_; }
  bool accumulates_color() const noexcept { return accumulate_color_; }

 private:
  std::unique_ptr<DabGenerator> generator_;
  std::vector<float> scratch_;
  std::vector<float> edge_scratch_;
  std::vector<Dab> pending_;
  std::vector<Dab> pending_dual_;
  std::unique_ptr<BrushContext> context_;
  CoverageMap coverage_;
  std::optional<CoverageMap> dual_coverage_;
  bool accumulate_color_ = false;
  std::optional<color::PixelFormat> format_;
};

// A whole stroke onto `target`: checked against the budget, rendered, composited over a copy of
// the target taken first. No points: (0, 0, 0, 0) and nothing changes. On an error nothing changes.
std::expected<geom::Rect, StrokeError> render_stroke(raster::Surface& target,
                                                     const brush::BrushSettings& brush,
                                                     std::span<const StrokePoint> points,
                                                     const raster::Surface* selection, bool lock_alpha,
                                                     float zoom,
                                                     const StrokeBudget& budget = StrokeBudget::standard());

}  // namespace ostrel::paint
