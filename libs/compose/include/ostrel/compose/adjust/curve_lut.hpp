#pragma once
// Tone curves baked into 4096-entry tables: the smooth curve of Curves, the free-drawn (pencil)
// curve, and the layer-effect contours whose corner points break the curve into smooth pieces.

#include <span>

#include "ostrel/compose/adjust/lut.hpp"
#include "ostrel/doc/adjust/curve.hpp"

namespace ostrel::compose::adjust {

// The natural cubic spline through the points (in any order), flat before the first and after the
// last, clamped to 0..1. Fewer than two distinct inputs give the identity ramp.
Lut curve_lut(std::span<const doc::adjust::CurvePoint> points);

// The polyline through the points: a drawn curve. A single point gives a constant table.
Lut curve_map_lut(std::span<const doc::adjust::CurvePoint> points);

// A contour: smooth between corner points, with a kink at each corner. `corners` flags the points
// by index; a point beyond its end is smooth.
Lut contour_curve_lut(std::span<const doc::adjust::CurvePoint> points, std::span<const bool> corners);

}  // namespace ostrel::compose::adjust
