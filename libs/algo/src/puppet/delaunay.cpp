/*
 * Builds a Delaunay triangulation one point at a time, starting from a single outer triangle that
 * has to enclose whatever is inserted later. An insertion walks to the triangle holding the point,
 * collects the connected triangles whose circumcircle contains it, and replaces that cavity with a
 * fan around the new point. Replaced triangles stay in the list with alive cleared, so indices
 * remain stable and readers have to skip them. The neighbour in slot k lies across the side
 * opposite vertex k, and the geometric tests rely on counterclockwise vertex order.
 */
#include "ostrel/algo/puppet/delaunay.hpp"

namespace ostrel::algo::puppet {
namespace {

using geom::Point;

}  // namespace

Delaunay::Delaunay(Point a, Point b, Point c) {
  const double cross = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  // The side and circumcircle tests in insert read signs that assume this orientation, so a
  // clockwise triple is reversed.
  if (cross < 0) std::swap(b, c);
  points_ = {a, b, c};
  tris_.push_back(DTri{{0, 1, 2}});
  marks_.push_back(0);
}

std::pair<bool, std::size_t> Delaunay::insert(Point p) {
  const auto refuse = [&] { return std::pair{false, points_.size()}; };
  std::size_t t = NONE;
  if (last_ < tris_.size() && tris_[last_].alive) {
    t = last_;
  } else {
    for (std::size_t i = 0; i < tris_.size(); ++i) {
      if (tris_[i].alive) {
        t = i;
        break;
      }
    }
  }
  if (t == NONE) return refuse();

  bool found = false;
  // The cap ends a walk that rounding sends in circles; the scan below then tries each live
  // triangle.
  const std::size_t steps = tris_.size() + 3;
  for (std::size_t step = 0; step < steps; ++step) {
    const DTri& tri = tris_[t];
    const Point& A = points_[tri.v[0]];
    const Point& B = points_[tri.v[1]];
    const Point& C = points_[tri.v[2]];
    std::size_t next;
    if ((p.y - B.y) * (C.x - B.x) < (p.x - B.x) * (C.y - B.y)) {
      next = tri.nbr[0];
    } else if ((p.y - C.y) * (A.x - C.x) < (p.x - C.x) * (A.y - C.y)) {
      next = tri.nbr[1];
    } else if ((B.x - A.x) * (p.y - A.y) < (p.x - A.x) * (B.y - A.y)) {
      next = tri.nbr[2];
    } else {
      found = true;
      break;
    }
    if (next == NONE) return refuse();
    t = next;
  }
  if (!found) {
    t = NONE;
    for (std::size_t i = 0; i < tris_.size() && t == NONE; ++i) {
      const DTri& tri = tris_[i];
      if (!tri.alive) continue;
      const Point& A = points_[tri.v[0]];
      const Point& B = points_[tri.v[1]];
      const Point& C = points_[tri.v[2]];
      if ((p.y - B.y) * (C.x - B.x) - (p.x - B.x) * (C.y - B.y) >= 0 &&
          (p.y - C.y) * (A.x - C.x) - (p.x - C.x) * (A.y - C.y) >= 0 &&
          (B.x - A.x) * (p.y - A.y) - (p.x - A.x) * (B.y - A.y) >= 0) {
        t = i;
      }
    }
    if (t == NONE) return refuse();
  }
  for (std::size_t k = 0; k < 3; ++k) {
    const std::size_t v = tris_[t].v[k];
    const double dx = points_[v].x - p.x, dy = points_[v].y - p.y;
    // A point within 1e-6 of a corner yields that corner's index as a success, so callers can
    // receive the same index twice.
    if (dx * dx + dy * dy < 1e-12) return {true, v};
  }

  // A new stamp value empties the cavity set without clearing marks_.
  ++stamp_;
  marks_[t] = stamp_;
  std::vector<std::size_t> bad{t};
  for (std::size_t b = 0; b < bad.size(); ++b) {
    const DTri tri = tris_[bad[b]];
    for (std::size_t n : tri.nbr) {
      if (n == NONE || marks_[n] == stamp_) continue;
      const DTri& o = tris_[n];
      const double ax = points_[o.v[0]].x - p.x, ay = points_[o.v[0]].y - p.y;
      const double bx = points_[o.v[1]].x - p.x, by = points_[o.v[1]].y - p.y;
      const double cx = points_[o.v[2]].x - p.x, cy = points_[o.v[2]].y - p.y;
      const double det = (ax * by - ay * bx) * (cx * cx + cy * cy) +
                         (ax * ax + ay * ay) * (bx * cy - by * cx) -
                         (bx * bx + by * by) * (ax * cy - ay * cx);
      // Strictly inside the circumcircle only: a neighbour whose circle passes exactly through the
      // point is left alone.
      if (det > 0) {
        marks_[n] = stamp_;
        bad.push_back(n);
      }
    }
  }
  struct Edge {
    std::size_t from, to, outside;
  };
  std::vector<Edge> boundary;
  for (std::size_t b : bad) {
    DTri& tri = tris_[b];
    const std::array<Edge, 3> edges = {Edge{tri.v[1], tri.v[2], tri.nbr[0]},
                                       Edge{tri.v[2], tri.v[0], tri.nbr[1]},
                                       Edge{tri.v[0], tri.v[1], tri.nbr[2]}};
    for (const Edge& e : edges) {
      if (e.outside == NONE || marks_[e.outside] != stamp_) boundary.push_back(e);
    }
    tri.alive = false;
  }
  const std::size_t k = points_.size();
  points_.push_back(p);
  const std::size_t first = tris_.size();
  for (const Edge& e : boundary) {
    const std::size_t made = tris_.size();
    // The new point takes slot 2, so the triangle beyond the cavity edge belongs in neighbour slot
    // 2.
    tris_.push_back(DTri{{e.from, e.to, k}, {NONE, NONE, e.outside}});
    marks_.push_back(0);
    if (e.outside == NONE) continue;
    DTri& o = tris_[e.outside];
    const std::array<std::pair<std::size_t, std::size_t>, 3> sides = {
        std::pair{o.v[1], o.v[2]}, std::pair{o.v[2], o.v[0]}, std::pair{o.v[0], o.v[1]}};
    for (std::size_t s = 0; s < 3; ++s) {
      const auto [u, w] = sides[s];
      if ((u == e.from && w == e.to) || (u == e.to && w == e.from)) {
        o.nbr[s] = made;
        break;
      }
    }
  }
  // Fan triangles are joined along the sides that meet at the new point. With edges 0-1, 1-2, 2-0
  // and new point 3, triangle (0,1,3) gets (1,2,3) in slot 0 and (2,0,3) in slot 1.
  for (std::size_t i = first; i < tris_.size(); ++i) {
    const std::size_t q = tris_[i].v[0], r = tris_[i].v[1];
    for (std::size_t j = first; j < tris_.size(); ++j) {
      if (tris_[j].v[0] == r) {
        tris_[i].nbr[0] = j;
        break;
      }
    }
    for (std::size_t j = first; j < tris_.size(); ++j) {
      if (tris_[j].v[1] == q) {
        tris_[i].nbr[1] = j;
        break;
      }
    }
  }
  last_ = first;
  return {true, k};
}

}  // namespace ostrel::algo::puppet
