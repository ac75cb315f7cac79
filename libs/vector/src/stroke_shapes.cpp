/*
 * Builds the polygons that cap line ends, approximating round ones to a tolerance. Each cap shape
 * passes through one gate that drops near-zero areas and gives the rest the same winding before
 * appending them to the caller's list.
 */
#include <algorithm>
#include <cmath>

#include "ostrel/vector/stroke.hpp"
#include "stroke_geometry.hpp"

namespace ostrel::vector::stroke {

using detail::kPi;

// The sign of the shoelace sum gives the winding; a negative one is reversed.
void emit(std::vector<Polygon>& out, Polygon polygon) {
  const std::size_t n = polygon.size();
  double twice = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const geom::Point& a = polygon[i];
    const geom::Point& b = polygon[i + 1 == n ? 0 : i + 1];
    twice += a.x * b.y - b.x * a.y;
  }
  if (std::fabs(twice / 2) < 1e-12) return;
  if (twice < 0) std::reverse(polygon.begin(), polygon.end());
  out.push_back(std::move(polygon));
}

Polygon circle(RoundBudget budget, double cx, double cy, double r, double tolerance) {
  std::uint64_t n = detail::circle_count(detail::angle_step(r, tolerance));
  if (budget) n = std::min(n, *budget);
  // The floor comes after the budget, so a budget of 3 still yields 4 vertices.
  n = std::max<std::uint64_t>(n, 4);
  // With n = 4, s is π/2 and vr about 1.253r, so the area 2·vr² comes to πr².
  const double s = 2 * kPi / static_cast<double>(n);
  // Pushing the vertices out gives the polygon exactly the circle's area.
  const double vr = s < 1e-9 ? r : r * std::sqrt(s / std::sin(s));
  Polygon poly;
  poly.reserve(n);
  for (std::uint64_t k = 0; k < n; ++k) {
    const double a = 2 * kPi * static_cast<double>(k) / static_cast<double>(n);
    poly.push_back({cx + vr * std::cos(a), cy + vr * std::sin(a)});
  }
  return poly;
}

void cap_piece(LineCap cap, RoundBudget budget, std::vector<Polygon>& out, double x, double y, double dx,
               double dy, double half_width, double tolerance) {
  const double h = half_width;
  switch (cap) {
    case LineCap::Butt:
      return;
    case LineCap::Round:
      emit(out, circle(budget, x, y, h, tolerance));
      return;
    case LineCap::Square: {
      // The cap reaches h past the end only if (dx, dy) has unit length: from the origin,
      // direction (1, 0) and h = 2 give corners (0, -2), (2, -2), (2, 2) and (0, 2).
      const double mx = dy, my = -dx;
      emit(out, {{x + h * mx, y + h * my},
                 {x + h * mx + h * dx, y + h * my + h * dy},
                 {x - h * mx + h * dx, y - h * my + h * dy},
                 {x - h * mx, y - h * my}});
      return;
    }
  }
}

}  // namespace ostrel::vector::stroke
