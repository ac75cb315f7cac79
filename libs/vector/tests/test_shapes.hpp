/*
 * Builds small test paths from plain points and works out by geometry alone how much of a pixel a
 * polygon covers. Points written in place become corner-only subpaths, closed unless told
 * otherwise, and subpaths are gathered into a path. The area calculation takes a bare vertex list,
 * such as the star's, and uses no path code, so it can serve as an independent reference.
 */
#pragma once
// Paths and reference coverage shared by the vector tests.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "ostrel/doc/vector/path.hpp"
#include "ostrel/geom/point.hpp"

namespace ostrel::vector::testing {

using doc::vector::Knot;
using doc::vector::Path;
using doc::vector::Subpath;
using geom::Point;

inline Subpath polygon_subpath(std::initializer_list<Point> pts, bool closed = true) {
  Subpath sp;
  sp.closed = closed;
  for (Point p : pts) sp.knots.push_back(Knot::corner(p));
  return sp;
}

inline Path path_of(std::vector<Subpath> subpaths) {
  Path p;
  p.subpaths = std::move(subpaths);
  return p;
}

// A star of `points` vertices alternating between the two radii.
inline std::vector<Point> star(double cx, double cy, double r_out, double r_in, int points) {
  std::vector<Point> out;
  for (int i = 0; i < points; ++i) {
    const double a = 2 * std::numbers::pi * i / points;
    // Strict alternation round the loop needs an even `points`: with 5, vertices 4 and 0 are
    // neighbours and both get r_out.
    const double r = i % 2 == 0 ? r_out : r_in;
    out.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return out;
}

// Area of the part of a simple polygon inside the pixel square (x, y)–(x + 1, y + 1), by clipping.
inline double clipped_area(const std::vector<Point>& poly, double x, double y) {
  std::vector<Point> cur = poly, next;
  auto clip = [&](auto inside, auto cut) {
    next.clear();
    for (std::size_t i = 0; i < cur.size(); ++i) {
      const Point a = cur[i], b = cur[(i + 1) % cur.size()];
      const bool ia = inside(a), ib = inside(b);
      if (ia) next.push_back(a);
      // A cut is made only when the two ends lie on different sides of the line, so for finite
      // points the divisors b.x - a.x and b.y - a.y below are not zero.
      if (ia != ib) next.push_back(cut(a, b));
    }
    cur.swap(next);
  };
  auto vertical = [&](double xe, bool keep_right) {
    clip([&](Point p) { return keep_right ? p.x >= xe : p.x <= xe; },
         [&](Point a, Point b) {
           return Point{xe, a.y + (b.y - a.y) * (xe - a.x) / (b.x - a.x)};
         });
  };
  auto horizontal = [&](double ye, bool keep_below) {
    clip([&](Point p) { return keep_below ? p.y >= ye : p.y <= ye; },
         [&](Point a, Point b) {
           return Point{a.x + (b.x - a.x) * (ye - a.y) / (b.y - a.y), ye};
         });
  };
  vertical(x, true);
  vertical(x + 1, false);
  horizontal(y, true);
  horizontal(y + 1, false);
  // If clipping left nothing, this loop does not run, `% cur.size()` is not reached and the area
  // is 0.
  double twice = 0;
  for (std::size_t i = 0; i < cur.size(); ++i) {
    const Point a = cur[i], b = cur[(i + 1) % cur.size()];
    twice += a.x * b.y - b.x * a.y;
  }
  return std::fabs(twice) / 2;
}

}  // namespace ostrel::vector::testing
