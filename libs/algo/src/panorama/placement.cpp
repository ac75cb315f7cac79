/*
 * Maps points between a source image and the panorama canvas, and sizes that canvas. The forward
 * path centres a point, applies radial distortion, bends it onto the plane, cylinder or sphere,
 * then applies the homography; the inverse undoes these steps in the opposite order and gives
 * nothing where no source point can be found. Image outlines sent through the forward path become
 * boxes, which are merged into one canvas of whole pixels.
 */
#include "ostrel/algo/panorama/placement.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ostrel::algo::panorama {
namespace {

// The position of a name is its Layout value, as both functions below cast between the two; the
// order must follow the enumerators.
constexpr std::array<std::string_view, 6> LAYOUT_NAMES{"auto",    "perspective", "cylindrical",
                                                       "spherical", "collage",   "reposition"};

}  // namespace

std::optional<Layout> parse_layout(std::string_view word) noexcept {
  for (std::size_t i = 0; i < LAYOUT_NAMES.size(); ++i) {
    if (LAYOUT_NAMES[i] == word) return static_cast<Layout>(i);
  }
  return std::nullopt;
}

std::string_view layout_name(Layout layout) noexcept { return LAYOUT_NAMES[static_cast<std::size_t>(layout)]; }

geom::Point Placement::project(geom::Point p) const noexcept {
  double a = p.x - cx, b = p.y - cy;
  if (k != 0) {
    const double factor = k * (a * a + b * b) / (focal * focal) + 1;
    a *= factor;
    b *= factor;
  }
  const double f = focal;
  switch (projection) {
    case Projection::Planar: break;
    case Projection::Cylindrical: {
      const double theta = std::atan2(a, f);
      // b comes first because it needs the flat a. With f = 1000, the point (1000, 500) becomes b
      // = 500000 / 1414.2 = 353.6 and a = 1000 · π/4 = 785.4.
      b = f * b / std::hypot(a, f);
      a = f * theta;
      break;
    }
    case Projection::Spherical: {
      const double theta = std::atan2(a, f);
      b = f * std::atan2(b, std::hypot(a, f));
      a = f * theta;
      break;
    }
  }
  return {a, b};
}

geom::Point Placement::forward(geom::Point p) const noexcept {
  const geom::Point q = project(p);
  const auto& m = h.h;
  const double w = m[6] * q.x + m[7] * q.y + m[8];
  return {(m[0] * q.x + m[1] * q.y + m[2]) / w, (m[3] * q.x + m[4] * q.y + m[5]) / w};
}

Placement::Inverse Placement::inverse_map() const noexcept {
  const auto& m = h.h;
  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) + m[1] * (m[5] * m[6] - m[3] * m[8]) +
                     m[2] * (m[3] * m[7] - m[4] * m[6]);
  // The result points back to this placement, which must outlive it and stay where it is. Building
  // it once saves recomputing the cofactors for every point.
  return {this,
          {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
           m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
           m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]},
          det};
}

std::optional<geom::Point> Placement::Inverse::operator()(geom::Point p) const noexcept {
  if (!(std::fabs(det) >= 1e-12)) return std::nullopt;
  const auto& a = adjugate;
  const double u = p.x, v = p.y;
  // Dividing by exactly 1 changes nothing, and a shift's determinant and depth are exactly 1.
  const auto over = [](double value, double by) { return by == 1 ? value : value / by; };
  const double px = over(a[0] * u + a[1] * v + a[2], det);
  const double qy = over(a[3] * u + a[4] * v + a[5], det);
  const double w = over(a[6] * u + a[7] * v + a[8], det);
  // After division by the determinant this is the reciprocal of the depth in forward(), so a value
  // that is not positive marks a point behind the view, which would otherwise land mirrored.
  if (!(w > 1e-12)) return std::nullopt;
  return placement->unproject({over(px, w), over(qy, w)});
}

std::optional<geom::Point> Placement::inverse(geom::Point p) const noexcept {
  return inverse_map()(p);
}

