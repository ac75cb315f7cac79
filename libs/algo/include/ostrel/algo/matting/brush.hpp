#pragma once
// Refine Edge brush strokes as a signed strength map over the area they touch.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ostrel/geom/rect.hpp"

namespace ostrel::algo::matting::brush {

struct EdgeStroke {
  std::vector<std::pair<float, float>> points;  // document pixels, in painting order
  float size = 0;                               // brush diameter
  bool add = true;                              // "add"; false for "subtract"
};

// The budget of Σ size · (length + size) over all strokes, in pixel units.
inline constexpr double AREA_BUDGET = 268435456.0;

// Σ s · (L + s) over the strokes, valid or not, s the clamped size and L the polyline length; the
// refine command checks it against AREA_BUDGET before building.
double stroke_area(std::span<const EdgeStroke> strokes);

struct EdgeBrush {
  std::vector<std::int8_t> strengths;  // bounds width × height, row-major; entry / 127 is −1..1
  geom::Rect bounds;                   // the union of the valid strokes' boxes, clipped to the canvas
  geom::Rect painted_bounds;           // the box of the positive entries, or {0, 0, 0, 0}
  std::uint64_t estimate_radius = 4;   // box radius of the colour estimate, 4..64

  // Absent when the budget is exceeded, no stroke is valid or lies on the canvas, or nothing was
  // painted.
  static std::optional<EdgeBrush> make(std::span<const EdgeStroke> strokes, const geom::Rect& canvas);
  // The strengths over `rect`, row-major; 0 outside `bounds`.
  std::vector<float> read(const geom::Rect& rect) const;
};

}  // namespace ostrel::algo::matting::brush
