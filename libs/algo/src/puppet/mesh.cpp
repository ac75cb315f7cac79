// The Puppet Warp mesh: the outline of the content traced by marching squares on the signed distance
// field, simplified and resampled at the mesh spacing, filled with a near-equilateral lattice,
// triangulated with the outline recovered as edges, and numbered for a small matrix bandwidth.

#include <algorithm>
#include <cmath>
#include <compare>
#include <unordered_map>
#include <unordered_set>

#include "ostrel/algo/puppet.hpp"
#include "ostrel/algo/puppet/delaunay.hpp"

namespace ostrel::algo::puppet {
namespace {

using geom::Point;
using Polygon = std::vector<Point>;

// A soft limit on resampled outline points: build_mesh coarsens while it is exceeded, but accepts
// a larger total once the tolerance has passed the spacing.
constexpr std::size_t POINT_BUDGET = 20000;

// The two outline neighbours of a crossed lattice edge; NONE marks a free slot.
struct Links {
  std::size_t a = NONE, b = NONE;
};

// Two slots suffice because a lattice edge borders at most two squares and each square links it at
// most once. An edge on the grid border gets one link, which leaves an open chain.
void link(std::unordered_map<std::size_t, Links>& table, std::size_t p, std::size_t q) {
  const auto add = [&](std::size_t from, std::size_t to) {
    Links& l = table[from];
    if (l.a == NONE) {
      l.a = to;
    } else {
      l.b = to;
    }
  };
  add(p, q);
  add(q, p);
}

double segment_distance2(const Point& p, const Point& a, const Point& b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  // A side of zero length would divide by zero below, so it is measured as a point.
  if (len2 == 0) return (p.x - a.x) * (p.x - a.x) + (p.y - a.y) * (p.y - a.y);
  const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2, 0.0, 1.0);
  const double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
  return ex * ex + ey * ey;
}

// Douglas–Peucker on a closed polygon.
Polygon simplify(const Polygon& p, double tol) {
  const std::size_t n = p.size();
  if (n <= 3) return p;
  // A closed polygon has no natural ends, so point 0 and the point farthest from it split it into
  // two chains that are simplified separately.
  std::size_t far = 0;
  double best = -1;
  for (std::size_t k = 1; k < n; ++k) {
    const double dx = p[k].x - p[0].x, dy = p[k].y - p[0].y;
    const double d = dx * dx + dy * dy;
    if (d >= best) {
      best = d;
      far = k;
    }
  }
  std::vector<bool> keep(n, false);
  keep[0] = true;
  keep[far] = true;
  // Index n stands for point 0 reached again at the end of the second chain, hence the j % n
  // below.
  std::vector<std::pair<std::size_t, std::size_t>> stack{{0, far}, {far, n}};
  const double tol2 = tol * tol;
  while (!stack.empty()) {
    const auto [i, j] = stack.back();
    stack.pop_back();
    std::size_t pick = 0;
    double worst = -1;
    for (std::size_t k = i + 1; k < j; ++k) {
      const double d = segment_distance2(p[k], p[i], p[j % n]);
      if (d > worst) {
        worst = d;
        pick = k;
      }
    }
    if (worst >= 0 && worst > tol2) {
      keep[pick] = true;
      stack.emplace_back(i, pick);
      stack.emplace_back(pick, j);
    }
  }
  Polygon out;
  for (std::size_t k = 0; k < n; ++k) {
    if (keep[k]) out.push_back(p[k]);
  }
  // When only the two anchors survive there is no area left, so evenly spaced points replace them.
  // With n = 10 the stride is 2 and points 0, 2, 4, 6 and 8 are taken.
  if (out.size() < 3) {
    out.clear();
    const std::size_t every = std::max<std::size_t>(n / 4, 1);
    for (std::size_t k = 0; k < n; k += every) out.push_back(p[k]);
  }
  return out;
}

// Points along every side at most one spacing apart.
Polygon resample(const Polygon& q, double s) {
  Polygon out;
  const std::size_t m = q.size();
  for (std::size_t i = 0; i < m; ++i) {
    const Point& a = q[i];
    const Point& b = q[(i + 1) % m];
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    if (std::isnan(len)) continue;
    const double want = std::ceil(len / s);
    // At least one point per side keeps each corner, and the upper limit bounds the conversion to
    // an integer. A side of 25 with s = 10 gets 3 points, 8.33 apart.
    const auto cnt = static_cast<std::size_t>(std::isfinite(want) ? std::clamp(want, 1.0, 10000.0) : 10000.0);
    // The end point is left out because the next side begins with it.
    for (std::size_t j = 0; j < cnt; ++j) {
      const double t = double(j) / double(cnt);
      out.push_back({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
    }
  }
  return out;
}

// Twice the signed area of the triangle, with the same sign convention as the Delaunay
// constructor.
double cross(const Point& a, const Point& b, const Point& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Ignores direction, so (5, 3) and (3, 5) share a key. Keys are unique only while indices fit in
// 32 bits.
std::uint64_t edge_key(std::size_t a, std::size_t b) {
  if (a > b) std::swap(a, b);
  return (std::uint64_t(a) << 32) ^ std::uint64_t(b);
}

// The point-in-outline test over horizontal bands of the boundary edges.
class Inside {
 public:
  // Files each edge under every band of height s that its y range touches, so a query reads a
  // single band. With ymin_ = 0 and s = 10, an edge from y = 5 to y = 23 goes into bands 0, 1 and
  // 2. Without edges there are no bands and nothing is inside.
  Inside(const std::vector<Point>& pts, const std::vector<std::pair<std::size_t, std::size_t>>& edges,
         double s)
      : pts_(pts), s_(s) {
    if (edges.empty()) return;
    ymin_ = std::numeric_limits<double>::infinity();
    double ymax = -ymin_;
    for (const auto& [a, b] : edges) {
      ymin_ = std::min({ymin_, pts[a].y, pts[b].y});
      ymax = std::max({ymax, pts[a].y, pts[b].y});
    }
    const double count = std::min(std::floor((ymax - ymin_) / s), 100000.0) + 1;
    bands_.resize(static_cast<std::size_t>(std::max(count, 1.0)));
    for (const auto& [a, b] : edges) {
      const double lo = std::min(pts[a].y, pts[b].y), hi = std::max(pts[a].y, pts[b].y);
      const auto first = static_cast<std::size_t>(std::floor((lo - ymin_) / s));
      const double last_band = std::floor((hi - ymin_) / s);
      for (std::size_t k = first; k < bands_.size() && double(k) <= last_band; ++k)
        bands_[k].push_back({a, b});
    }
  }

  bool contains(double cx, double cy) const {
    // Written as a negated comparison so that a NaN coordinate is rejected before it becomes an
    // index.
    if (bands_.empty() || !(cy >= ymin_)) return false;
    const double band = std::floor((cy - ymin_) / s_);
    if (!(band < double(bands_.size()))) return false;
    const auto& list = bands_[static_cast<std::size_t>(band)];
    bool odd = false;
    for (const auto& [a, b] : list) {
      const Point& P = pts_[a];
      const Point& Q = pts_[b];
      // The half-open comparison counts a vertex shared by two edges correctly and skips
      // horizontal edges, so the division never sees Q.y == P.y. Toggling odd makes holes work
      // whatever the direction of the loops.
      if ((P.y > cy) != (Q.y > cy) && cx < P.x + (cy - P.y) / (Q.y - P.y) * (Q.x - P.x)) odd = !odd;
    }
    return odd;
  }

 private:
  // Held by reference: the point list has to outlive this object and must not change meanwhile.
  const std::vector<Point>& pts_;
  double s_;
  double ymin_ = 0;
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> bands_;
};

// Reverse Cuthill–McKee over the kept triangles; vertices in no triangle are left out.
std::vector<std::size_t> band_order(const std::vector<Point>& pts,
                                    const std::vector<std::array<std::size_t, 3>>& tris) {
  std::vector<std::vector<std::size_t>> adj(pts.size());
  for (const auto& t : tris) {
    for (std::size_t k = 0; k < 3; ++k) {
      adj[t[k]].push_back(t[(k + 1) % 3]);
      adj[t[k]].push_back(t[(k + 2) % 3]);
    }
  }
  std::vector<std::size_t> candidates;
  for (std::size_t v = 0; v < adj.size(); ++v) {
    std::ranges::sort(adj[v]);
    // Two triangles sharing an edge list the same neighbour twice; duplicates would distort the
    // degrees sorted on below.
    adj[v].erase(std::unique(adj[v].begin(), adj[v].end()), adj[v].end());
    if (!adj[v].empty()) candidates.push_back(v);
  }
  // Starting vertices are tried by y, then x. strong_order keeps this a valid ordering for any
  // floating-point value.
  std::ranges::stable_sort(candidates, [&](std::size_t a, std::size_t b) {
    const auto y = std::strong_order(pts[a].y, pts[b].y);
    if (y != 0) return y < 0;
    return std::strong_order(pts[a].x, pts[b].x) < 0;
  });
  std::vector<bool> seen(pts.size(), false);
  std::vector<std::size_t> order;
  std::vector<std::size_t> fresh;
  for (std::size_t start : candidates) {
    if (seen[start]) continue;
    seen[start] = true;
    order.push_back(start);
    // The part of order from q onward serves as the breadth-first queue. It grows inside the loop,
    // which ends when one connected component is used up; the outer loop then starts the next.
    for (std::size_t q = order.size() - 1; q < order.size(); ++q) {
      fresh.clear();
      for (std::size_t n : adj[order[q]]) {
        if (!seen[n]) fresh.push_back(n);
      }
      std::ranges::stable_sort(fresh,
                               [&](std::size_t a, std::size_t b) { return adj[a].size() < adj[b].size(); });
      for (std::size_t n : fresh) {
        seen[n] = true;
        order.push_back(n);
      }
    }
  }
  std::ranges::reverse(order);
  return order;
}

}  // namespace

// Takes the contour of the distance field at the expansion level, inserts it and the interior
// lattice into one triangulation, then keeps the triangles whose centroid lies within the outline.
// An empty rectangle, a grid under two cells either way or no kept triangle gives a mesh without
// vertices, though spacing may already be set.
PuppetMesh build_mesh(const raster::Surface& surface, const geom::Rect& rect, PuppetDensity density,
                      double expansion) {
  PuppetMesh mesh;
  if (rect.is_empty()) return mesh;
  // A non-finite expansion counts as zero. A negative one moves the contour inward and doesn't
  // enlarge the grid.
  const double e = std::isfinite(expansion) ? std::clamp(expansion, -200.0, 200.0) : 0.0;
  const double g = std::max(e, 0.0);
  const double L = std::max(rect.width(), rect.height());
  const double N = density == PuppetDensity::Fewer ? 12 : density == PuppetDensity::Normal ? 20 : 32;
  const Field field = Field::make(surface, rect, g);
  const std::vector<float> sd = field.signed_distance();
  // N is the number of spacings along the longer side: at normal density, 400 pixels without
  // expansion give s = 20.
  const double s = std::max((L + 2 * g) / N, 2.0);
  mesh.spacing = s;
  const std::size_t cols = field.cols, rows = field.rows;
  if (cols < 2 || rows < 2) return mesh;
  const auto inside = [&](std::size_t i) { return double(sd[i]) < e; };
  const double step = field.step;

  // Marching squares on the node lattice: every crossed lattice edge is linked to its neighbours
  // along the outline.
  std::unordered_map<std::size_t, Links> table;
  for (std::size_t y = 0; y + 1 < rows; ++y) {
    for (std::size_t x = 0; x + 1 < cols; ++x) {
      const std::size_t a = y * cols + x, b = a + 1, d = a + cols, c = d + 1;
      // Key 2i names the lattice edge from node i to its right, 2i + 1 the one downward. Adjacent
      // squares thus compute the same key for their shared edge, which joins their segments. With
      // cols = 100 and a = 205 the keys are 410, 413, 610 and 411.
      const std::array<std::size_t, 4> keys = {2 * a, 2 * b + 1, 2 * d, 2 * a + 1};
      const std::array<bool, 4> crossed = {inside(a) != inside(b), inside(b) != inside(c),
                                           inside(d) != inside(c), inside(a) != inside(d)};
      std::array<std::size_t, 4> hit{};
      std::size_t count = 0;
      for (std::size_t k = 0; k < 4; ++k) {
        if (crossed[k]) hit[count++] = keys[k];
      }
      if (count == 2) {
        link(table, hit[0], hit[1]);
      } else if (count == 4) {
        // All four sides crossed means diagonal corners agree. The sign at the centre decides
        // which pair is cut off: a and c when a differs from the centre, otherwise b and d.
        const double S = (sd[a] - e) + (sd[b] - e) + (sd[c] - e) + (sd[d] - e);
        const bool centre_outside = S >= 0;
        if (inside(a) == centre_outside) {
          link(table, keys[0], keys[3]);
          link(table, keys[1], keys[2]);
        } else {
          link(table, keys[0], keys[1]);
          link(table, keys[2], keys[3]);
        }
      }
    }
  }
  // Places the crossing where the field, less the expansion, interpolates to zero. Values of -0.75
  // and 0.25 give t = 0.75. The added 0.5 is there because samples sit at cell centres.
  const auto point_of = [&](std::size_t key) {
    const std::size_t i = key / 2, dir = key % 2;
    const std::size_t j = dir == 0 ? i + 1 : i + cols;
    const double fi = double(sd[i]) - e, fj = double(sd[j]) - e;
    const double t = std::abs(fi - fj) <= 1e-12 ? 0.5 : std::clamp(fi / (fi - fj), 0.0, 1.0);
    const double col = double(i % cols), row = double(i / cols);
    return Point{field.origin_x + (col + 0.5 + t * double(1 - dir)) * step,
                 field.origin_y + (row + 0.5 + t * double(dir)) * step};
  };
  std::vector<std::size_t> keys;
  keys.reserve(table.size());
  for (const auto& [k, l] : table) keys.push_back(k);
  // Hash table order is unspecified; sorting makes the loops and the vertex order derived from
  // them reproducible.
  std::ranges::sort(keys);
  std::unordered_set<std::size_t> visited;
  std::vector<Polygon> loops;
  for (std::size_t start : keys) {
    if (visited.contains(start)) continue;
    Polygon poly;
    std::size_t prev = NONE, cur = start;
    while (true) {
      visited.insert(cur);
      poly.push_back(point_of(cur));
      const Links& l = table[cur];
      // Moves on through the link that doesn't lead back. NONE means the chain ended at the grid
      // border, and a visited edge means the loop has closed.
      const std::size_t next = l.a != prev ? l.a : l.b;
      if (next == NONE || visited.contains(next)) break;
      prev = cur;
      cur = next;
    }
    if (poly.size() > 2) loops.push_back(std::move(poly));
  }

  // Simplified, resampled, and coarsened while the outline holds too many points.
  double tol = std::max(step / 2, 0.5);
  std::vector<Polygon> outline;
  while (true) {
    outline.clear();
    std::size_t total = 0;
    for (const Polygon& p : loops) {
      outline.push_back(resample(simplify(p, tol), s));
      total += outline.back().size();
    }
    if (total <= POINT_BUDGET || tol > s) break;
    tol *= 2;
  }

  const double X0 = field.origin_x, Y0 = field.origin_y;
  const double X1 = X0 + double(cols) * step, Y1 = Y0 + double(rows) * step;
  // The outer triangle reaches far beyond the grid. Its corners take indices 0 to 2, which the
  // final filter relies on.
  const double D = 4 * std::max({X1 - X0, Y1 - Y0, 1.0});
  const double cx = (X0 + X1) / 2, cy = (Y0 + Y1) / 2;
  Delaunay dt({cx - 2 * D, cy - D}, {cx + 2 * D, cy - D}, {cx, cy + 2 * D});
  std::vector<std::pair<std::size_t, std::size_t>> boundary;
  for (const Polygon& p : outline) {
    std::vector<std::size_t> list;
    for (const Point& q : p) {
      const auto [ok, index] = dt.insert(q);
      if (ok) list.push_back(index);
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::size_t a = list[i], b = list[(i + 1) % list.size()];
      // Points that coincide come back with one index, and a side from a vertex to itself is
      // dropped.
      if (a != b) boundary.emplace_back(a, b);
    }
  }
  // Rows lie s√3/2 apart and odd rows shift by half a spacing, which makes the lattice triangles
  // equilateral.
  const double dy = s * std::sqrt(3.0) / 2;
  const auto lattice_rows = static_cast<std::size_t>(std::ceil((Y1 - Y0) / dy));
  const auto lattice_cols = static_cast<std::size_t>(std::ceil((X1 - X0) / s));
  // Bilinear sample of the field less the expansion, clamped at the grid border; subtracting 0.5
  // undoes the cell-centre offset used in point_of.
  const auto field_at = [&](double x, double y) {
    const double gx = std::clamp((x - X0) / step - 0.5, 0.0, double(cols - 1));
    const double gy = std::clamp((y - Y0) / step - 0.5, 0.0, double(rows - 1));
    const auto i = static_cast<std::size_t>(gx), j = static_cast<std::size_t>(gy);
    const std::size_t i1 = std::min(i + 1, cols - 1), j1 = std::min(j + 1, rows - 1);
    const double fx = gx - double(i), fy = gy - double(j);
    const auto v = [&](std::size_t a, std::size_t b) { return double(sd[b * cols + a]) - e; };
    return (v(i, j) * (1 - fx) + v(i1, j) * fx) * (1 - fy) + (v(i, j1) * (1 - fx) + v(i1, j1) * fx) * fy;
  };
  for (std::size_t r = 0; r < lattice_rows; ++r) {
    for (std::size_t c = 0; c <= lattice_cols; ++c) {
      const double x = X0 + s * (double(c) + 0.5 * double(r % 2)), y = Y0 + dy * double(r);
      // Lattice points stay more than half a spacing inside the outline, to avoid thin triangles
      // beside its own points.
      if (field_at(x, y) < -s / 2) dt.insert({x, y});
    }
  }
  // The outline made of triangle edges by splitting the sides the triangulation lacks.
  std::size_t budget = 2 * boundary.size();
  // The edge set is rebuilt on each pass because insertions can remove edges found earlier. The
  // pass count and the budget bound the work, so a side may still lack its edge at the end.
  for (int pass = 0; pass < 8; ++pass) {
    std::unordered_set<std::uint64_t> present;
    for (const DTri& t : dt.tris()) {
      if (!t.alive) continue;
      for (std::size_t k = 0; k < 3; ++k) present.insert(edge_key(t.v[k], t.v[(k + 1) % 3]));
    }
    bool split = false;
    std::vector<std::pair<std::size_t, std::size_t>> next;
    next.reserve(boundary.size());
    for (const auto& [a, b] : boundary) {
      if (budget == 0 || present.contains(edge_key(a, b))) {
        next.emplace_back(a, b);
        continue;
      }
      const Point& pa = dt.points()[a];
      const Point& pb = dt.points()[b];
      const auto [ok, m] = dt.insert({(pa.x + pb.x) / 2, (pa.y + pb.y) / 2});
      // A midpoint that lands on either end would yield a zero-length side, so that side is kept
      // whole.
      if (ok && m != a && m != b) {
        next.emplace_back(a, m);
        next.emplace_back(m, b);
        --budget;
        split = true;
      } else {
        next.emplace_back(a, b);
      }
    }
    boundary = std::move(next);
    if (!split) break;
  }

  const std::vector<Point>& pts = dt.points();
  const Inside test(pts, boundary, s);
  std::vector<std::array<std::size_t, 3>> kept;
  for (const DTri& t : dt.tris()) {
    // Skips replaced triangles and those touching a corner of the outer triangle.
    if (!t.alive || t.v[0] < 3 || t.v[1] < 3 || t.v[2] < 3) continue;
    const Point &A = pts[t.v[0]], &B = pts[t.v[1]], &C = pts[t.v[2]];
    // Negated so that a NaN area is dropped along with slivers and flat triangles.
    if (!(cross(A, B, C) > 1e-9)) continue;
    if (test.contains((A.x + B.x + C.x) / 3, (A.y + B.y + C.y) / 3)) kept.push_back(t.v);
  }
  if (kept.empty()) return mesh;

  const std::vector<std::size_t> order = band_order(pts, kept);
  // Maps triangulation indices to mesh indices. Each corner of a kept triangle appears in order,
  // so the lookups below never meet NONE.
  std::vector<std::size_t> position(pts.size(), NONE);
  mesh.vertices.reserve(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    position[order[i]] = i;
    mesh.vertices.push_back(pts[order[i]]);
  }
  mesh.triangles.reserve(kept.size());
  for (const auto& t : kept) mesh.triangles.push_back({position[t[0]], position[t[1]], position[t[2]]});
  return mesh;
}

}  // namespace ostrel::algo::puppet
