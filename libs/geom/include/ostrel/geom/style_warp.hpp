#pragma once
// The fifteen named warp styles as one bicubic patch over the warp box, in closed form.

#include <array>
#include <optional>

#include "ostrel/geom/bezier_mesh.hpp"
#include "ostrel/geom/point.hpp"
#include "ostrel/geom/warp_style.hpp"

namespace ostrel::geom {

struct StyleWarp {
  // Unit coordinates of the box, row by row: index 4·r + c is control row r (downwards) and
  // control column c (rightwards).
  std::array<Point, 16> points{};
  // (x0, y0) of the box.
  Point origin;
  // (width, height) of the box.
  Point size;

  // Absent when the warp does nothing: style None or Custom, an empty or NaN box, or all three
  // percentages zero. The percentages are a Warp's own (unscaled); non-finite ones count as 0 and
  // the rest are clamped to ±100. Constant time, no allocation: Warp::map builds one per point.
  static std::optional<StyleWarp> make(WarpStyle style, bool vertical, const WarpBounds& bounds, double bend,
                                       double h_distort, double v_distort) noexcept;

  // Maps one point of the content; points outside the box are extrapolated by the same polynomial.
  Point apply(double x, double y) const noexcept;
  // The patch scaled to the box, as a one-patch mesh.
  BezierMesh mesh() const;
};

// The circular-arc patch of the Arc and Shell styles, for bend b in −1…1 in a frame of width 1 and
// height k (the box's aspect): the box bends into a fan whose sides are radii, upwards for b > 0.
std::array<Point, 16> arc_grid(double b, double k) noexcept;

}  // namespace ostrel::geom
