/*
 * Moves points by a set of quads, each with source corners and destination corners, so that quads
 * which touch stay joined. Planes may first go through straighten, which levels or uprights
 * destination edges; make then merges linked corners, refuses quads it cannot invert and builds
 * the homographies and neighbour links that map reads. Each plane is carried from source to
 * destination by way of the unit square. The JSON part at the end stores corners as four number
 * pairs in corner order.
 */
#include "ostrel/algo/perspective.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrel/base/json.hpp"

namespace ostrel::algo::perspective {
namespace {

using geom::Point;
using transform::Homography;

// Largest gap on each axis, in the corners' own units and inclusive, at which two corners count as
// one: offsets (0.5, 0.5) link, (0.6, 0) do not.
constexpr double LINK = 0.5;

bool near(const Point& a, const Point& b) {
  return std::abs(a.x - b.x) <= LINK && std::abs(a.y - b.y) <= LINK;
}

// The turn at every corner has one strict sign (a NaN fails both tests).
bool strictly_convex(const Corners& q) {
  // Either winding passes, but not a mix. A repeated corner or three in a line gives a cross
  // product of 0, which clears both flags, and a self-crossing quad has both signs.
  bool positive = true, negative = true;
  for (std::size_t k = 0; k < 4; ++k) {
    const Point& prev = q[(k + 3) % 4];
    const Point& here = q[k];
    const Point& next = q[(k + 1) % 4];
    const double cross = (here.x - prev.x) * (next.y - here.y) - (here.y - prev.y) * (next.x - here.x);
    positive = positive && cross > 0;
    negative = negative && cross < 0;
  }
  return positive || negative;
}

// Edge k runs from corner k to the next. Both directions are tried, since two quads of the same
// winding run along their common edge in opposite ways.
bool shares_edge(const Corners& a, std::size_t k, const Corners& b) {
  const Point& p = a[k];
  const Point& q = a[(k + 1) % 4];
  for (std::size_t j = 0; j < 4; ++j) {
    const Point& r = b[j];
    const Point& s = b[(j + 1) % 4];
    if ((near(p, r) && near(q, s)) || (near(p, s) && near(q, r))) return true;
  }
  return false;
}

double segment_distance(const Point& p, const Point& a, const Point& b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  // A segment of zero length takes t = 0, so the result is the distance to a instead of a division
  // by zero. The clamp below keeps the foot on the segment.
  double t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

bool finite(const Point& p) {
  return std::isfinite(p.x) && std::isfinite(p.y);
}

}  // namespace

// Only ASCII letters are folded, and nothing is trimmed, so a word with spaces around it yields
// nullopt.
std::optional<Straighten> parse_straighten(std::string_view word) {
  std::string lower(word);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "h" || lower == "horizontal" || lower == "level") return Straighten::Horizontal;
  if (lower == "v" || lower == "vertical") return Straighten::Vertical;
  if (lower == "auto" || lower == "both") return Straighten::Auto;
  return std::nullopt;
}

std::vector<CornerGroup> linked_corners(const std::vector<Plane>& planes) {
  std::vector<CornerGroup> groups;
  for (std::size_t i = 0; i < planes.size(); ++i) {
    for (std::size_t k = 0; k < 4; ++k) {
      const Point& c = planes[i].src[k];
      // A corner is compared with the first member of a group only, so groups do not grow by
      // chaining: source corners at x = 0, 0.4 and 0.8 on one row give {0, 0.4} and {0.8}.
      auto g = std::ranges::find_if(groups, [&](const CornerGroup& group) {
        const auto [pi, pk] = group.front();
        return near(planes[pi].src[pk], c);
      });
      if (g == groups.end()) {
        groups.push_back({{i, k}});
      } else {
        g->emplace_back(i, k);
      }
    }
  }
  return groups;
}

// Linking is judged by source corners alone, yet the destinations are averaged too, however far
// apart they lie. Source corners at x = 10 and 10.4 both become 10.2. The groups are found before
// any corner moves.
void unify(std::vector<Plane>& planes) {
  for (const CornerGroup& group : linked_corners(planes)) {
    if (group.size() < 2) continue;
    const double n = static_cast<double>(group.size());
    Point src, dst;
    for (const auto& [i, k] : group) {
      src.x += planes[i].src[k].x / n;
      src.y += planes[i].src[k].y / n;
      dst.x += planes[i].dst[k].x / n;
      dst.y += planes[i].dst[k].y / n;
    }
    for (const auto& [i, k] : group) {
      planes[i].src[k] = src;
      planes[i].dst[k] = dst;
    }
  }
}

void straighten(std::vector<Plane>& planes, Straighten mode) {
  if (planes.empty()) return;
  unify(planes);
  // Grouped again because unify has moved corners. The first member's destination stands for its
  // whole group, so the edges below move shared points and not separate copies, and planes stay
  // joined.
  const std::vector<CornerGroup> groups = linked_corners(planes);
  std::vector<std::array<std::size_t, 4>> group_of(planes.size());
  std::vector<Point> at(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const auto [pi, pk] = groups[g].front();
    at[g] = planes[pi].dst[pk];
    for (const auto& [i, k] : groups[g]) group_of[i][k] = g;
  }
  for (std::size_t p = 0; p < planes.size(); ++p) {
    for (std::size_t k = 0; k < 4; ++k) {
      // References into the shared points: each edge starts from what earlier edges left, so the
      // order of planes and corners affects the result.
      Point& a = at[group_of[p][k]];
      Point& b = at[group_of[p][(k + 1) % 4]];
      const double dx = std::abs(b.x - a.x), dy = std::abs(b.y - a.y);
      // An edge is levelled if it is at least as wide as it is tall, so a tie counts as
      // horizontal. From (0, 0) to (10, 2) both ends get y = 1. The single-direction modes leave
      // edges of the other kind alone.
      if (mode != Straighten::Vertical && dx >= dy) {
        const double y = (a.y + b.y) / 2;
        a.y = y;
        b.y = y;
      } else if (mode != Straighten::Horizontal && dx < dy) {
        const double x = (a.x + b.x) / 2;
        a.x = x;
        b.x = x;
      }
    }
  }
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (const auto& [i, k] : groups[g]) planes[i].dst[k] = at[g];
  }
}

