#pragma once
// The straight-segment test and the piece count of a curve, shared by flattening and the shape limits
// so that the limits estimate exactly the work the flattener will do.

#include <cmath>
#include <cstdint>

#include "ostrel/doc/vector/path.hpp"

namespace ostrel::vector::detail {

using doc::vector::Segment;
using geom::Point;

inline double length(double x, double y) {
  return std::sqrt(x * x + y * y);
}

// True when the segment is a line: both control points within 1e-9 of the chord's line and projecting
// inside it (or, for a chord shorter than 1e-12, within 1e-9 of the start in each coordinate). A segment
// with a non-finite coordinate is never straight.
inline bool is_straight(const Segment& s) {
  const Point& p0 = s[0];
  const Point& p3 = s[3];
  const double dx = p3.x - p0.x;
  const double dy = p3.y - p0.y;
  const double len2 = dx * dx + dy * dy;
  if (len2 < 1e-24) {
    for (int i = 1; i <= 2; ++i) {
      if (!(std::fabs(s[i].x - p0.x) <= 1e-9 && std::fabs(s[i].y - p0.y) <= 1e-9)) return false;
    }
    return true;
  }
  const double len = std::sqrt(len2);
  for (int i = 1; i <= 2; ++i) {
    const double cx = s[i].x - p0.x;
    const double cy = s[i].y - p0.y;
    const double dist = std::fabs(dx * cy - dy * cx) / len;
    if (!(dist <= 1e-9)) return false;
    const double t = (cx * dx + cy * dy) / len2;
    if (!(t >= -1e-9 && t <= 1 + 1e-9)) return false;
  }
  return true;
}

// Length of the control polygon.
inline double control_length(const Segment& s) {
  return length(s[1].x - s[0].x, s[1].y - s[0].y) + length(s[2].x - s[1].x, s[2].y - s[1].y) +
         length(s[3].x - s[2].x, s[3].y - s[2].y);
}

// Line pieces that keep the curve within `tol` of its polyline: from the larger second difference of
// the control points, against a tolerance tightened for short curves and floored at 0.0001.
inline std::uint32_t piece_count(const Segment& s, double tol) {
  const double m = std::fmax(length(s[0].x - 2 * s[1].x + s[2].x, s[0].y - 2 * s[1].y + s[2].y),
                             length(s[1].x - 2 * s[2].x + s[3].x, s[1].y - 2 * s[2].y + s[3].y));
  const double eff = std::fmax(std::fmin(tol, 0.001 * control_length(s)), 0.0001);
  const double n = std::ceil(std::sqrt(0.75 * m / eff));
  if (!std::isfinite(n)) return 1;
  if (n < 1) return 1;
  if (n > 65536) return 65536;
  return static_cast<std::uint32_t>(n);
}

// Visits the segments of a subpath in drawing order without building the segment array.
template <class F>
void for_each_segment(const doc::vector::Subpath& sp, F&& f) {
  const std::size_t n = sp.knots.size();
  if (n <= 1) return;
  const std::size_t count = sp.closed ? n : n - 1;
  for (std::size_t i = 0; i < count; ++i) {
    const auto& a = sp.knots[i];
    const auto& b = sp.knots[i + 1 == n ? 0 : i + 1];
    f(Segment{a.anchor, a.out_ctrl, b.in_ctrl, b.anchor});
  }
}

}  // namespace ostrel::vector::detail
