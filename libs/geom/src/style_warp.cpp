/*
 * Turns a named style, a bend and two distortions into one bicubic patch of sixteen control points
 * over the unit square. The style first shapes an undistorted grid, then the secondary and primary
 * distortions act on the result, and a vertical layout is transposed at the end. The finished grid
 * is kept together with the box's origin and size, from which apply maps single points and mesh
 * produces control points in the box's coordinates. Arc-based styles need the box's
 * height-to-width ratio k to stay circular in a box that is not square.
 */
#include "ostrel/geom/style_warp.hpp"

#include <cmath>
#include <numbers>

#include "mesh_grid.hpp"

namespace ostrel::geom {
namespace {

using Grid = std::array<Point, 16>;

// Row-major access with r running down and c running right; this overload writes in place, the
// next returns a copy from a constant grid.
Point& at(Grid& g, int r, int c) {
  return g[static_cast<std::size_t>(4 * r + c)];
}
Point at(const Grid& g, int r, int c) {
  return g[static_cast<std::size_t>(4 * r + c)];
}

constexpr double THIRD = 1.0 / 3.0;
constexpr double TWO_THIRDS = 2.0 / 3.0;

// Control points spaced at exact thirds make the cubic patch linear, so a style that moves nothing
// maps each point to itself.
Grid identity_grid() {
  Grid g;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) at(g, r, c) = {c / 3.0, r / 3.0};
  }
  return g;
}

// A percentage as a unit amount: non-finite counts as 0, the rest is clamped to ±1.
double unit_amount(double percent) {
  if (!std::isfinite(percent)) return 0;
  const double t = percent / 100;
  return t < -1 ? -1 : (t > 1 ? 1 : t);
}

// The handle geometry of a circular arc spanning the unit chord, for the bend b ≠ 0.
struct Arc {
  double cx;     // horizontal handle offset
  double e;      // the handle's rise in unit height
  double sigma;  // +1 bending up, −1 down
};
// The chord has length 1, so the radius is 0.5 / sin(half), and the usual 4/3 · tan(theta / 4)
// factor gives the handle length. For b = 0.5 and k = 1 the handle factor is 0.552 and both cx and
// e are about 0.276. Callers must exclude b near 0, where the sine vanishes and the division
// breaks down.
Arc arc_of(double b, double k) {
  const double theta = std::fabs(b) * std::numbers::pi;
  const double half = theta / 2;
  const double handle = 4.0 / 3.0 * std::tan(theta / 4);
  const double len = handle * 0.5 / std::sin(half);
  return {std::cos(half) * len, std::sin(half) * len / k, b > 0 ? 1.0 : -1.0};
}

// Every row r takes T + (B − T)·r/3.
void interpolate_rows(Grid& g, const std::array<Point, 4>& top, const std::array<Point, 4>& bottom) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      const Point t = top[static_cast<std::size_t>(c)], b = bottom[static_cast<std::size_t>(c)];
      at(g, r, c) = {t.x + (b.x - t.x) * r / 3, t.y + (b.y - t.y) * r / 3};
    }
  }
}

bool near_zero(double b) {
  return -1e-9 < b && b < 1e-9;
}