std::optional<PerspectiveMap> PerspectiveMap::make(std::vector<Plane> planes) {
  if (planes.empty()) return std::nullopt;
  // Must come before the convexity test and the homographies: merging can change a quad's shape,
  // and both have to see the final corners.
  unify(planes);
  for (const Plane& p : planes) {
    if (!strictly_convex(p.src) || !strictly_convex(p.dst)) return std::nullopt;
  }
  PerspectiveMap map;
  for (std::size_t i = 0; i < planes.size(); ++i) {
    // Both quads are matched to the same unit square, so a point's square coordinates found in the
    // source quad can be used directly in the destination quad.
    const auto to_src = Homography::rect_to_quad(0, 0, 1, 1, planes[i].src);
    const auto to_dst = Homography::rect_to_quad(0, 0, 1, 1, planes[i].dst);
    if (!to_src || !to_dst) return std::nullopt;
    const auto from_src = to_src->inverse();
    if (!from_src) return std::nullopt;
    PlaneMap pm{{}, *to_src, *from_src, *to_dst, planes[i].src};
    for (std::size_t k = 0; k < 4; ++k) {
      // The lowest-numbered plane sharing the edge is taken. Its index is valid in planes_ because
      // one entry is pushed for each plane, in the same order.
      for (std::size_t j = 0; j < planes.size(); ++j) {
        if (j != i && shares_edge(planes[i].src, k, planes[j].src)) {
          pm.neighbours[k] = j;
          break;
        }
      }
    }
    map.planes_.push_back(std::move(pm));
  }
  return map;
}

