/*
 * Builds closed outlines for rectangles, ellipses, rounded rectangles, polygons, stars and thick
 * lines. Each builder computes its knots from plain numbers and passes them to closed_path, which
 * wraps them in a single closed subpath. live_path picks the builder that matches the kind of
 * shape it is given. The builders share no state, so they can be called in any order.
 */
#include "ostrel/vector/shapes.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <variant>
#include <vector>

namespace ostrel::vector::shapes {
namespace {

using doc::vector::Knot;
using doc::vector::Subpath;
using geom::Point;

// Handle length of a quarter circle as a fraction of its radius: 4·(√2 − 1)/3.
constexpr double K = 0.5522847498307935;
// Anchors that differ by less than this on both axes count as one point.
constexpr double kMergeDistance = 1e-12;

Path closed_path(std::vector<Knot> knots) {
  Path p;
  p.subpaths.push_back(Subpath{true, std::move(knots), doc::vector::PathOp::Combine});
  return p;
}

// The caller puts one handle on the anchor itself, which keeps the adjoining side straight, and
// the other along the arc.
Knot arc_end(Point anchor, Point in, Point out) {
  return {anchor, in, out, false};
}

// Because the test is negated, a NaN difference counts as the same anchor.
bool same_anchor(const Point& a, const Point& b) {
  return !(std::fabs(a.x - b.x) >= kMergeDistance || std::fabs(a.y - b.y) >= kMergeDistance);
}

}  // namespace

// Sizes are taken as given: a single negative one reverses the direction in which the outline
// runs.
Path rect(double x, double y, double width, double height) {
  return closed_path({Knot::corner({x, y}), Knot::corner({x + width, y}),
                      Knot::corner({x + width, y + height}), Knot::corner({x, y + height})});
}

// Four knots starting at the top, each with handles along the tangent. A width of 200 gives rx =
// 100 and horizontal handles of about 55.2.
Path ellipse(double x, double y, double width, double height) {
  const double rx = width * 0.5, ry = height * 0.5;
  const double cx = x + rx, cy = y + ry;
  const double kx = K * rx, ky = K * ry;
  return closed_path({
      {{cx, cy - ry}, {cx - kx, cy - ry}, {cx + kx, cy - ry}, true},
      {{cx + rx, cy}, {cx + rx, cy - ky}, {cx + rx, cy + ky}, true},
      {{cx, cy + ry}, {cx + kx, cy + ry}, {cx - kx, cy + ry}, true},
      {{cx - rx, cy}, {cx - rx, cy + ky}, {cx - rx, cy - ky}, true},
  });
}

Path rounded_rect(const std::array<double, 4>& rect_xywh, const std::array<double, 4>& radii) {
  auto [x, y, w, h] = rect_xywh;
  // x = 10 with w = -4 becomes x = 6 with w = 4. The corner arithmetic below relies on L <= R and
  // T <= B.
  if (w < 0) {
    x += w;
    w = std::fabs(w);
  }
  if (h < 0) {
    y += h;
    h = std::fabs(h);
  }
  const double L = x, T = y, R = x + w, B = y + h;

  // The order is top-left, top-right, bottom-right, bottom-left. Negative and NaN radii become 0,
  // a square corner.
  std::array<double, 4> r{};
  for (std::size_t i = 0; i < 4; ++i) r[i] = radii[i] > 0 ? radii[i] : 0.0;

  // One common factor keeps the corners' proportions when two radii overfill a side.
  double s = 1;
  // Lowers s to the tightest ratio of any side: radii 60 and 60 on a side of 100 give 100 / 120,
  // so both shrink to 50 and their arcs just meet. The division is reached only when sum exceeds a
  // length that is not negative, so sum is not 0.
  auto fit = [&s](double a, double b, double length) {
    const double sum = a + b;
    if (sum > length) s = std::min(s, length / sum);
  };
  fit(r[0], r[1], w);
  fit(r[1], r[2], h);
  fit(r[2], r[3], w);
  fit(r[3], r[0], h);
  for (double& v : r) v *= s;

  if (!std::ranges::any_of(r, [](double v) { return v > 0; })) return rect(L, T, w, h);

  const auto [r0, r1, r2, r3] = r;
  std::vector<Knot> built;
  built.reserve(8);
  if (r1 > 0) {
    built.push_back(arc_end({R - r1, T}, {R - r1, T}, {R - r1 + K * r1, T}));
    built.push_back(arc_end({R, T + r1}, {R, T + r1 - K * r1}, {R, T + r1}));
  } else {
    built.push_back(Knot::corner({R, T}));
  }
  if (r2 > 0) {
    built.push_back(arc_end({R, B - r2}, {R, B - r2}, {R, B - r2 + K * r2}));
    built.push_back(arc_end({R - r2, B}, {R - r2 + K * r2, B}, {R - r2, B}));
  } else {
    built.push_back(Knot::corner({R, B}));
  }
  if (r3 > 0) {
    built.push_back(arc_end({L + r3, B}, {L + r3, B}, {L + r3 - K * r3, B}));
    built.push_back(arc_end({L, B - r3}, {L, B - r3 + K * r3}, {L, B - r3}));
  } else {
    built.push_back(Knot::corner({L, B}));
  }
  if (r0 > 0) {
    built.push_back(arc_end({L, T + r0}, {L, T + r0}, {L, T + r0 - K * r0}));
    built.push_back(arc_end({L + r0, T}, {L + r0 - K * r0, T}, {L + r0, T}));
  } else {
    built.push_back(Knot::corner({L, T}));
  }
  // Start on the top edge, so the outline reads clockwise from its top-left.
  std::rotate(built.begin(), built.end() - 1, built.end());

  // Where the radii fill a whole side two arc ends meet: they become one knot with both handles.
  std::vector<Knot> knots;
  knots.reserve(built.size());
  for (const Knot& k : built) {
    if (!knots.empty() && same_anchor(k.anchor, knots.back().anchor)) {
      // The kept knot already has the handle of the arc that ends here; only the handle of the arc
      // that starts here is missing.
      knots.back().out_ctrl = k.out_ctrl;
    } else {
      knots.push_back(k);
    }
  }
  // The outline is a ring, so the last knot can also meet the first. With a square top-left corner
  // and a bottom-left radius as tall as the box, the last arc ends on the first corner, which
  // takes over its incoming handle.
  if (knots.size() >= 2) {
    const Point a = knots.back().anchor, b = knots.front().anchor;
    if (std::fabs(a.x - b.x) < kMergeDistance && std::fabs(a.y - b.y) < kMergeDistance) {
      knots.front().in_ctrl = knots.back().in_ctrl;
      knots.pop_back();
    }
  }
  return closed_path(std::move(knots));
}

// Places knots on the ellipse that fits the rectangle, starting at the top because of the -pi / 2.
// For a star, odd knots are pulled towards the centre: 5 sides with ratio 0.5 give 10 knots that
// alternate between full and half radius. A ratio outside the open range 0 to 1 gives a plain
// polygon.
Path polygon(std::uint32_t sides, const std::array<double, 4>& rect_xywh, double star_ratio) {
  const std::uint32_t n = std::clamp<std::uint32_t>(sides, 3, 100);
  const bool star = star_ratio > 0 && star_ratio < 1;
  const std::uint32_t m = star ? 2 * n : n;
  const auto [x, y, w, h] = rect_xywh;
  const double rx = w * 0.5, ry = h * 0.5;
  const double cx = x + rx, cy = y + ry;
  std::vector<Knot> knots;
  knots.reserve(m);
  for (std::uint32_t i = 0; i < m; ++i) {
    const double theta = (static_cast<double>(i) * (2 * std::numbers::pi)) / m - std::numbers::pi / 2;
    const double f = star && i % 2 == 1 ? star_ratio : 1.0;
    knots.push_back(Knot::corner({cx + (rx * f) * std::cos(theta), cy + (ry * f) * std::sin(theta)}));
  }
  return closed_path(std::move(knots));
}

// The outline is the segment pushed half the weight to either side. From (0, 0) to (10, 0) with
// weight 4 the normal is (0, 2), so the corners are (0, 2), (10, 2), (10, -2) and (0, -2).
Path line(const std::array<double, 2>& from, const std::array<double, 2>& to, double weight) {
  const auto [x0, y0] = from;
  const auto [x1, y1] = to;
  const double dx = x1 - x0, dy = y1 - y0;
  const double len = std::hypot(dx, dy);
  const double half = weight > 0 ? weight * 0.5 : 0.0;
  // A line without length has no direction to divide by, so it keeps this vertical normal and
  // encloses no area.
  double nx = 0, ny = half;
  if (len > 0) {
    nx = half * (-dy / len);
    ny = half * (dx / len);
  }
  return closed_path({Knot::corner({x0 + nx, y0 + ny}), Knot::corner({x1 + nx, y1 + ny}),
                      Knot::corner({x1 - nx, y1 - ny}), Knot::corner({x0 - nx, y0 - ny})});
}

// std::visit needs an overload for each alternative, so a new kind of shape does not compile until
// Visit handles it.
Path live_path(const doc::vector::LiveShape& shape) {
  struct Visit {
    Path operator()(const doc::vector::LiveRect& s) const { return rounded_rect(s.rect, s.radii); }
    Path operator()(const doc::vector::LiveEllipse& s) const {
      return ellipse(s.rect[0], s.rect[1], s.rect[2], s.rect[3]);
    }
    Path operator()(const doc::vector::LivePolygon& s) const {
      return polygon(s.sides, s.rect, s.star_ratio);
    }
    Path operator()(const doc::vector::LiveLine& s) const { return line(s.from, s.to, s.weight); }
  };
  return std::visit(Visit{}, shape);
}

}  // namespace ostrel::vector::shapes
