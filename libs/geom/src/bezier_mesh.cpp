/*
 * Represents a surface as a grid of bicubic Bézier patches, and fits, evaluates, inverts, splits
 * and reorders it. Control points are stored row by row, and neighbouring patches share an edge,
 * so n patches along an axis need n + 1 knots and 3n + 1 points. Fitting samples a function patch
 * by patch and solves for the points; evaluation finds the patch holding a parameter pair and
 * blends its sixteen points, and the inverse search is built on evaluation. Evaluation, splitting
 * and transposing first check the array size against the knots, while is_valid also checks knot
 * order and finite values.
 */
#include "ostrel/geom/bezier_mesh.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "mesh_grid.hpp"
#include "ostrel/base/panic.hpp"

namespace ostrel::geom {
namespace {

// The inverse of the cubic Bernstein basis sampled at 0, 1/3, 2/3 and 1.
constexpr double kN[4][4] = {{1, 0, 0, 0},
                             {-5.0 / 6.0, 3, -3.0 / 2.0, 1.0 / 3.0},
                             {1.0 / 3.0, -3.0 / 2.0, 3, -5.0 / 6.0},
                             {0, 0, 0, 1}};

// Three knots bound two patches, which share one point and so need 7, not 8. The zero case keeps
// the unsigned subtraction from wrapping.
std::size_t control_count(std::size_t knots) {
  return knots == 0 ? 0 : 3 * knots - 2;
}

// Reading past the points of a mis-sized mesh would touch memory that is not the mesh's: refuse it
// as the caller's fault (the mesh should have passed is_valid).
void require_shape(const BezierMesh& m) {
  // Two knots per axis is the least find_span can take, since it subtracts 2 from the count. Knot
  // order and finite values are not checked here.
  const std::size_t nu = m.us.size(), nv = m.vs.size();
  if (nu >= 2 && nv >= 2 && m.points.size() == detail::control_points_for(nu, nv)) return;
  base::panic(fmt::format("Bezier mesh with {} × {} knots has {} control points", nu, nv, m.points.size()));
}

double clamp_unit(double t) {
  if (t < 0) return 0;
  if (t > 1) return 1;
  return t;  // NaN stays NaN
}

// The patch of a clamped unit coordinate and its local parameter. A coordinate on an interior knot
// belongs to the patch on its left.
struct Span {
  std::size_t index;
  double local;
};
// With knots 0, 0.5, 1 a t of 0.5 gives patch 0 with local 1, and 0.75 gives patch 1 with local
// 0.5. A NaN fails the comparison, stays in patch 0 and comes out as a NaN local.
Span find_span(const std::vector<double>& knots, double t) {
  const std::size_t last = knots.size() - 2;
  std::size_t j = 0;
  while (j < last && t > knots[j + 1]) ++j;
  const double d = knots[j + 1] - knots[j];
  return {j, d > 0 ? (t - knots[j]) / d : 0.0};
}

Point lerp(Point a, Point b, double t) {
  return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
}

}  // namespace

namespace detail {

std::size_t clamp_patches(std::size_t n) {
  return n < 1 ? 1 : (n > 64 ? 64 : n);
}

std::vector<double> even_knots(std::size_t n) {
  std::vector<double> k(n + 1);
  for (std::size_t i = 0; i < n; ++i) k[i] = static_cast<double>(i) / static_cast<double>(n);
  k[n] = 1.0;
  return k;
}

std::size_t control_points_for(std::size_t nu, std::size_t nv) {
  const std::size_t w = control_count(nu), h = control_count(nv);
  // Dividing first detects the overflow before the product can wrap to a small count that might
  // match a real array.
  if (w != 0 && h > std::numeric_limits<std::size_t>::max() / w)
    return std::numeric_limits<std::size_t>::max();
  return w * h;
}

BezierMesh fit_prefix(base::FunctionRef<Point(double u, double v)> f, std::vector<double> us,
                      std::vector<double> vs, std::size_t limit) {
  BezierMesh m;
  // The counts are read before the knot vectors are moved into the mesh.
  const std::size_t nu = us.size(), nv = vs.size();
  const std::size_t w = control_count(nu);
  const std::size_t total = control_points_for(nu, nv);
  if (limit > total) limit = total;
  m.points.assign(limit, Point{});
  m.us = std::move(us);
  m.vs = std::move(vs);
  // Without a whole patch there is nothing to sample, so the points stay at the origin.
  if (nu < 2 || nv < 2) return m;
  // Patches run row by row and a shared edge takes the value of the later patch, so skipping the
  // patches that start at or beyond the limit leaves the first `limit` points as the full fit has them.
  for (std::size_t i = 0; i + 1 < nv && 3 * i * w < limit; ++i) {
    // With 7 points per row and a limit of 10, both patches of the first row run, and the second
    // row, which starts at point 21, is skipped.
    for (std::size_t j = 0; j + 1 < nu && 3 * i * w + 3 * j < limit; ++j) {
      Point s[4][4];
      for (int k = 0; k < 4; ++k) {
        const double v = m.vs[i] + (m.vs[i + 1] - m.vs[i]) * k / 3;
        for (int c = 0; c < 4; ++c) s[k][c] = f(m.us[j] + (m.us[j + 1] - m.us[j]) * c / 3, v);
      }
      for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
          const std::size_t at = (3 * i + r) * w + 3 * j + c;
          if (at >= limit) continue;
          Point p;
          for (int k = 0; k < 4; ++k) {
            for (int q = 0; q < 4; ++q) {
              // The inverse basis is applied along both axes, so the patch passes through all
              // sixteen samples. Along one axis, samples 0, 1/3, 2/3, 1 give a second control
              // value of 0 + 1 - 1 + 1/3 = 1/3, so a linear function keeps evenly spaced points.
              const double wgt = kN[r][k] * kN[c][q];
              p.x += wgt * s[k][q].x;
              p.y += wgt * s[k][q].y;
            }
          }
          m.points[at] = p;
        }
      }
    }
  }
  return m;
}

}  // namespace detail

