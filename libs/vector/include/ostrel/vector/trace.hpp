#pragma once
// Bitmap tracing: the 0.5 level of a coverage mask as closed cubic subpaths. Marching squares find
// the contours, sharp turns become corner knots, and the stretches between them are fitted with
// least-squares cubics.

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "ostrel/doc/vector/path.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::vector::trace {

using doc::vector::Path;
using doc::vector::Point;
using doc::vector::Subpath;

// A closed outline; the last point joins the first, which is not repeated.
using Contour = std::vector<Point>;
// P0, P1, P2, P3.
using Cubic = doc::vector::Segment;

// `mask` holds the coverage of `rect` row by row (0 outside, 1 inside), at least width × height
// values, else Panic; `outside` stands for every position beyond the rectangle. Every subpath is
// closed; the first combines and every later one excludes, so filling the path (one component per
// subpath) leaves holes open. Outer outlines run counter-clockwise on screen and holes clockwise.
// `tolerance` is in pixels.
Path trace_mask(std::span<const float> mask, const geom::Rect& rect, float outside, double tolerance);

// The contours of the 0.5 level, ordered by their smallest edge key (row, column, direction).
std::vector<Contour> contours(std::span<const float> mask, const geom::Rect& rect, float outside);

// Corner detection and cubic fitting of one closed contour, within the error `e` in pixels.
Subpath fit_closed(std::span<const Point> contour, double e);

// Appends the cubics that fit `points` within the squared error; t1 and t2 are the unit tangents at
// the ends (pointing inwards), or zero.
void fit_cubic(std::span<const Point> points, std::vector<Cubic>& out, unsigned depth, Point t1, Point t2,
               double squared_error);

// The least-squares cubic through the ends of `points` with handles along t1 and t2.
Cubic generate(std::span<const Point> points, std::span<const double> params, Point t1, Point t2);

// The interior point lying farthest from the cubic at its parameter: (index, squared distance).
std::pair<std::size_t, double> max_error(std::span<const Point> points, const Cubic& cubic,
                                         std::span<const double> params);

}  // namespace ostrel::vector::trace