// Takes b within ±1 and a positive k. Each style starts from the undistorted grid and overwrites
// or shifts the points it needs, so a bend of 0 leaves the grid undistorted.
Grid style_grid(WarpStyle style, double b, double k) {
  Grid g = identity_grid();
  switch (style) {
    case WarpStyle::None:
    case WarpStyle::Custom:
      break;
    case WarpStyle::Arc:
      g = arc_grid(b, k);
      break;
    case WarpStyle::ArcLower: {
      if (near_zero(b)) break;
      const Arc a = arc_of(b, k);
      // The straight top row is copied into its own array before interpolate_rows overwrites the
      // grid. Only the bottom edge curves, and the rows between share the bend in proportion.
      interpolate_rows(g, {at(g, 0, 0), at(g, 0, 1), at(g, 0, 2), at(g, 0, 3)},
                       {Point{0, 1}, {a.cx, 1 + a.sigma * a.e}, {1 - a.cx, 1 + a.sigma * a.e}, {1, 1}});
      break;
    }
    case WarpStyle::ArcUpper: {
      if (near_zero(b)) break;
      const Arc a = arc_of(b, k);
      interpolate_rows(g, {Point{0, 0}, {a.cx, -a.sigma * a.e}, {1 - a.cx, -a.sigma * a.e}, {1, 0}},
                       {at(g, 3, 0), at(g, 3, 1), at(g, 3, 2), at(g, 3, 3)});
      break;
    }
    // All four rows get the same offset, so the height stays constant across the width while the
    // side edges stay straight.
    case WarpStyle::Arch: {
      if (near_zero(b)) break;
      const Arc a = arc_of(b, k);
      for (int r = 0; r < 4; ++r) {
        at(g, r, 1) = {a.cx, r / 3.0 - a.sigma * a.e};
        at(g, r, 2) = {1 - a.cx, r / 3.0 - a.sigma * a.e};
      }
      break;
    }
    // Top and bottom bow in opposite directions: outward for a positive bend, inward for a
    // negative one.
    case WarpStyle::Bulge: {
      if (near_zero(b)) break;
      const Arc a = arc_of(b, k);
      interpolate_rows(g, {Point{0, 0}, {a.cx, -a.sigma * a.e}, {1 - a.cx, -a.sigma * a.e}, {1, 0}},
                       {Point{0, 1}, {a.cx, 1 + a.sigma * a.e}, {1 - a.cx, 1 + a.sigma * a.e}, {1, 1}});
      break;
    }
    // Borrows the bottom row and the lower handles of both side edges from an arc bent the
    // opposite way; the top row and the inner points stay put. For b > 0 that arc's top corners
    // coincide with the box's, so the borrowed sides meet the straight top edge.
    case WarpStyle::ShellLower: {
      const Grid a = arc_grid(-b, k);
      for (int c = 0; c < 4; ++c) at(g, 3, c) = at(a, 3, c);
      at(g, 2, 0) = at(a, 2, 0);
      at(g, 2, 3) = at(a, 2, 3);
      break;
    }
    // The mirror case: the top row and the upper side handles come from the arc, and the bottom
    // row stays straight.
    case WarpStyle::ShellUpper: {
      const Grid a = arc_grid(b, k);
      for (int c = 0; c < 4; ++c) at(g, 0, c) = at(a, 0, c);
      at(g, 1, 0) = at(a, 1, 0);
      at(g, 1, 3) = at(a, 1, 3);
      break;
    }
    // The two inner columns move in opposite directions by the same amount in each row, giving an
    // S-curve of constant height.
    case WarpStyle::Flag:
      for (int r = 0; r < 4; ++r) {
        at(g, r, 1).y -= 2 * b;
        at(g, r, 2).y += 2 * b;
      }
      break;
    case WarpStyle::Wave:
      // Starting at row 1 and ending at row 2 leaves the outline fixed, so the wave shows inside
      // the box.
      for (int r = 1; r <= 2; ++r) {
        at(g, r, 1).y += 4 * b / 3;
        at(g, r, 2).y -= 4 * b / 3;
      }
      break;
    case WarpStyle::Fish: {
      // The offset runs linearly from -2b at the top to 2b at the bottom. With b = 0.5 the rows
      // get -1, -1/3, 1/3 and 1, which widens the left part and pinches the right.
      const double d[4] = {-2 * b, -2 * b / 3, 2 * b / 3, 2 * b};
      for (int r = 0; r < 4; ++r) {
        at(g, r, 1).y += d[r];
        at(g, r, 2).y -= d[r];
      }
      break;
    }
    // Each handle moves with its nearer end, so the rows leave both sides level while the left
    // edge shifts by 2b, one full height at b = 0.5.
    case WarpStyle::Rise:
      for (int r = 0; r < 4; ++r) {
        at(g, r, 0).y += 2 * b;
        at(g, r, 1).y += 2 * b;
      }
      break;
    case WarpStyle::Fisheye: {
      // Only the four inner points move, so the border stays. At b = 0.5, m is 1/3 and they land
      // on the corners of the box.
      const double m = 2 * b / 3;
      at(g, 1, 1) = {THIRD - m, THIRD - m};
      at(g, 1, 2) = {TWO_THIRDS + m, THIRD - m};
      at(g, 2, 1) = {THIRD - m, TWO_THIRDS + m};
      at(g, 2, 2) = {TWO_THIRDS + m, TWO_THIRDS + m};
      break;
    }
    case WarpStyle::Inflate:
    case WarpStyle::Squeeze: {
      // Both styles push the top and bottom outward for a positive bend and differ in the sides,
      // which Inflate pushes out and Squeeze pulls in. The inner points follow by a third of the
      // edge offset.
      const double o = b / 3, n = b / 9;
      const bool inflate = style == WarpStyle::Inflate;
      at(g, 0, 1).y = at(g, 0, 2).y = -o;
      at(g, 3, 1).y = at(g, 3, 2).y = 1 + o;
      at(g, 1, 0).x = at(g, 2, 0).x = inflate ? -o : o;
      at(g, 1, 3).x = at(g, 2, 3).x = inflate ? 1 + o : 1 - o;
      const double left = inflate ? THIRD - n : THIRD + n;
      const double right = inflate ? TWO_THIRDS + n : TWO_THIRDS - n;
      at(g, 1, 1) = {left, THIRD - n};
      at(g, 1, 2) = {right, THIRD - n};
      at(g, 2, 1) = {left, TWO_THIRDS + n};
      at(g, 2, 2) = {right, TWO_THIRDS + n};
      break;
    }
    case WarpStyle::Twist: {
      // One coordinate of each inner point changes while the border is fixed. At b = 1/3 each
      // inner point lands where its neighbour was, a quarter turn; the sign of b picks the
      // direction.
      const double a = std::fabs(b);
      if (b < 0) {
        at(g, 1, 1).y = THIRD + a;
        at(g, 1, 2).x = TWO_THIRDS - a;
        at(g, 2, 2).y = TWO_THIRDS - a;
        at(g, 2, 1).x = THIRD + a;
      } else {
        at(g, 1, 1).x = THIRD + a;
        at(g, 1, 2).y = THIRD + a;
        at(g, 2, 2).x = TWO_THIRDS - a;
        at(g, 2, 1).y = TWO_THIRDS - a;
      }
      break;
    }
  }
  return g;
}