BezierMesh BezierMesh::identity(const WarpBounds& bounds, std::size_t cols, std::size_t rows) {
  const double x0 = bounds[0], y0 = bounds[1], x1 = bounds[2], y1 = bounds[3];
  return fit(
      [&](double u, double v) {
        return Point{x0 + u * (x1 - x0), y0 + v * (y1 - y0)};
      },
      detail::even_knots(detail::clamp_patches(cols)), detail::even_knots(detail::clamp_patches(rows)));
}

BezierMesh BezierMesh::fit(base::FunctionRef<Point(double u, double v)> f, std::vector<double> us,
                           std::vector<double> vs) {
  return detail::fit_prefix(f, std::move(us), std::move(vs), std::numeric_limits<std::size_t>::max());
}

bool BezierMesh::is_valid() const noexcept {
  auto knots_ok = [](const std::vector<double>& k) {
    // The ends must be exactly 0 and 1, which even_knots delivers.
    if (k.size() < 2 || k.front() != 0.0 || k.back() != 1.0) return false;
    for (std::size_t i = 0; i + 1 < k.size(); ++i) {
      // Written as a negated less-than so that a NaN knot fails as well as a repeated or
      // descending one.
      if (!(k[i] < k[i + 1])) return false;
    }
    return true;
  };
  if (!knots_ok(us) || !knots_ok(vs)) return false;
  if (points.size() != detail::control_points_for(us.size(), vs.size())) return false;
  for (const Point& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  }
  return true;
}

Point BezierMesh::eval(double u, double v) const {
  require_shape(*this);
  const Span cu = find_span(us, clamp_unit(u));
  const Span cv = find_span(vs, clamp_unit(v));
  double bu[4], bv[4];
  detail::bernstein(cu.local, bu);
  detail::bernstein(cv.local, bv);
  const std::size_t w = control_count(us.size());
  // Patches start three rows and three columns apart because each begins on the last row or column
  // of its neighbour.
  const Point* patch = points.data() + 3 * cv.index * w + 3 * cu.index;
  Point out;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      const double wgt = bv[r] * bu[c];
      const Point& p = patch[r * w + c];
      out.x += wgt * p.x;
      out.y += wgt * p.y;
    }
  }
  return out;
}

// Inverts eval in two stages: a 49 by 49 scan picks the nearest sample, so that a folded or
// strongly bent mesh starts near a good solution, then up to 12 Newton steps refine it. If no
// distance compares as smaller, as with a NaN target, the centre remains the answer.
std::array<double, 2> BezierMesh::param_at(Point target) const {
  require_shape(*this);
  double u = 0.5, v = 0.5;
  double best = std::numeric_limits<double>::max();
  for (int a = 0; a <= 48; ++a) {
    const double sv = a / 48.0;
    for (int b = 0; b <= 48; ++b) {
      const double su = b / 48.0;
      const Point p = eval(su, sv);
      const double dx = p.x - target.x, dy = p.y - target.y;
      const double d = dx * dx + dy * dy;
      if (d < best) {
        best = d;
        u = su;
        v = sv;
      }
    }
  }
  constexpr double h = 1e-5;
  for (int step = 0; step < 12; ++step) {
    const Point p = eval(u, v);
    // Forward differences stand in for the partial derivatives along u and v.
    const Point pu = eval(u + h, v);
    const Point pv = eval(u, v + h);
    const Point du{(pu.x - p.x) / h, (pu.y - p.y) / h};
    const Point dv{(pv.x - p.x) / h, (pv.y - p.y) / h};
    const double det = du.x * dv.y - dv.x * du.y;
    // A NaN determinant (overflowing coordinates, a NaN target) is as unusable as a vanishing one.
    if (!(std::fabs(det) >= 1e-12)) break;
    const Point r{target.x - p.x, target.y - p.y};
    // Cramer's rule solves the two linear equations for the step, and clamping keeps the iterate
    // inside the mesh.
    const double nu = clamp_unit(u + (r.x * dv.y - dv.x * r.y) / det);
    const double nv = clamp_unit(v + (du.x * r.y - r.x * du.y) / det);
    // Stopping before the assignment keeps the last usable pair.
    if (std::isnan(nu) || std::isnan(nv)) break;
    u = nu;
    v = nv;
  }
  return {u, v};
}

