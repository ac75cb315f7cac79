/*
 * Straightens lines bent by a wide-angle projection by deforming a grid laid over the picture.
 * camera_for settles the projection, Camera::arc traces each constraint as the curve a straight
 * edge would follow in the source, and solve fits vertex positions that straighten those curves
 * while the cells keep their shape. The fit is a least-squares problem, repeated when a line may
 * choose its own direction. apply passes the solved vertices and their triangles to the warp. Grid
 * and WideMesh rely on the same row-by-row vertex numbering and must be used with the same
 * rectangle.
 */
#include "ostrel/algo/wideangle.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ostrel/base/json.hpp"

namespace ostrel::algo::wideangle {
namespace {

using geom::Point;
constexpr double TAU = 2 * std::numbers::pi;

// The floor on the length leaves a zero vector at zero instead of turning it into NaN.
Camera::Dir normalised(const Camera::Dir& d) {
  const double len = std::max(std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), 1e-300);
  return {d[0] / len, d[1] / len, d[2] / len};
}

// About 48 nearly square cells lie along the longer side. An area of 4800 × 1000 gives c = 100, so
// 48 columns and 10 rows; 4800 × 10 would round to 0 rows and is raised to 2.
struct Grid {
  double x0, y0, w, h, cw, ch;
  std::size_t cols, rows;

  Grid(const geom::Rect& r) {
    x0 = r.x0;
    y0 = r.y0;
    const double rw = double(r.x1) - r.x0, rh = double(r.y1) - r.y0;
    // An empty rectangle counts as one unit wide or high, so later divisions by cell sizes and
    // side lengths never meet zero.
    w = rw > 0 ? rw : 1;
    h = rh > 0 ? rh : 1;
    const double c = std::max(w, h) / 48;
    cols = static_cast<std::size_t>(std::max(std::round(w / c), 2.0));
    rows = static_cast<std::size_t>(std::max(std::round(h / c), 2.0));
    cw = w / double(cols);
    ch = h / double(rows);
  }
  std::size_t index(std::size_t i, std::size_t j) const { return j * (cols + 1) + i; }
  Point rest(std::size_t i, std::size_t j) const {
    return {x0 + double(i) * w / double(cols), y0 + double(j) * h / double(rows)};
  }
};

// The four grid corners a source point moves with, and their weights.
struct Cell {
  std::array<std::size_t, 4> v;  // tl, tr, bl, br
  std::array<double, 4> w;
};

// The weights are bilinear and add up to 1: 3.25 columns and 1.5 rows in, they are 0.375, 0.125,
// 0.375 and 0.125. Points outside are moved to the border, and the 1e-9 keeps a point on the right
// or bottom edge in the last cell, so that its four corners exist.
Cell cell_of(const Grid& g, const Point& p) {
  const double gx = std::clamp((p.x - g.x0) / g.cw, 0.0, double(g.cols) - 1e-9);
  const double gy = std::clamp((p.y - g.y0) / g.ch, 0.0, double(g.rows) - 1e-9);
  const auto i = static_cast<std::size_t>(std::floor(gx)), j = static_cast<std::size_t>(std::floor(gy));
  const double fx = gx - double(i), fy = gy - double(j);
  const std::size_t tl = g.index(i, j);
  return {{tl, tl + 1, tl + g.cols + 1, tl + g.cols + 2},
          {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy}};
}

// Rows of a sparse least-squares system, kept as (unknown, coefficient) lists.
struct Rows {
  // Row r owns the entries from start[r] up to start[r + 1], hence the leading 0. An unknown may
  // occur twice in a row, because both products add up its coefficients.
  std::vector<std::size_t> start{0};
  std::vector<std::size_t> index;
  std::vector<double> coef;
  std::vector<double> rhs;

  void add(std::initializer_list<std::pair<std::size_t, double>> entries, double b) {
    for (const auto& [i, c] : entries) {
      index.push_back(i);
      coef.push_back(c);
    }
    finish(b);
  }
  // The entry belongs to a row that is still open; a run of push calls must end with finish.
  void push(std::size_t i, double c) {
    index.push_back(i);
    coef.push_back(c);
  }
  void finish(double b) {
    start.push_back(index.size());
    rhs.push_back(b);
  }
  std::size_t size() const { return rhs.size(); }

