#pragma once
// The auto slices: the rectangles that tile what the stored slices leave of the canvas.

#include <span>
#include <vector>

#include "ostrel/geom/rect.hpp"

namespace ostrel::doc::slices {

// Rectangles that, together with the stored ones clipped to the canvas, cover the canvas without
// overlapping: row bands cut at every stored edge, with runs of equal width merged downwards. The
// order is that in which the rectangles were begun, top row first and left to right.
std::vector<geom::Rect> auto_slices(const geom::Rect& canvas, std::span<const geom::Rect> stored);

}  // namespace ostrel::doc::slices