bool BezierMesh::split_u(double u) {
  require_shape(*this);
  u = clamp_unit(u);
  const std::size_t j = find_span(us, u).index;
  const double d = us[j + 1] - us[j];
  if (!(d > 0)) return false;
  const double s = (u - us[j]) / d;
  // A cut within 1% of either end of its patch is refused, which also covers a cut on an existing
  // knot; the negation rejects NaN too. The mesh is unchanged on refusal.
  if (!(s >= 0.01 && s <= 0.99)) return false;

  const std::size_t w = control_count(us.size()), h = control_count(vs.size());
  std::vector<Point> out;
  out.reserve((w + 3) * h);
  for (std::size_t r = 0; r < h; ++r) {
    const Point* row = points.data() + r * w;
    out.insert(out.end(), row, row + 3 * j);
    const Point p0 = row[3 * j], p1 = row[3 * j + 1], p2 = row[3 * j + 2], p3 = row[3 * j + 3];
    // De Casteljau's construction: repeated interpolation yields both halves without changing the
    // curve. Values 0, 3, 6, 9 cut at 0.5 become 0, 1.5, 3, 4.5, 6, 7.5, 9, so each row grows by
    // three points.
    const Point q0 = lerp(p0, p1, s), q1 = lerp(p1, p2, s), q2 = lerp(p2, p3, s);
    const Point r0 = lerp(q0, q1, s), r1 = lerp(q1, q2, s);
    const Point mid = lerp(r0, r1, s);
    out.insert(out.end(), {p0, q0, r0, mid, r1, q2, p3});
    out.insert(out.end(), row + 3 * j + 4, row + w);
  }
  points = std::move(out);
  us.insert(us.begin() + static_cast<std::ptrdiff_t>(j + 1), u);
  return true;
}

bool BezierMesh::remove_split_u(std::size_t k) {
  require_shape(*this);
  // The first and last knots bound the mesh and have no patch on both sides to merge.
  if (k == 0 || k + 1 >= us.size()) return false;
  // The left patch's share of the merged span, which is the parameter at which split_u would have
  // cut it.
  const double d = (us[k] - us[k - 1]) / (us[k + 1] - us[k - 1]);
  const std::size_t w = control_count(us.size()), h = control_count(vs.size());
  std::vector<Point> out;
  out.reserve((w - 3) * h);
  for (std::size_t r = 0; r < h; ++r) {
    const Point* row = points.data() + r * w;
    out.insert(out.end(), row, row + 3 * k - 3);
    const Point p0 = row[3 * k - 3], p3 = row[3 * k + 3];
    const Point left = row[3 * k - 2], right = row[3 * k + 2];
    out.push_back(p0);
    // Undoes the outer interpolations of split_u: with d = 0.5, the row 0, 1.5, 3, 4.5, 6, 7.5, 9
    // gives (1.5 - 0) / 0.5 = 3 and (7.5 - 4.5) / 0.5 = 6. The three middle points are dropped
    // unread, so the result is exact when both patches came from one cubic and an approximation
    // otherwise.
    out.push_back({(left.x - p0.x * (1 - d)) / d, (left.y - p0.y * (1 - d)) / d});
    out.push_back({(right.x - p3.x * d) / (1 - d), (right.y - p3.y * d) / (1 - d)});
    out.push_back(p3);
    out.insert(out.end(), row + 3 * k + 4, row + w);
  }
  points = std::move(out);
  us.erase(us.begin() + static_cast<std::ptrdiff_t>(k));
  return true;
}

void BezierMesh::transpose() {
  require_shape(*this);
  const std::size_t w = control_count(us.size()), h = control_count(vs.size());
  std::vector<Point> out(points.size());
  for (std::size_t r = 0; r < h; ++r) {
    // The new rows are h points long, so row and column trade places while each point keeps its x
    // and y. The knot vectors must swap with them or the shape check would fail.
    for (std::size_t c = 0; c < w; ++c) out[c * h + r] = points[r * w + c];
  }
  points = std::move(out);
  std::swap(us, vs);
}

// Knots are kept and f sees the control points, not the surface, so the result equals the mapped
// surface when f is affine.
BezierMesh BezierMesh::map_points(base::FunctionRef<Point(Point)> f) const {
  BezierMesh m;
  m.us = us;
  m.vs = vs;
  m.points.reserve(points.size());
  for (const Point& p : points) m.points.push_back(f(p));
  return m;
}

}  // namespace ostrel::geom
