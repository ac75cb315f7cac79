/*
 * Builds, combines and applies 3 × 3 projective maps, stored row by row in h, and checks the quads
 * they come from. In quad_to_rect, convex_quad vets the corners, rect_to_quad solves the map from
 * the rectangle to them, and inverse turns it round. Corners run in the same order in rect_to_quad
 * and warp_corners: (x0, y0), (x1, y0), (x1, y1), (x0, y1). A map that cannot be built or inverted
 * comes back as an empty optional.
 */
#include <cmath>

#include "ostrel/algo/transform.hpp"

namespace ostrel::algo::transform {

Interp parse_interp(std::string_view word) noexcept {
  if (word == "nearest" || word == "nearestNeighbor") return Interp::Nearest;
  if (word == "bilinear") return Interp::Bilinear;
  // An unknown word is no error: it falls through to Bicubic.
  return Interp::Bicubic;
}

Homography Homography::from_affine(const geom::Affine& a) noexcept {
  const auto& m = a.m;
  // The affine's numbers lie column by column, so x' = m[0]·x + m[2]·y + m[4]; the last row 0, 0,
  // 1 keeps w at 1.
  return {{m[0], m[2], m[4], m[1], m[3], m[5], 0, 0, 1}};
}

std::optional<Homography> Homography::rect_to_quad(double x0, double y0, double x1, double y1,
                                                   const Quad& q) noexcept {
  const double u = x1 - x0, v = y1 - y0;
  // A NaN side passes both tests on purpose: the caller's finiteness check catches it.
  if (u <= 0 || v <= 0) return std::nullopt;
  // Both are zero for a parallelogram, whose map needs no perspective, so r and t stay 0: x
  // corners 0, 4, 5, 1 give 0 − 4 + 5 − 1 = 0.
  const double sx = q[0].x - q[1].x + q[2].x - q[3].x, sy = q[0].y - q[1].y + q[2].y - q[3].y;
  double r = 0, t = 0;
  if (!(std::abs(sx) < 1e-12 && std::abs(sy) < 1e-12)) {
    const double d1x = q[1].x - q[2].x, d1y = q[1].y - q[2].y;
    const double d2x = q[3].x - q[2].x, d2y = q[3].y - q[2].y;
    const double den = d1x * d2y - d2x * d1y;
    if (std::abs(den) < 1e-12) return std::nullopt;
    r = (sx * d2y - d2x * sy) / den;
    t = (d1x * sy - sx * d1y) / den;
  }
  const double a = q[1].x - q[0].x + r * q[1].x, b = q[3].x - q[0].x + t * q[3].x;
  const double d = q[1].y - q[0].y + r * q[1].y, e = q[3].y - q[0].y + t * q[3].y;
  // The terms so far map a unit square; dividing by u and v and folding in x0 and y0 makes the map
  // take the rectangle's own coordinates.
  return Homography{{a / u, b / v, q[0].x - a * x0 / u - b * y0 / v,  //
                     d / u, e / v, q[0].y - d * x0 / u - e * y0 / v,  //
                     r / u, t / v, 1 - r * x0 / u - t * y0 / v}};
}

// The product applies o first and this map second.
Homography Homography::mul(const Homography& o) const noexcept {
  Homography p;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += h[r * 3 + k] * o.h[k * 3 + c];
      p.h[r * 3 + c] = s;
    }
  }
  return p;
}

double Homography::det() const noexcept {
  return h[0] * (h[4] * h[8] - h[5] * h[7]) - h[1] * (h[3] * h[8] - h[5] * h[6]) + h[2] * (h[3] * h[7] - h[4] * h[6]);
}

std::optional<Homography> Homography::inverse() const noexcept {
  const double d = det();
  // The negated test refuses a NaN determinant as well as a tiny one.
  if (!(std::abs(d) >= 1e-12)) return std::nullopt;
  return Homography{{(h[4] * h[8] - h[5] * h[7]) / d, (h[2] * h[7] - h[1] * h[8]) / d, (h[1] * h[5] - h[2] * h[4]) / d,
                     (h[5] * h[6] - h[3] * h[8]) / d, (h[0] * h[8] - h[2] * h[6]) / d, (h[2] * h[3] - h[0] * h[5]) / d,
                     (h[3] * h[7] - h[4] * h[6]) / d, (h[1] * h[6] - h[0] * h[7]) / d, (h[0] * h[4] - h[1] * h[3]) / d}};
}

// w is not tested here: a point where it is 0 comes out infinite or NaN, so a caller that needs
// finite points must check the result.
geom::Point Homography::apply(geom::Point p) const noexcept {
  const double w = h[6] * p.x + h[7] * p.y + h[8];
  return {(h[0] * p.x + h[1] * p.y + h[2]) / w, (h[3] * p.x + h[4] * p.y + h[5]) / w};
}

bool convex_quad(const Quad& q) noexcept {
  for (const geom::Point& p : q) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  }
  geom::Point e[4];
  for (int i = 0; i < 4; ++i) e[i] = {q[(i + 1) % 4].x - q[i].x, q[(i + 1) % 4].y - q[i].y};
  for (int i = 0; i < 4; ++i) {
    const geom::Point a = e[i], b = e[(i + 1) % 4];
    const double c = a.x * b.y - a.y * b.x;
    // The cross product is both lengths times the sine of the turn, so every corner must turn the
    // same way, by a sine above 0.001. A repeated corner gives 0 > 0 and fails.
    if (std::isnan(c) || !(c > 0.001 * std::hypot(a.x, a.y) * std::hypot(b.x, b.y))) return false;
  }
  double twice = 0;
  for (int i = 0; i < 4; ++i) twice += q[i].x * q[(i + 1) % 4].y - q[(i + 1) % 4].x * q[i].y;
  // The sum is twice the signed area, so the quad must cover at least one square pixel.
  return std::isfinite(twice) && twice >= 2;
}

std::optional<Homography> quad_to_rect(const Quad& quad, double width, double height) noexcept {
  if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height) || !convex_quad(quad))
    return std::nullopt;
  const auto s = Homography::rect_to_quad(0, 0, width, height, quad);
  if (!s) return std::nullopt;
  return s->inverse();
}

std::pair<double, double> quad_size(const Quad& q) noexcept {
  const auto len = [](geom::Point a, geom::Point b) { return std::hypot(b.x - a.x, b.y - a.y); };
  return {(len(q[0], q[1]) + len(q[3], q[2])) / 2, (len(q[0], q[3]) + len(q[1], q[2])) / 2};
}

std::optional<Quad> warp_corners(const geom::Rect& r, const Homography& map) noexcept {
  if (r.x0 >= r.x1 || r.y0 >= r.y1 || !(std::abs(map.det()) >= 1e-12)) return std::nullopt;
  const double x0 = r.x0, y0 = r.y0, x1 = r.x1, y1 = r.y1;
  return Quad{map.apply({x0, y0}), map.apply({x1, y0}), map.apply({x1, y1}), map.apply({x0, y1})};
}

}  // namespace ostrel::algo::transform