  void times(const std::vector<double>& x, std::vector<double>& out) const {
    out.assign(size(), 0.0);
    for (std::size_t r = 0; r < size(); ++r) {
      double s = 0;
      for (std::size_t k = start[r]; k < start[r + 1]; ++k) s += coef[k] * x[index[k]];
      out[r] = s;
    }
  }
  void times_transposed(const std::vector<double>& y, std::vector<double>& out, std::size_t n) const {
    out.assign(n, 0.0);
    for (std::size_t r = 0; r < size(); ++r) {
      for (std::size_t k = start[r]; k < start[r + 1]; ++k) out[index[k]] += coef[k] * y[r];
    }
  }
};

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// Conjugate gradients on the normal equations, from the current x.
void cgls(const Rows& a, std::vector<double>& x, std::size_t iterations) {
  // x is both first guess and result, so a later pass goes on from the earlier answer.
  const std::size_t n = x.size();
  std::vector<double> r, s, q;
  a.times(x, r);
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = a.rhs[i] - r[i];
  a.times_transposed(r, s, n);
  std::vector<double> p = s;
  double gamma = dot(s, s);
  // gamma is the squared length of the gradient, so the loop stops once that length has dropped by
  // a factor of 1e10. The 1e-30 serves a start that is already the solution: gamma is 0, and the
  // loop ends before dividing by it.
  const double tau = std::max(gamma, 1e-30) * 1e-20;
  for (std::size_t it = 0; it < iterations; ++it) {
    if (gamma <= tau) break;
    a.times(p, q);
    const double delta = dot(q, q);
    if (delta <= 1e-300) break;
    const double alpha = gamma / delta;
    for (std::size_t i = 0; i < n; ++i) x[i] += alpha * p[i];
    for (std::size_t i = 0; i < r.size(); ++i) r[i] -= alpha * q[i];
    a.times_transposed(r, s, n);
    const double next = dot(s, s);
    const double beta = next / gamma;
    // Adding a share of the old direction to the new gradient keeps the directions conjugate, so a
    // step does not undo the progress of earlier ones.
    for (std::size_t i = 0; i < n; ++i) p[i] = s[i] + beta * p[i];
    gamma = next;
  }
}

Point mesh_position(const Grid& g, const std::vector<double>& x, const Point& p) {
  const Cell c = cell_of(g, p);
  Point out;
  for (std::size_t k = 0; k < 4; ++k) {
    out.x += c.w[k] * x[2 * c.v[k]];
    out.y += c.w[k] * x[2 * c.v[k] + 1];
  }
  return out;
}

}  // namespace

// Gives a unit vector with z along the view axis. pixel is the inverse, so a model's formula has
// to change in both.
Camera::Dir Camera::direction(Point p) const {
  const double dx = p.x - center.x, dy = p.y - center.y;
  switch (model) {
    case WideModel::Fisheye: {
      const double r = std::sqrt(dx * dx + dy * dy);
      if (r < 1e-12) return {0, 0, 1};
      // The angle from the axis grows in proportion to the distance from the centre; r = focal is
      // one radian.
      const double theta = r / focal;
      return normalised({dx * std::sin(theta) / r, dy * std::sin(theta) / r, std::cos(theta)});
    }
    case WideModel::FullSpherical: {
      // The width spans a whole turn and the height half a turn. A quarter of the width right of
      // the centre gives lambda = π/2, which looks along +x.
      const double lambda = dx / width * TAU, phi = dy / height * std::numbers::pi;
      return normalised({std::sin(lambda) * std::cos(phi), std::sin(phi), std::cos(lambda) * std::cos(phi)});
    }
    default:
      return normalised({dx, dy, focal});
  }
}

// d must have unit length, as the angles are read straight from its components. The clamps absorb
// rounding just past ±1, for which acos and asin would return NaN.
std::optional<Point> Camera::pixel(const Dir& d) const {
  switch (model) {
    case WideModel::Fisheye: {
      const double theta = std::acos(std::clamp(d[2], -1.0, 1.0));
      const double r = std::sqrt(d[0] * d[0] + d[1] * d[1]);
      if (r < 1e-12) return center;
      return Point{center.x + d[0] * focal * theta / r, center.y + d[1] * focal * theta / r};
    }
    case WideModel::FullSpherical:
      return Point{center.x + std::atan2(d[0], d[2]) / TAU * width,
                   center.y + std::asin(std::clamp(d[1], -1.0, 1.0)) / std::numbers::pi * height};
    default:
      // A flat picture cannot show a direction 90 degrees or more from the axis.
      if (d[2] <= 1e-6) return std::nullopt;
      return Point{center.x + d[0] * focal / d[2], center.y + d[1] * focal / d[2]};
  }
}

