#pragma once
// The outlines of live shapes: the path a shape layer stores for a rectangle (with rounded corners),
// an ellipse, a regular polygon or star, or a thick line. Each result is one closed Combine subpath
// under NonZero, in document pixels; the knot lists are fixed exactly, so equal parameters always give
// equal paths. Any input, also a non-finite one, gives a path.

#include <array>
#include <cstdint>

#include "ostrel/doc/vector/path.hpp"
#include "ostrel/doc/vector/shape.hpp"

namespace ostrel::vector::shapes {

using doc::vector::Path;

// The outline of a live shape: the entry point of the shape commands.
Path live_path(const doc::vector::LiveShape& shape);

// Four corner knots from (x, y) clockwise; a negative size mirrors the outline instead of being
// normalised.
Path rect(double x, double y, double width, double height);

// `rect` is [x, y, width, height], `radii` [top-left, top-right, bottom-right, bottom-left]. Radii that
// do not fit a side are scaled down together; negative or NaN radii count as 0. At most 8 knots, all
// corners (smooth false), starting on the top edge and running clockwise.
Path rounded_rect(const std::array<double, 4>& rect, const std::array<double, 4>& radii);

// Four smooth knots on the ellipse inscribed in the rectangle, from the top, clockwise.
Path ellipse(double x, double y, double width, double height);

// `sides` corners (raised to 3, lowered to 100) on the ellipse inscribed in `rect` ([x, y, width,
// height]), the first at the top; twice as many alternating with inner corners at `star_ratio` of the
// radius when 0 < star_ratio < 1.
Path polygon(std::uint32_t sides, const std::array<double, 4>& rect, double star_ratio);

// A band of thickness `weight` (negative or NaN: 0) around the segment, flat at both ends.
Path line(const std::array<double, 2>& from, const std::array<double, 2>& to, double weight);

}  // namespace ostrel::vector::shapes
