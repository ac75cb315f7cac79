/*
 * Turns each subpath into a polyline with a parallel list of flags marking the points that stand
 * for knots. One pass counts the points and a second emits them, using the same straightness test
 * and piece count so that the two agree.
 */
#include "ostrel/vector/flatten.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "curve.hpp"
#include "ostrel/base/saturating.hpp"

namespace ostrel::vector::flatten {
namespace {

using detail::is_straight;
using detail::piece_count;
using doc::vector::Segment;
using geom::Point;

// Shared by the whole path. It is a target, not a hard cap: straight segments are not thinned and
// each curve keeps at least one piece.
constexpr std::uint64_t kPointBudget = 1048576;

bool near(const Point& a, const Point& b) {
  return std::fabs(a.x - b.x) <= 1e-12 && std::fabs(a.y - b.y) <= 1e-12;
}

Point bernstein(const Segment& s, double t) {
  const double mt = 1 - t;
  const double a = mt * mt * mt;
  const double b = 3 * mt * mt * t;
  const double c = 3 * mt * t * t;
  const double d = t * t * t;
  return {a * s[0].x + b * s[1].x + c * s[2].x + d * s[3].x,
          a * s[0].y + b * s[1].y + c * s[2].y + d * s[3].y};
}

}  // namespace

std::vector<Polyline> flatten_path(const doc::vector::Path& path, double tolerance) {
  // The first pass sizes the whole result so that the budget can thin every curve evenly.
  std::uint64_t count = 0;
  for (const auto& sp : path.subpaths) {
    count = base::sat_add<std::uint64_t>(count, 1);
    detail::for_each_segment(sp, [&](const Segment& s) {
      count = base::sat_add<std::uint64_t>(count, is_straight(s) ? 1 : piece_count(s, tolerance));
    });
  }
  const bool scaled = count > kPointBudget;
  // A count of 4194304 gives 0.25, so a curve of 10 pieces is drawn with 2.
  const double scale = scaled ? static_cast<double>(kPointBudget) / static_cast<double>(count) : 1.0;

  std::vector<Polyline> out;
  out.reserve(path.subpaths.size());
  for (const auto& sp : path.subpaths) {
    Polyline& pl = out.emplace_back();
    pl.closed = sp.closed;
    // The empty polyline stays, so results match subpaths by index.
    if (sp.knots.empty()) continue;
    auto& pts = pl.points;
    auto& flags = pl.anchors;
    pts.push_back(sp.knots.front().anchor);
    flags.push_back(true);
    detail::for_each_segment(sp, [&](const Segment& s) {
      if (is_straight(s)) {
        // Merging avoids a zero-length edge; the kept point takes over the anchor flag.
        if (near(s[3], pts.back())) {
          flags.back() = true;
        } else {
          pts.push_back(s[3]);
          flags.push_back(true);
        }
        return;
      }
      std::uint32_t n = piece_count(s, tolerance);
      if (scaled) {
        const double m = std::floor(scale * n);
        n = m < 1 ? 1 : static_cast<std::uint32_t>(m);
      }
      for (std::uint32_t k = 1; k <= n; ++k) {
        // At k == n the parameter is exactly 1, so the curve ends on the knot's anchor without
        // rounding error.
        const Point p = bernstein(s, static_cast<double>(k) / static_cast<double>(n));
        if (near(p, pts.back())) {
          if (k == n) flags.back() = true;
          continue;
        }
        pts.push_back(p);
        flags.push_back(k == n);
      }
    });
    // The closing segment has returned to the first point, which a closed polyline must not
    // repeat.
    if (sp.closed && pts.size() >= 2 && near(pts.back(), pts.front())) {
      pts.pop_back();
      flags.pop_back();
      flags.front() = true;
    }
  }
  return out;
}

}  // namespace ostrel::vector::flatten