// Follows the great circle between two points at n + 1 evenly spaced angles, ends included.
// Directions without a pixel are dropped, so the result can be shorter.
std::vector<Point> Camera::arc(Point a, Point b, std::size_t n) const {
  const Dir ua = direction(a), ub = direction(b);
  const double omega = std::acos(std::clamp(ua[0] * ub[0] + ua[1] * ub[1] + ua[2] * ub[2], -1.0, 1.0));
  std::vector<Point> out;
  for (std::size_t k = 0; k <= n; ++k) {
    const double t = n == 0 ? 0 : double(k) / double(n);
    Dir d = ua;
    // For omega = 90° and t = 0.5 both weights are 0.7071. With nearly equal ends s would be close
    // to zero, so the samples then stay at the first direction.
    if (!(omega < 1e-9)) {
      const double s = std::sin(omega), p = std::sin((1 - t) * omega), q = std::sin(t * omega);
      d = normalised({(p * ua[0] + q * ub[0]) / s, (p * ua[1] + q * ub[1]) / s, (p * ua[2] + q * ub[2]) / s});
    }
    if (auto px = pixel(d)) out.push_back(*px);
  }
  return out;
}

std::vector<warp::Triangle> WideMesh::triangles() const {
  std::vector<warp::Triangle> out;
  out.reserve(cell_cols * cell_rows * 2);
  for (std::size_t j = 0; j < cell_rows; ++j) {
    for (std::size_t i = 0; i < cell_cols; ++i) {
      const std::size_t tl = j * (cell_cols + 1) + i, tr = tl + 1, bl = tl + cell_cols + 1, br = bl + 1;
      out.push_back({tl, tr, br});
      out.push_back({tl, br, bl});
    }
  }
  return out;
}

// Blends the dst corners of the cell under p. The mesh stores its cell counts but not its
// rectangle, so rect must be the one solve was given.
Point WideMesh::map(const geom::Rect& rect, Point p) const {
  const double rw = double(rect.x1) - rect.x0, rh = double(rect.y1) - rect.y0;
  const double w = rw > 0 ? rw : 1, h = rh > 0 ? rh : 1;
  const double gx = std::clamp((p.x - rect.x0) / (w / double(cell_cols)), 0.0, double(cell_cols) - 1e-9);
  const double gy = std::clamp((p.y - rect.y0) / (h / double(cell_rows)), 0.0, double(cell_rows) - 1e-9);
  const auto i = static_cast<std::size_t>(std::floor(gx)), j = static_cast<std::size_t>(std::floor(gy));
  const double fx = gx - double(i), fy = gy - double(j);
  const std::size_t tl = j * (cell_cols + 1) + i, tr = tl + 1, bl = tl + cell_cols + 1, br = bl + 1;
  const auto blend = [&](double a, double b, double c, double d) {
    return (1 - fy) * ((1 - fx) * a + fx * b) + fy * ((1 - fx) * c + fx * d);
  };
  return {blend(vertices[tl].dst.x, vertices[tr].dst.x, vertices[bl].dst.x, vertices[br].dst.x),
          blend(vertices[tl].dst.y, vertices[tr].dst.y, vertices[bl].dst.y, vertices[br].dst.y)};
}

Camera camera_for(const WideAngle& settings, const geom::Rect& rect) {
  const Grid g(rect);
  double F = settings.focal_length * std::max(settings.crop_factor, 0.1);
  Camera cam;
  cam.width = g.w;
  cam.height = g.h;
  cam.center = {(double(rect.x0) + rect.x1) / 2, (double(rect.y0) + rect.y1) / 2};
  // The 2:1 shape is tested before the focal length, so it decides whatever F is. Otherwise a
  // focal length of 10 with crop factor 1.5 gives F = 15 and a fisheye, while 16 gives F = 24 and
  // a perspective.
  if (settings.model == WideModel::Auto) {
    if (std::abs(g.w / g.h - 2) < 0.01) {
      cam.model = WideModel::FullSpherical;
      // The negated test also sends NaN to the default.
      if (!(F > 0)) F = 24;
    } else if (F > 0 && F < 17) {
      cam.model = WideModel::Fisheye;
    } else {
      cam.model = WideModel::Perspective;
      if (!(F > 0)) F = 24;
    }
  } else {
    cam.model = settings.model;
    if (!(F > 0)) F = settings.model == WideModel::Fisheye ? 12 : 24;
  }
  // F = 24 on a longer side of 6000 pixels gives a focal length of 4000 pixels.
  cam.focal = std::max(g.w, g.h) * F / 36;
  return cam;
}

