#pragma once
// What a stroke will cost, known before any dab is made, so that a stroke too large for the
// memory or work budgets is refused at once. Every figure is an upper bound of what rendering the
// points will do (saturating at the largest value), computed in time proportional to the number
// of points.

#include <cstdint>
#include <span>

#include "ostrel/brush/settings.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/paint/stroke.hpp"

namespace ostrel::paint {

struct StrokeEstimate {
  // Main and dual dabs together.
  std::uint64_t dabs = 0;
  // The sum of the dabs' rectangles in pixels: the rasterising work, and each dab's coverage list.
  std::uint64_t dab_area = 0;
  // Holds every dab rectangle; empty when there are no points.
  geom::Rect bounds;
  // 64 × 64 coverage tiles the stroke can touch (main and dual maps together).
  std::uint64_t coverage_tiles = 0;
};

// `zoom` as given to the stroke renderer.
StrokeEstimate estimate_stroke(const brush::BrushSettings& brush, std::span<const StrokePoint> points,
                               float zoom);

}  // namespace ostrel::paint
