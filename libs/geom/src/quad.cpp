/*
 * Computes the row-major 3 × 3 projective matrix that carries a rectangle onto a quad whose
 * corners follow the order (x0, y0), (x1, y0), (x1, y1), (x0, y1).
 */
#include "ostrel/geom/quad.hpp"

#include <cmath>

namespace ostrel::geom {

std::optional<std::array<double, 9>> rect_to_quad(double x0, double y0, double x1, double y1,
                                                  const std::array<double, 8>& q) {
  const double w = x1 - x0, h = y1 - y0;
  // The negated tests reject NaN along with empty and inverted rectangles.
  if (!(w > 0) || !(h > 0)) return std::nullopt;
  // The unit square onto the quad (Heckbert's construction), then the rectangle onto the square.
  const double dx1 = q[2] - q[4], dx2 = q[6] - q[4], dx3 = q[0] - q[2] + q[4] - q[6];
  const double dy1 = q[3] - q[5], dy2 = q[7] - q[5], dy3 = q[1] - q[3] + q[5] - q[7];
  double g = 0, k = 0;
  // Both sums vanish for a parallelogram, where g and k stay 0 and the map is affine.
  if (std::abs(dx3) > 1e-12 || std::abs(dy3) > 1e-12) {
    const double den = dx1 * dy2 - dx2 * dy1;
    // The edges meeting at the third corner are parallel, so no solution exists.
    if (!(std::abs(den) >= 1e-12)) return std::nullopt;
    g = (dx3 * dy2 - dx2 * dy3) / den;
    k = (dx1 * dy3 - dx3 * dy1) / den;
  }
  const double a = q[2] - q[0] + g * q[2], b = q[6] - q[0] + k * q[6], c = q[0];
  const double d = q[3] - q[1] + g * q[3], e = q[7] - q[1] + k * q[7], f = q[1];
  const double u = 1 / w, v = 1 / h, tu = -x0 / w, tv = -y0 / h;
  return std::array<double, 9>{a * u, b * v, a * tu + b * tv + c, d * u, e * v, d * tu + e * tv + f,
                               g * u, k * v, g * tu + k * tv + 1};
}

}  // namespace ostrel::geom