WideMesh solve(const WideAngle& settings, const geom::Rect& rect) {
  const Grid g(rect);
  WideMesh mesh;
  mesh.cell_cols = g.cols;
  mesh.cell_rows = g.rows;
  mesh.camera = camera_for(settings, rect);
  const std::size_t count = (g.cols + 1) * (g.rows + 1);
  // Vertex v keeps its x at 2v and its y at 2v + 1.
  std::vector<double> x(2 * count);
  for (std::size_t j = 0; j <= g.rows; ++j) {
    for (std::size_t i = 0; i <= g.cols; ++i) {
      const Point p = g.rest(i, j);
      x[2 * g.index(i, j)] = p.x;
      x[2 * g.index(i, j) + 1] = p.y;
    }
  }
  const std::vector<double> rest = x;

  struct Line {
    std::size_t curve;
    Orientation orientation;
    Point normal{0, 1};
  };
  std::vector<Line> lines;
  for (std::size_t c = 0; c < settings.constraints.size(); ++c) {
    const Constraint& k = settings.constraints[c];
    mesh.curves.push_back(mesh.camera.arc({k.a[0], k.a[1]}, {k.b[0], k.b[1]}, 24));
    // curves has an entry for each constraint, even a short one, which keeps the indices in step.
    // Fewer than three samples impose nothing.
    if (mesh.curves.back().size() >= 3) lines.push_back({c, k.orientation});
  }

  // The rest positions satisfy the shape and anchor rows exactly, so the line rows alone move the
  // mesh. Normals are read by reference, hence a new system for each pass.
  const auto build = [&] {
    Rows a;
    for (std::size_t j = 0; j < g.rows; ++j) {
      for (std::size_t i = 0; i < g.cols; ++i) {
        const std::size_t tl = g.index(i, j), tr = tl + 1, bl = tl + g.cols + 1, br = bl + 1;
        const std::array<std::array<std::size_t, 3>, 4> tris = {
            {{tl, tr, br}, {tl, br, bl}, {tl, tr, bl}, {tr, br, bl}}};
        for (const auto& [P, Q, S] : tris) {
          const double ex = rest[2 * S] - rest[2 * Q], ey = rest[2 * S + 1] - rest[2 * Q + 1];
          const double dx = rest[2 * P] - rest[2 * Q], dy = rest[2 * P + 1] - rest[2 * Q + 1];
          const double e2 = ex * ex + ey * ey;
          // u and v place P against the side from Q to S: P = Q + u·e + v·(−ey, ex). For the first
          // triangle of a unit cell, u = 0 and v = 1. The two rows ask the moved corners to keep
          // these numbers, which shifting, turning and even scaling do not disturb, but shearing
          // and stretching do.
          const double u = (dx * ex + dy * ey) / e2, v = (dy * ex - dx * ey) / e2;
          a.add({{2 * P, 1}, {2 * Q, u - 1}, {2 * S, -u}, {2 * S + 1, v}, {2 * Q + 1, -v}}, 0);
          a.add({{2 * P + 1, 1}, {2 * Q + 1, u - 1}, {2 * S + 1, -u}, {2 * S, -v}, {2 * Q, v}}, 0);
        }
      }
    }
    for (std::size_t v = 0; v < count; ++v) {
      // A weak pull towards rest. The shape rows accept the whole mesh shifted, turned or scaled,
      // so they cannot fix a single solution on their own.
      a.add({{2 * v, 0.02}}, 0.02 * rest[2 * v]);
      a.add({{2 * v + 1, 0.02}}, 0.02 * rest[2 * v + 1]);
    }
    for (const Line& l : lines) {
      const auto& curve = mesh.curves[l.curve];
      const Point n = l.orientation == Orientation::Horizontal ? Point{0, 1}
                      : l.orientation == Orientation::Vertical ? Point{1, 0}
                                                               : l.normal;
      const Cell c0 = cell_of(g, curve[0]);
      // A row asks for n · (q[k] − q[0]) = 0: equal y along a horizontal line, equal x along a
      // vertical one. The factor 10 counts as 100 in the squared error, against 0.0004 for an
      // anchor.
      for (std::size_t k = 1; k < curve.size(); ++k) {
        const Cell ck = cell_of(g, curve[k]);
        for (std::size_t m = 0; m < 4; ++m) {
          a.push(2 * ck.v[m], 10 * n.x * ck.w[m]);
          a.push(2 * ck.v[m] + 1, 10 * n.y * ck.w[m]);
        }
        for (std::size_t m = 0; m < 4; ++m) {
          a.push(2 * c0.v[m], -10 * n.x * c0.w[m]);
          a.push(2 * c0.v[m] + 1, -10 * n.y * c0.w[m]);
        }
        a.finish(0);
      }
    }
    return a;
  };

  if (!lines.empty()) {
    const bool any_free =
        std::ranges::any_of(lines, [](const Line& l) { return l.orientation == Orientation::Free; });
    // Fixed orientations leave the system unchanged, so one pass is enough for them. With a free
    // line the passes go on until no normal shifts by more than 0.001, four at most.
    for (std::size_t pass = 0; pass < 4; ++pass) {
      cgls(build(), x, 400 + 200 * pass);
      bool moved = false;
      for (Line& l : lines) {
        const auto& curve = mesh.curves[l.curve];
        const Point q0 = mesh_position(g, x, curve.front()), qm = mesh_position(g, x, curve.back());
        const double dx = qm.x - q0.x, dy = qm.y - q0.y;
        const double t = std::max(std::sqrt(dx * dx + dy * dy), 1e-9);
        // The chord turned by 90 degrees and scaled to unit length: (3, 4) gives (−0.8, 0.6).
        const Point n{-dy / t, dx / t};
        if (std::abs(n.x - l.normal.x) + std::abs(n.y - l.normal.y) > 0.001) moved = true;
        l.normal = n;
      }
      if (pass == 0 ? !any_free : !moved) break;
    }
  }

  // A percentage about the camera centre: at 50, a vertex solved 200 pixels right of it lands 100
  // pixels right.
  const double s = std::clamp(settings.scale / 100, 0.1, 10.0);
  const Point c = mesh.camera.center;
  mesh.vertices.resize(count);
  for (std::size_t v = 0; v < count; ++v) {
    mesh.vertices[v].src = {rest[2 * v], rest[2 * v + 1]};
    mesh.vertices[v].dst = {c.x + (x[2 * v] - c.x) * s, c.y + (x[2 * v + 1] - c.y) * s};
  }
  // Records the largest distance of a sample from its curve's chord. It reads the scaled dst
  // positions, so the vertices must be filled first. For a chord (10, 0) and a sample at (4, 0.5)
  // from its start, that is |4·0 − 0.5·10| / 10 = 0.5.
  for (const auto& curve : mesh.curves) {
    if (curve.size() < 3) continue;
    const Point q0 = mesh.map(rect, curve.front()), qm = mesh.map(rect, curve.back());
    const double cx = qm.x - q0.x, cy = qm.y - q0.y;
    const double len = std::max(std::sqrt(cx * cx + cy * cy), 1e-9);
    for (const Point& p : curve) {
      const Point q = mesh.map(rect, p);
      mesh.residual = std::max(mesh.residual, std::abs((q.x - q0.x) * cy - (q.y - q0.y) * cx) / len);
    }
  }
  return mesh;
}

raster::Surface apply(const raster::Surface& source, const geom::Rect& rect, const WideAngle& settings,
                      transform::Interp interp) {
  const WideMesh mesh = solve(settings, rect);
  return warp::warp_triangles(source, rect, mesh.vertices, mesh.triangles(), interp);
}

}  // namespace ostrel::algo::wideangle

namespace ostrel::base::json {
template struct RecordCodec<algo::wideangle::Constraint>;
template struct RecordCodec<algo::wideangle::WideAngle>;
}  // namespace ostrel::base::json
