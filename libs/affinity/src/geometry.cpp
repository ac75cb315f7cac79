/*
 * Turns one object into an outline in its own coordinates, choosing by class tag between a stored
 * curve, a compound and the shape generator. A compound calls back into the same choice for each
 * child, moves the child's path into its own coordinates and appends it. One Walk is shared by the
 * whole tree, so the node budget and the loop check cover all levels together. An empty result
 * means there is no usable outline; inside a compound it leaves out just that child, unless the
 * budget ran out.
 */
#include "geometry.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <unordered_set>

namespace ostrel::affinity::geometry {
namespace {

using model::Point;
using model::SubPath;
using stream::Value;

// `element` is the position in the stored element list, control points included. Rounded corners
// refer to that position and not to the count of anchors.
struct Anchor {
  std::optional<Point> in_control;
  std::optional<Point> out_control;
  Point point;
  std::size_t element = 0;
};

struct CornerPair {
  std::int64_t index;
  double radius;
};

// What one outline call has spent, over a compound's whole tree.
struct Walk {
  std::uint64_t nodes = 0;
  std::unordered_set<std::uint32_t> compounds;  // those being built, to leave a loop out
  // Lets a compound tell a spent budget, which ends the whole outline, from a child that merely
  // could not be read.
  bool over = false;
};

std::optional<std::vector<CornerPair>> corner_list(const Reader& r, std::uint32_t curves) {
  const auto c = r.stream.obj(curves, tag("CnrD"));
  const stream::Object* o = c ? r.stream.at(*c) : nullptr;
  if (!o || o->fields.size() < 3) return std::nullopt;
  const auto* indices = o->fields[1].second.as<stream::Array>();
  const auto* radii = o->fields[2].second.as<stream::Array>();
  if (!indices || !radii) return std::nullopt;
  std::vector<CornerPair> out;
  // The two arrays are matched by position, and items beyond the shorter one are ignored.
  const std::size_t n = std::min(indices->items.size(), radii->items.size());
  for (std::size_t k = 0; k < n; ++k) {
    const auto i = indices->items[k].integer();
    const auto rad = radii->items[k].finite();
    // Negative indices and radii that are zero, negative or not finite are dropped, so later code
    // sees only positive radii.
    if (i && *i >= 0 && rad && *rad > 0) out.push_back({*i, *rad});
  }
  return out;
}

// The anchors of one subpath, or none when an element is malformed.
std::optional<std::vector<Anchor>> anchors(const stream::Array& elements) {
  std::vector<Anchor> out;
  std::optional<Point> pending;
  for (std::size_t i = 0; i < elements.items.size(); ++i) {
    const auto* b = elements.items[i].as<stream::Bytes>();
    // An element is 18 bytes: x and y as doubles, a byte that is not read, and the type in byte
    // 17. memcpy is used because the bytes need not be aligned for a double.
    if (!b || b->bytes.size() != 18) return std::nullopt;
    double x = 0, y = 0;
    std::memcpy(&x, b->bytes.data(), 8);
    std::memcpy(&y, b->bytes.data() + 8, 8);
    const std::uint8_t type = b->bytes[17];
    if (!std::isfinite(x) || !std::isfinite(y) || type > 2) return std::nullopt;
    const Point p{x, y};
    // Type 0 is an anchor, type 2 the control point ahead of the next anchor, type 1 the one after
    // the last anchor. The types 0, 1, 2, 0 make two anchors, the first with an outgoing and the
    // second with an incoming control. A type 1 before any anchor has nothing to attach to and is
    // passed over.
    if (type == 2) {
      pending = p;
    } else if (type == 0) {
      out.push_back({pending, std::nullopt, p, i});
      // Without the reset the control point would also be given to the following anchor.
      pending.reset();
    } else if (!out.empty()) {
      out.back().out_control = p;
    }
  }
  return out;
}

// Needs at least one anchor. Every segment is a cubic, and a missing control falls back to its own
// anchor, so two missing controls give a straight line. No closing segment is added; only the flag
// says that the path is closed.
SubPath plain(const std::vector<Anchor>& a, bool closed) {
  SubPath s;
  s.start = a[0].point;
  s.closed = closed;
  for (std::size_t k = 1; k < a.size(); ++k)
    s.segments.push_back({a[k - 1].out_control.value_or(a[k - 1].point), a[k].in_control.value_or(a[k].point), a[k].point});
  return s;
}

Point add(Point a, Point b, double s) { return {a.x + b.x * s, a.y + b.y * s}; }

// Cuts each corner with a radius back along both edges and bridges the gap with one cubic. Control
// points of the anchors are ignored, so it is meant for straight-edged lists only.
SubPath rounded(std::vector<Anchor> a, bool closed, const std::vector<CornerPair>& corners) {
  std::vector<double> radius(a.size(), 0);
  // When several pairs name the same element, the largest radius counts.
  for (std::size_t k = 0; k < a.size(); ++k)
    for (const CornerPair& c : corners)
      if (c.index >= 0 && static_cast<std::uint64_t>(c.index) == a[k].element) radius[k] = std::max(radius[k], c.radius);
  // A closed list may repeat its first point at the end. Left in, the repeat would make a
  // zero-length edge and hide the real angle at the seam, so the two become one corner with the
  // larger radius.
  if (closed && a.size() > 1 && a.front().point == a.back().point) {
    radius.front() = std::max(radius.front(), radius.back());
    a.pop_back();
    radius.pop_back();
  }
  struct Corner {
    Point start, c1, c2, end;
    bool sharp = true;
  };
  const std::size_t m = a.size();
  std::vector<Corner> out(m);
  for (std::size_t k = 0; k < m; ++k) {
    const Point p = a[k].point;
    Corner& c = out[k];
    c = {p, p, p, p, true};
    // The two ends of an open path have only one edge and stay sharp.
    const bool has_neighbours = closed ? m > 1 : (k > 0 && k + 1 < m);
    if (!has_neighbours) continue;
    const Point prev = a[(k + m - 1) % m].point, next = a[(k + 1) % m].point;
    const auto toward = [&](Point q, double& half) {
      const double dx = q.x - p.x, dy = q.y - p.y, len = std::hypot(dx, dy);
      // Half the edge is the most one corner may take, so the corners at both ends of an edge
      // cannot overlap.
      half = len / 2;
      return len > 0 ? Point{dx / len, dy / len} : Point{0, 0};
    };
    double h1 = 0, h2 = 0;
    const Point u1 = toward(prev, h1), u2 = toward(next, h2);
    const double theta = std::acos(std::clamp(u1.x * u2.x + u1.y * u2.y, -1.0, 1.0));
    // theta is the angle between the two edges seen from the corner. Near 0 the path folds back
    // and the division by t would blow up; near pi it runs straight on and there is nothing to
    // round.
    if (theta < 1e-6 || radius[k] <= 0 || std::numbers::pi - theta < 1e-6) continue;
    const double t = std::tan(theta / 2);
    // A circle of the given radius touches the edges at radius / tan(theta / 2) from the corner.
    // For a right angle and radius 10, t is 1, d is 10 and the control length L is about 5.52. If
    // an edge is only 12 long, d drops to 6 and L to about 3.31, because t * d is the radius that
    // really fits.
    const double d = std::min({radius[k] / t, h1, h2});
    const double L = 4.0 / 3.0 * std::tan((std::numbers::pi - theta) / 4) * t * d;
    c.start = add(p, u1, d);
    c.c1 = add(c.start, u1, -L);
    c.end = add(p, u2, d);
    c.c2 = add(c.end, u2, -L);
    c.sharp = false;
  }
  SubPath s;
  s.closed = closed;
  s.start = out[0].start;
  for (std::size_t k = 0; k < m; ++k) {
    const Corner& c = out[k];
    // The straight edge from the previous corner comes first, then this corner's own curve. The
    // path already starts at corner 0, so that one has no edge before it.
    if (k > 0) s.segments.push_back({out[k - 1].end, c.start, c.start});
    if (!c.sharp) s.segments.push_back({c.c1, c.c2, c.end});
  }
  // Draws the last edge back to the start, unless the final corner already ends there.
  if (closed && !(out.back().end == s.start)) s.segments.push_back({out.back().end, s.start, s.start});
  return s;
}

std::optional<shapes::Outline> curve(Reader& r, std::uint32_t index, Walk& walk) {
  const stream::Stream& st = r.stream;
  // The curve data hangs on the object itself or, failing that, on its MCrM object.
  std::optional<std::uint32_t> c = st.obj(index, tag("Crvs"));
  if (!c)
    if (const auto m = st.obj(index, tag("MCrM"))) c = st.obj(*m, tag("Crvs"));
  if (!c) return std::nullopt;
  const auto d = st.obj(*c, tag("Data"));
  const stream::Object* data = d ? st.at(*d) : nullptr;
  if (!data || data->fields.size() < 2) return std::nullopt;
  const auto* declared = data->fields[1].second.as<std::uint64_t>();
  if (!declared) return std::nullopt;
  const auto corners = corner_list(r, *c);
  shapes::Outline out;
  for (std::uint64_t i = 0; i < *declared; ++i) {
    // Field 1 holds the number of subpaths, followed by pairs of closed flag and element list;
    // subpath 1 is in fields 4 and 5. Nothing is allocated from the count, and a count too high
    // for the fields present rejects the curve.
    const std::uint64_t at = 2 + 2 * i;
    if (at + 1 >= data->fields.size()) return std::nullopt;
    const bool* closed = data->fields[at].second.as<bool>();
    const auto* elements = data->fields[at + 1].second.as<stream::Array>();
    if (!closed || !elements) return std::nullopt;
    // Counted before the anchors are built, so an oversized list costs no memory here.
    walk.nodes += elements->items.size();
    if (walk.nodes > MAX_NODES) {
      r.warn("curves with more than four million nodes");
      walk.over = true;
      return std::nullopt;
    }
    auto list = anchors(*elements);
    if (!list) return std::nullopt;
    if (list->empty()) continue;
    // A lone anchor is kept as a subpath with a start and no segments.
    if (list->size() == 1) {
      SubPath s;
      s.start = list->front().point;
      s.closed = *closed;
      out.path.push_back(std::move(s));
      continue;
    }
    // A control point lying on its own anchor bends nothing, so it counts as absent. Rounding
    // drops the controls and is therefore used only when no anchor has a real one.
    const bool straight = std::all_of(list->begin(), list->end(), [](const Anchor& a) {
      return (!a.in_control || *a.in_control == a.point) && (!a.out_control || *a.out_control == a.point);
    });
    if (i == 0 && corners && !corners->empty() && straight) {
      out.path.push_back(rounded(std::move(*list), *closed, *corners));
    } else {
      out.path.push_back(plain(*list, *closed));
    }
  }
  if (corners && *declared >= 2) r.warn("rounded corners on curves with several subpaths (only the first is rounded)");
  // Goes by the subpaths kept, not by the declared count, since empty ones were skipped.
  out.even_odd = out.path.size() >= 2;
  return out;
}

std::optional<shapes::Outline> outline_in(Reader& r, std::uint32_t index, Tag cls, const model::Affine& world,
                                          Walk& walk, int depth);

std::optional<shapes::Outline> compound(Reader& r, std::uint32_t index, const model::Affine& world, Walk& walk,
                                        int depth) {
  if (depth >= MAX_COMPOUND_DEPTH) {
    r.warn("compound shapes nested deeper than 128 levels (left out)");
    return std::nullopt;
  }
  // A compound already being built further up means the tree loops, so it is left out here. The
  // erase at the end lets the same compound appear again beside itself, and it must stay paired
  // with this insert.
  if (!walk.compounds.insert(index).second) return std::nullopt;
  shapes::Outline out;
  out.even_odd = true;
  for (const std::uint32_t child : r.stream.objs(index, tag("Chld"))) {
    if (++walk.nodes > MAX_NODES) {
      r.warn("curves with more than four million nodes");
      walk.over = true;
    }
    if (walk.over) break;
    const stream::Object* o = r.stream.at(child);
    if (!o) continue;
    const model::Affine x = r.xfrm(child);
    if (const Value* mode = o->field(tag("ComO")))
      if (const auto* p = mode->as<stream::Pair>(); p && (p->first & ~2u) != 0)
        r.warn("compound shapes that intersect or exclude (imported as add)");
    // The child's own transform comes first, then the compound's world transform. The returned
    // path is still in the child's coordinates, which is why it is moved by `x` alone below.
    auto part = outline_in(r, child, o->cls, x.then(world), walk, depth + 1);
    if (!part) continue;
    for (SubPath& s : model::transformed(part->path, x)) out.path.push_back(std::move(s));
  }
  walk.compounds.erase(index);
  if (walk.over) return std::nullopt;
  return out;
}

std::optional<shapes::Outline> outline_in(Reader& r, std::uint32_t index, Tag cls, const model::Affine& world,
                                          Walk& walk, int depth) {
  if (cls == tag("Comp")) return compound(r, index, world, walk, depth);
  if (cls == tag("PCrv") || cls == tag("TxtC")) return curve(r, index, walk);
  const stream::Stream& st = r.stream;
  // The shape sits on the object or on its ShpM object. The box has to be read from whichever of
  // the two held the shape.
  std::optional<std::uint32_t> holder = index;
  std::optional<std::uint32_t> shape = st.obj(index, tag("Shpe"));
  if (!shape) {
    holder = st.obj(index, tag("ShpM"));
    if (holder) shape = st.obj(*holder, tag("Shpe"));
  }
  if (!shape || !holder) return std::nullopt;
  const auto box = st.floats(*holder, tag("ShpB"), 4);
  if (!box) return std::nullopt;
  return shapes::shape(r, *shape, {(*box)[0], (*box)[1], (*box)[2], (*box)[3]}, world);
}

}  // namespace

std::optional<shapes::Outline> outline(Reader& r, std::uint32_t index, Tag cls, const model::Affine& world) {
  // A fresh Walk for each call, so one object's nodes do not count against the next.
  Walk walk;
  return outline_in(r, index, cls, world, walk, 0);
}

}  // namespace ostrel::affinity::geometry