// Spreads the top and bottom edges apart (s > 0 shrinks the top towards its midpoint and grows the
// bottom); the inner rows follow linearly.
void secondary_distortion(Grid& g, double s) {
  const Point mt{(at(g, 0, 0).x + at(g, 0, 3).x) * 0.5, (at(g, 0, 0).y + at(g, 0, 3).y) * 0.5};
  const Point mb{(at(g, 3, 0).x + at(g, 3, 3).x) * 0.5, (at(g, 3, 0).y + at(g, 3, 3).y) * 0.5};
  // Offsets for both edges are taken before any point moves, because the loop below rewrites rows
  // 0 and 3. With s = 0.5 a top edge from 0 to 1 shrinks to 0.25 to 0.75, and the bottom grows to
  // -0.25 to 1.25.
  Point dt[4], db[4];
  for (int c = 0; c < 4; ++c) {
    const Point t = at(g, 0, c), b = at(g, 3, c);
    dt[c] = {mt.x + (t.x - mt.x) * (1 - s) - t.x, mt.y + (t.y - mt.y) * (1 - s) - t.y};
    db[c] = {mb.x + (b.x - mb.x) * (1 + s) - b.x, mb.y + (b.y - mb.y) * (1 + s) - b.y};
  }
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      at(g, r, c).x += dt[c].x + (db[c].x - dt[c].x) * r / 3;
      at(g, r, c).y += dt[c].y + (db[c].y - dt[c].y) * r / 3;
    }
  }
}

// Scales each column about its middle: by 1 − p at the left edge up to 1 + p at the right.
void primary_distortion(Grid& g, double p) {
  for (int c = 0; c < 4; ++c) {
    // For p = 0.5 the four columns scale by 0.5, 0.833, 1.167 and 1.5.
    const double f = 1 + p * (2 * (c / 3.0) - 1);
    const Point m{(at(g, 0, c).x + at(g, 3, c).x) * 0.5, (at(g, 0, c).y + at(g, 3, c).y) * 0.5};
    for (int r = 0; r < 4; ++r) {
      Point& q = at(g, r, c);
      q = {m.x + (q.x - m.x) * f, m.y + (q.y - m.y) * f};
    }
  }
}

}  // namespace