Point PerspectiveMap::map(Point p) const {
  // Slack in square coordinates, so that rounding does not leave a point on a common edge outside
  // both planes. The first plane that holds the point wins.
  constexpr double TOL = 1e-9;
  const PlaneMap* chosen = nullptr;
  Point uv;
  for (const PlaneMap& pm : planes_) {
    const Point s = pm.src_to_square.apply(p);
    if (s.x >= -TOL && s.x <= 1 + TOL && s.y >= -TOL && s.y <= 1 + TOL) {
      chosen = &pm;
      uv = s;
      break;
    }
  }
  if (!chosen) {
    double best = std::numeric_limits<double>::infinity();
    for (const PlaneMap& pm : planes_) {
      double d = std::numeric_limits<double>::infinity();
      for (std::size_t k = 0; k < 4; ++k)
        d = std::min(d, segment_distance(p, pm.src[k], pm.src[(k + 1) % 4]));
      // A point outside every plane goes to the one with the nearest edge, and its uv stays
      // unclamped, so that plane's homography extends beyond its quad. Testing chosen first
      // ensures a choice even if no distance is finite; make returns no map without planes.
      if (!chosen || d < best) {
        chosen = &pm;
        best = d;
      }
    }
    uv = chosen->src_to_square.apply(p);
  }
  Point q = chosen->square_to_dst.apply(uv);
  if (!finite(q)) return p;
  const double uc = std::clamp(uv.x, 0.0, 1.0), vc = std::clamp(uv.y, 0.0, 1.0);
  // Entry k belongs to edge k, in the order of neighbours: a weight that falls from 1 on the edge
  // to 0 on the opposite one, and the point of the edge level with uv. At uv (0.3, 0.25), edge 0
  // has weight 0.75 and point (0.3, 0).
  const std::array<std::pair<double, Point>, 4> seams = {{
      {1 - vc, {uc, 0}},
      {uc, {1, vc}},
      {vc, {uc, 1}},
      {1 - uc, {0, vc}},
  }};
  Point out = q;
  for (std::size_t k = 0; k < 4; ++k) {
    const auto& [w, e] = seams[k];
    if (!chosen->neighbours[k] || !(w > 0)) continue;
    const PlaneMap& n = planes_[*chosen->neighbours[k]];
    const Point d = chosen->square_to_dst.apply(e);
    // The neighbour's destination for the same source point of the edge. Each side moves half the
    // gap towards the other: with d.x = 10 and dn.x = 12, this seam adds 1 at the edge and 0.5 at
    // weight 0.5.
    const Point dn = n.square_to_dst.apply(n.src_to_square.apply(chosen->square_to_src.apply(e)));
    out.x += w * ((d.x + dn.x) / 2 - d.x);
    out.y += w * ((d.y + dn.y) / 2 - d.y);
  }
  return out;
}

}  // namespace ostrel::algo::perspective

namespace ostrel::base::json {

using algo::perspective::Corners;
using Pair = std::array<double, 2>;

Result<Corners> CornersCodec::read(const Value& v) {
  auto pairs = Codec<std::array<Pair, 4>>::read(v);
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  Corners out;
  for (std::size_t i = 0; i < 4; ++i) out[i] = {(*pairs)[i][0], (*pairs)[i][1]};
  return out;
}

void CornersCodec::write(Writer& w, const Corners& c) {
  w.begin_array();
  for (const geom::Point& p : c) Codec<Pair>::write(w, {p.x, p.y});
  w.end_array();
}

void CornersCodec::walk(FloatWalk& w, const Corners& c) {
  // A failure is tested between corners, after pop, so each pushed index is also removed when its
  // pair fails.
  for (std::size_t i = 0; i < 4 && !w.failed(); ++i) {
    w.push_index(i);
    Codec<Pair>::walk(w, {c[i].x, c[i].y});
    w.pop();
  }
}

template struct RecordCodec<algo::perspective::Plane>;

}  // namespace ostrel::base::json