std::optional<geom::Point> Placement::unproject(geom::Point q) const noexcept {
  double p = q.x, r = q.y;
  const double f = focal;
  switch (projection) {
    case Projection::Planar: break;
    case Projection::Cylindrical: {
      const double theta = p / f;
      // The tangent runs to infinity at π/2, about 1.571, so angles are cut off just short of it;
      // NaN fails the test as well.
      if (!(std::fabs(theta) < 1.55)) return std::nullopt;
      p = f * std::tan(theta);
      r = r / std::cos(theta);
      break;
    }
    case Projection::Spherical: {
      const double theta = p / f, phi = r / f;
      if (!(std::fabs(theta) < 1.55) || !(std::fabs(phi) < 1.55)) return std::nullopt;
      p = f * std::tan(theta);
      r = f * std::tan(phi) / std::cos(theta);
      break;
    }
  }
  if (k != 0) {
    const double rd = std::hypot(p, r);
    // At the centre there is nothing to undo, and the scaling below would divide by zero.
    if (rd > 1e-9) {
      double radius = rd;
      // Newton's method finds the radius whose distorted value is rd, starting from rd itself.
      // With k = -0.1, f = 1000 and rd = 900 it goes to 996.3, then about 1000, where 1000 · (1 -
      // 0.1) = 900.
      for (int step = 0; step < 8; ++step) {
        const double d = 1 + 3 * k * radius * radius / (f * f);
        // A slope near zero means the distortion curve turns over here, and a step would shoot
        // off.
        if (std::fabs(d) < 1e-9) break;
        radius -= (radius * (1 + k * radius * radius / (f * f)) - rd) / d;
      }
      if (!std::isfinite(radius) || !(radius > 0)) return std::nullopt;
      p *= radius / rd;
      r *= radius / rd;
    }
  }
  return geom::Point{p + cx, r + cy};
}

// Bent edges can reach furthest between the corners, so 33 points are tried along each side. If no
// point is finite the box stays inverted, which canvas_of() skips.
std::array<double, 4> Placement::bounds(double width, double height) const noexcept {
  constexpr double BIG = std::numeric_limits<double>::max();
  std::array<double, 4> box{BIG, BIG, -BIG, -BIG};
  for (int i = 0; i <= 32; ++i) {
    const double t = i / 32.0;
    const geom::Point edge[4] = {{width * t, 0}, {width * t, height}, {0, height * t}, {width, height * t}};
    for (const geom::Point& e : edge) {
      const geom::Point q = forward(e);
      if (!std::isfinite(q.x) || !std::isfinite(q.y)) continue;
      box[0] = std::min(box[0], q.x);
      box[1] = std::min(box[1], q.y);
      box[2] = std::max(box[2], q.x);
      box[3] = std::max(box[3], q.y);
    }
  }
  return box;
}

// Makes forward(s·p) equal s·forward(p). Lengths grow with s, the perspective terms are per pixel
// and shrink, and k stays because it acts on the radius over the focal length. With s = 2 a shift
// of 100 becomes 200 and a term of 0.001 becomes 0.0005.
Placement Placement::scaled(double s) const noexcept {
  Placement out = *this;
  out.focal *= s;
  out.cx *= s;
  out.cy *= s;
  out.h.h[2] *= s;
  out.h.h[5] *= s;
  out.h.h[6] /= s;
  out.h.h[7] /= s;
  return out;
}

PanoramaCanvas canvas_of(std::span<const std::array<double, 4>> boxes) noexcept {
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const auto& b : boxes) {
    if (!(b[0] <= b[2] && b[1] <= b[3])) continue;
    x0 = std::min(x0, b[0]);
    y0 = std::min(y0, b[1]);
    x1 = std::max(x1, b[2]);
    y1 = std::max(y1, b[3]);
  }
  // Pixel c is kept when its centre c + 0.5 lies within [min, max]; the warp gives such a pixel at
  // least half coverage, while one left outside would have less than half, mostly nothing.
  const double left = std::ceil(x0 - 0.5), top = std::ceil(y0 - 0.5);
  // A span from 10.3 to 20.6 keeps pixels 10 to 20: left is ceil(9.8) = 10, right is floor(21.1) =
  // 21, the width 11. The lower limit keeps a sliver at least one pixel wide.
  const double right = std::max(std::floor(x1 + 0.5), left + 1),
               bottom = std::max(std::floor(y1 + 0.5), top + 1);
  // The last two values move the canvas corner to the origin. Without a single valid box the sizes
  // come out as NaN, which fails the size check in sound().
  return {right - left, bottom - top, -left, -top};
}

}  // namespace ostrel::algo::panorama
