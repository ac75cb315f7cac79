#pragma once
// Closed polygons (lasso outlines) filled into float masks.

#include <utility>
#include <span>
#include <vector>

#include "ostrel/geom/rect.hpp"

namespace ostrel::algo::selection {

// One non-horizontal edge: its points in list order and its y extent.
struct PolygonEdge {
  float xa = 0, ya = 0, xb = 0, yb = 0, y_min = 0, y_max = 0;
};

// The w × h mask of the closed polygon over `rect` by the even-odd rule; with anti-aliasing four
// sub-rows per pixel, each with exact horizontal coverage.
std::vector<float> polygon(std::span<const std::pair<float, float>> points, const geom::Rect& rect,
                           bool anti_alias);

}  // namespace ostrel::algo::selection
