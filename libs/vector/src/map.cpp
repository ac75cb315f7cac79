/*
 * Maps a cubic Bézier segment through a point function f and appends cubics that approximate its
 * image. split_mapped maps the four control points, and strays compares that curve with the true
 * image at three parameters. Where they differ too much, the segment is halved and each half goes
 * through the same steps, until depth runs out.
 */
#include "ostrel/vector/map.hpp"

#include <cmath>

namespace ostrel::vector::map {
namespace {

using doc::vector::Segment;
using geom::Point;

Point lerp(const Point& a, const Point& b, double t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

Point casteljau(const Segment& s, double t) {
  const Point a = lerp(s[0], s[1], t);
  const Point b = lerp(s[1], s[2], t);
  const Point c = lerp(s[2], s[3], t);
  const Point d = lerp(a, b, t);
  const Point e = lerp(b, c, t);
  return lerp(d, e, t);
}

// The mapped control points give a curve that strays from the true image somewhere the three probes
// can see.
bool strays(const Segment& s, const Segment& mapped, base::FunctionRef<Point(Point)> f) {
  for (double t : {0.25, 0.5, 0.75}) {
    const Point truth = f(casteljau(s, t));
    const Point approx = casteljau(mapped, t);
    const double dx = truth.x - approx.x;
    const double dy = truth.y - approx.y;
    const double dist = std::sqrt(dx * dx + dy * dy);
    // The negated test also counts a NaN distance as straying, so such a segment is split down to
    // depth 0.
    if (!(dist <= 0.1)) return true;
  }
  return false;
}

}  // namespace

void split_mapped(const Segment& segment, base::FunctionRef<Point(Point)> f, std::uint32_t depth,
                  std::vector<Segment>& out) {
  const Segment mapped{f(segment[0]), f(segment[1]), f(segment[2]), f(segment[3])};
  if (depth == 0 || !strays(segment, mapped, f)) {
    out.push_back(mapped);
    return;
  }
  const Point a = lerp(segment[0], segment[1], 0.5);
  const Point b = lerp(segment[1], segment[2], 0.5);
  const Point c = lerp(segment[2], segment[3], 0.5);
  const Point d = lerp(a, b, 0.5);
  const Point e = lerp(b, c, 0.5);
  const Point m = lerp(d, e, 0.5);
  // Left before right keeps out in curve order, and the halves share m, where their images join.
  // At most 2^depth segments are added, 8 for a depth of 3.
  split_mapped({segment[0], a, d, m}, f, depth - 1, out);
  split_mapped({m, e, c, segment[3]}, f, depth - 1, out);
}

}  // namespace ostrel::vector::map
