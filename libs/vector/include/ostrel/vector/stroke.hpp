#pragma once
// Stroking: turns flattened subpaths into closed polygons whose union is the stroke (dashes, bodies,
// joins, caps). The polygons overlap freely; filled together as one NonZero component they give the
// exact union, so every polygon is emitted with positive orientation.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/doc/vector/path.hpp"
#include "ostrel/doc/vector/shape.hpp"
#include "ostrel/vector/flatten.hpp"
#include "ostrel/vector/raster.hpp"

namespace ostrel::vector::stroke {

using doc::vector::LineCap;
using doc::vector::LineJoin;
using raster::Polygon;

// Stroke geometry in pixels.
struct StrokeStyle {
  std::vector<double> dashes;  // dash and gap lengths, alternating, starting with a dash; empty: solid
  double width = 0;            // full width; each side is offset by half of it
  double miter_limit = 100;    // largest ratio of miter length to half width
  double dash_offset = 0;      // distance into the pattern at which the path starts
  LineCap cap = LineCap::Butt;
  LineJoin join = LineJoin::Miter;
};

// The most vertices a full circle of a round cap or join may take; nothing means unlimited.
using RoundBudget = std::optional<std::uint64_t>;

// The whole stroke of `polylines` as positively oriented polygons. `tolerance` bounds the error of
// round caps and joins. Invalid widths or miter limits give nothing; invalid dash data or a
// non-finite point drops the polyline concerned.
std::vector<Polygon> stroke_polygons(std::span<const flatten::Polyline> polylines, const StrokeStyle& style,
                                     double tolerance);

// Appends `polygon` with positive orientation, or drops it when its area is below 1e-12.
void emit(std::vector<Polygon>& out, Polygon polygon);

// A regular polygon with the area of the circle of radius `r` around (cx, cy), fine enough for
// `tolerance`, with at most `budget` vertices (but at least 4).
Polygon circle(RoundBudget budget, double cx, double cy, double r, double tolerance);

// Appends the cap of one open end at (x, y), whose outward unit direction is (dx, dy).
void cap_piece(LineCap cap, RoundBudget budget, std::vector<Polygon>& out, double x, double y, double dx,
               double dy, double half_width, double tolerance);

// Flattens `path`, strokes it and builds the rasteriser of the stroke: one NonZero component holding
// every polygon, edges sorted.
raster::Rasterizer stroke_rasterizer(const doc::vector::Path& path, const StrokeStyle& style,
                                     double tolerance);

}  // namespace ostrel::vector::stroke