// Lays the four rows on concentric arcs around one centre, measured in units of the box's width; k
// must be positive because heights are divided by it. The early return avoids an infinite radius.
std::array<Point, 16> arc_grid(double b, double k) noexcept {
  if (std::fabs(b) < 1e-9) return identity_grid();
  const double theta = std::fabs(b) * std::numbers::pi;
  const double half = theta / 2;
  const double radius = 0.5 / std::sin(half);
  const double handle = 4.0 / 3.0 * std::tan(theta / 4);
  const double cos_h = std::cos(half), sin_h = std::sin(half);
  // Bending up, the centre lies below the box and the bottom row is the inner arc through the
  // bottom corners; bending down mirrors it, the top row being the inner arc.
  const bool up = b > 0;
  const double cy = up ? k + radius * cos_h : -radius * cos_h;
  const double lift = up ? -1.0 : 1.0;
  Grid g;
  for (int r = 0; r < 4; ++r) {
    // The inner arc keeps the chord of length 1 and each further row adds a third of the height.
    // For b = 0.5 and k = 1 the radii run from 1.707 at the top to 0.707 at the bottom, so the top
    // ends at x = -0.707 and 1.707.
    const double rho = up ? radius + k * (1 - r / 3.0) : radius + k * r / 3.0;
    const double y = up ? (cy - rho * cos_h) / k : (cy + rho * cos_h) / k;
    const Point left{0.5 - rho * sin_h, y}, right{0.5 + rho * sin_h, y};
    const double hx = cos_h * handle * rho, hy = lift * (sin_h * handle * rho / k);
    at(g, r, 0) = left;
    at(g, r, 1) = {left.x + hx, left.y + hy};
    at(g, r, 2) = {right.x - hx, right.y + hy};
    at(g, r, 3) = right;
  }
  return g;
}

// Returns no value when there is nothing to apply: no preset style, an empty, inverted or NaN box,
// or three amounts that all reduce to 0. Warp takes that as its identity case.
std::optional<StyleWarp> StyleWarp::make(WarpStyle style, bool vertical, const WarpBounds& bounds,
                                         double bend, double h_distort, double v_distort) noexcept {
  if (style == WarpStyle::None || style == WarpStyle::Custom) return std::nullopt;
  const double hx = (bounds[2] - bounds[0]) * 0.5;
  const double hy = (bounds[3] - bounds[1]) * 0.5;
  if (!(hx > 0) || !(hy > 0)) return std::nullopt;
  const double b = unit_amount(bend), h = unit_amount(h_distort), v = unit_amount(v_distort);
  if (b == 0 && h == 0 && v == 0) return std::nullopt;

  // Laid out vertically, the construction runs in a transposed frame whose width is the box's
  // height, and the distortions swap roles so that they keep their visible meaning.
  const double k = vertical ? 1 / (hy / hx) : hy / hx;
  const double primary = vertical ? v : h;
  const double secondary = vertical ? h : v;
  Grid g = style_grid(style, b, k);
  if (secondary != 0) secondary_distortion(g, secondary);
  if (primary != 0) primary_distortion(g, primary);
  if (vertical) {
    // Reads from a copy, since the transposition would otherwise pick up points already
    // overwritten. Rows trade with columns and x with y, which returns the grid to the box's own
    // orientation.
    const Grid t = g;
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) at(g, r, c) = {at(t, c, r).y, at(t, c, r).x};
    }
  }
  StyleWarp w;
  w.points = g;
  w.origin = {bounds[0], bounds[1]};
  w.size = {hx + hx, hy + hy};
  return w;
}

// Coordinates are not clamped, so a point outside the box follows the polynomial's extension. The
// divisions rely on make having refused an empty box.
Point StyleWarp::apply(double x, double y) const noexcept {
  const double u = (x - origin.x) / size.x;
  const double v = (y - origin.y) / size.y;
  double bu[4], bv[4];
  detail::bernstein(u, bu);
  detail::bernstein(v, bv);
  Point q;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      const double w = bv[r] * bu[c];
      q.x += w * at(points, r, c).x;
      q.y += w * at(points, r, c).y;
    }
  }
  return {origin.x + size.x * q.x, origin.y + size.y * q.y};
}

// One patch needs just the end knots, and the scaled points describe the same surface that apply
// evaluates.
BezierMesh StyleWarp::mesh() const {
  BezierMesh m;
  m.us = {0, 1};
  m.vs = {0, 1};
  m.points.reserve(16);
  for (const Point& p : points) m.points.push_back({origin.x + size.x * p.x, origin.y + size.y * p.y});
  return m;
}

}  // namespace ostrel::geom
