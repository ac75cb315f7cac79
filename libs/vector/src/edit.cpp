/*
 * Edits paths in place: knots are added, deleted, moved and converted, handles dragged and
 * segments bent, at addresses made of a subpath and a knot index. Each operation resolves its
 * addresses before it changes anything, so an error leaves the path as it was. A knot's smooth
 * flag steers what follows an edit: handle drags and bends turn the opposite handle of a smooth
 * knot, while the curvature operations recompute its handles from the neighbouring anchors. Adding
 * or deleting renumbers what lies behind the change, so addresses obtained earlier may then name
 * other knots.
 */
#include "ostrel/vector/edit.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ostrel/base/number_format.hpp"

namespace ostrel::vector::edit {
namespace {

using doc::vector::Knot;
using doc::vector::Subpath;

// Below this distance a handle counts as lying on its anchor.
constexpr double kRetracted = 1e-9;

double dist(Point a, Point b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

EditError no_knot(KnotAddress a) {
  return EditError(
      fmt::format("no knot {} in subpath {}", base::format_number(a.knot), base::format_number(a.subpath)));
}

EditError no_segment(KnotAddress a) {
  return EditError(fmt::format("no segment leaves knot {} of subpath {}", base::format_number(a.knot),
                               base::format_number(a.subpath)));
}

// The pointer reaches into the path's own knot vector, so it holds only until knots or subpaths
// are inserted or erased.
std::expected<Knot*, EditError> find_knot(Path& path, KnotAddress a) {
  if (a.subpath >= path.subpaths.size()) return std::unexpected(no_knot(a));
  auto& knots = path.subpaths[a.subpath].knots;
  if (a.knot >= knots.size()) return std::unexpected(no_knot(a));
  return &knots[a.knot];
}

// The index of the knot a segment runs to.
std::expected<std::size_t, EditError> find_segment(const Path& path, KnotAddress a) {
  if (a.subpath >= path.subpaths.size()) {
    return std::unexpected(EditError(fmt::format("no subpath {}", base::format_number(a.subpath))));
  }
  const Subpath& sp = path.subpaths[a.subpath];
  const std::size_t n = sp.knots.size();
  // Testing a.knot < n first keeps the + 1 from wrapping round on the largest index. The last knot
  // starts a segment only in a closed subpath, and a lone knot starts none even there.
  if (a.knot < n && a.knot + 1 < n) return static_cast<std::size_t>(a.knot + 1);
  if (n > 1 && a.knot == n - 1 && sp.closed) return std::size_t{0};
  return std::unexpected(no_segment(a));
}

// Looks only at whether both handles are retracted: a segment whose handles lie along its chord
// draws as a line but still counts as a curve here.
bool is_straight(const Knot& from, const Knot& to) {
  return dist(from.out_ctrl, from.anchor) < kRetracted && dist(to.in_ctrl, to.anchor) < kRetracted;
}

// Turns `other` to the far side of the anchor from `moved`, keeping its own length; a handle on the
// anchor has no direction to keep, and a handle dragged onto the anchor gives none to follow.
void turn_opposite(Point anchor, Point moved, Point& other) {
  // With the anchor at (0, 0), `moved` at (3, 4) and a handle of length 10, the other handle lands
  // on (-6, -8).
  const double l = dist(other, anchor);
  const double d = dist(moved, anchor);
  if (l > kRetracted && d > kRetracted) {
    other = {anchor.x - l * (moved.x - anchor.x) / d, anchor.y - l * (moved.y - anchor.y) / d};
  }
}

Point lerp(Point a, Point b, double t) {
  return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
}

void shift(Point& p, Offset d) {
  p.x += d.dx;
  p.y += d.dy;
}

}  // namespace

Point eval(const Segment& s, double t) {
  const double u = 1 - t;
  const double b0 = u * u * u, b1 = 3 * t * u * u, b2 = 3 * t * t * u, b3 = t * t * t;
  return {b0 * s[0].x + b1 * s[1].x + b2 * s[2].x + b3 * s[3].x,
          b0 * s[0].y + b1 * s[1].y + b2 * s[2].y + b3 * s[3].y};
}

std::expected<KnotAddress, EditError> add_anchor(Path& path, KnotAddress segment, double t) {
  if (!(t > 0 && t < 1)) return std::unexpected(EditError("`t` must be strictly between 0 and 1"));
  auto next = find_segment(path, segment);
  if (!next) return std::unexpected(next.error());
  auto& knots = path.subpaths[segment.subpath].knots;
  Knot& a = knots[segment.knot];
  Knot& b = knots[*next];
  Knot inserted;
  if (is_straight(a, b)) {
    // Retracted handles make the speed along the line uneven, so the curve's own formula places
    // the point: t = 0.25 lands 0.15625 of the way along.
    inserted = Knot::corner(eval({a.anchor, a.out_ctrl, b.in_ctrl, b.anchor}, t));
  } else {
    // De Casteljau's split: both halves together trace the old curve, up to rounding. The facing
    // handles of the neighbours shorten but keep their direction, and the new knot is smooth
    // because r0, its anchor and r1 lie on one line.
    const Point q0 = lerp(a.anchor, a.out_ctrl, t);
    const Point q1 = lerp(a.out_ctrl, b.in_ctrl, t);
    const Point q2 = lerp(b.in_ctrl, b.anchor, t);
    const Point r0 = lerp(q0, q1, t);
    const Point r1 = lerp(q1, q2, t);
    a.out_ctrl = q0;
    b.in_ctrl = q2;
    inserted = Knot{lerp(r0, r1, t), r0, r1, true};
  }
  // Splitting the closing segment of n knots gives position n, so the knot is appended and the
  // subpath keeps its starting knot. `a` and `b` may dangle after the insertion.
  const std::size_t at = segment.knot + 1;
  knots.insert(knots.begin() + static_cast<std::ptrdiff_t>(at), inserted);
  return KnotAddress{segment.subpath, at};
}

// Returns true when the subpath went with its last knot, which moves later subpaths down by one,
// and false when only the knot went. The neighbours keep their handles, which then shape the
// segment that joins them.
std::expected<bool, EditError> delete_anchor(Path& path, KnotAddress knot) {
  if (auto k = find_knot(path, knot); !k) return std::unexpected(k.error());
  // The count spans the whole path: of two subpaths with one knot each, one may still be deleted.
  std::size_t total = 0;
  for (const Subpath& sp : path.subpaths) total += sp.knots.size();
  if (total <= 1) {
    return std::unexpected(EditError("can't delete the path's only anchor point; delete the path instead"));
  }
  auto& knots = path.subpaths[knot.subpath].knots;
  if (knots.size() > 1) {
    knots.erase(knots.begin() + static_cast<std::ptrdiff_t>(knot.knot));
    return false;
  }
  path.subpaths.erase(path.subpaths.begin() + static_cast<std::ptrdiff_t>(knot.subpath));
  return true;
}

std::expected<void, EditError> move_handle(Path& path, KnotAddress knot, bool out, bool independent,
                                           Point target) {
  auto found = find_knot(path, knot);
  if (!found) return std::unexpected(found.error());
  Knot& k = **found;
  Point& chosen = out ? k.out_ctrl : k.in_ctrl;
  Point& other = out ? k.in_ctrl : k.out_ctrl;
  chosen = target;
  // Clearing the flag makes the break last: later drags of either handle leave the other alone. A
  // corner's handles move singly in any case.
  if (independent) {
    k.smooth = false;
  } else if (k.smooth) {
    turn_opposite(k.anchor, target, other);
  }
  return {};
}

std::expected<void, EditError> bend_segment(Path& path, KnotAddress segment, Offset offset, double t) {
  auto next = find_segment(path, segment);
  if (!next) return std::unexpected(next.error());
  auto& knots = path.subpaths[segment.subpath].knots;
  Knot& a = knots[segment.knot];
  Knot& b = knots[*next];
  if (is_straight(a, b)) {
    // A straight segment is moved whole, by both its end knots, and so stays straight.
    const KnotAddress both[] = {segment, KnotAddress{segment.subpath, *next}};
    return move_anchors(path, both, offset);
  }
  // Grabbing too near an anchor would need unbounded handle travel, hence the clamp.
  t = std::isfinite(t) ? std::clamp(t, 0.05, 0.95) : 0.5;
  // Scales the handle moves so that the grabbed point moves by exactly the offset.
  const double w = 1 / (3 * t * (1 - t) * (t * t + (1 - t) * (1 - t)));
  // The handle nearer the grabbed point takes the larger share. At t = 0.5 both factors are 4/3
  // and each handle weighs 0.375 in the curve, so the point moves by 2 · 0.375 · 4/3 = 1 offset.
  const double fa = (1 - t) * w, fb = t * w;
  a.out_ctrl = {a.out_ctrl.x + fa * offset.dx, a.out_ctrl.y + fa * offset.dy};
  if (a.smooth) turn_opposite(a.anchor, a.out_ctrl, a.in_ctrl);
  b.in_ctrl = {b.in_ctrl.x + fb * offset.dx, b.in_ctrl.y + fb * offset.dy};
  if (b.smooth) turn_opposite(b.anchor, b.in_ctrl, b.out_ctrl);
  return {};
}

std::expected<void, EditError> move_anchors(Path& path, std::span<const KnotAddress> knots, Offset offset) {
  // A knot listed twice must still move once, hence the sorted copy without duplicates.
  std::vector<KnotAddress> list(knots.begin(), knots.end());
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  // Checks the whole list before the first shift, so that one bad address can't leave the path
  // half moved.
  for (const KnotAddress& a : list) {
    if (auto k = find_knot(path, a); !k) return std::unexpected(k.error());
  }
  for (const KnotAddress& a : list) {
    Knot& k = path.subpaths[a.subpath].knots[a.knot];
    shift(k.anchor, offset);
    shift(k.in_ctrl, offset);
    shift(k.out_ctrl, offset);
  }
  return {};
}

std::expected<void, EditError> move_anchors_curvature(Path& path, std::span<const KnotAddress> knots,
                                                      Offset offset) {
  // Runs first because it also validates the addresses that index the subpaths below.
  if (auto moved = move_anchors(path, knots, offset); !moved) return moved;
  std::vector<std::uint64_t> touched;
  touched.reserve(knots.size());
  for (const KnotAddress& a : knots) touched.push_back(a.subpath);
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());

  std::vector<Point> anchors;
  std::vector<bool> corners;
  for (std::uint64_t s : touched) {
    Subpath& sp = path.subpaths[s];
    anchors.clear();
    corners.clear();
    for (const Knot& k : sp.knots) {
      anchors.push_back(k.anchor);
      corners.push_back(!k.smooth);
    }
    // The whole subpath is recomputed, since a moved anchor changes its neighbours' tangents too.
    // Handles set by hand on smooth knots are replaced; corners keep theirs.
    const auto flow = curvature_knots(anchors, corners, sp.closed);
    for (std::size_t i = 0; i < sp.knots.size(); ++i) {
      Knot& k = sp.knots[i];
      if (!k.smooth) continue;
      k.in_ctrl = flow[i].in_ctrl;
      k.out_ctrl = flow[i].out_ctrl;
    }
  }
  return {};
}

std::expected<void, EditError> convert_point(Path& path, KnotAddress knot, std::optional<Point> out_handle) {
  auto found = find_knot(path, knot);
  if (!found) return std::unexpected(found.error());
  Knot& k = **found;
  if (out_handle) {
    k.out_ctrl = *out_handle;
    // Mirrors the handle through the anchor: with the anchor at (10, 10), a handle at (14, 12)
    // puts the other at (6, 8).
    k.in_ctrl = {2 * k.anchor.x - out_handle->x, 2 * k.anchor.y - out_handle->y};
    k.smooth = true;
  } else {
    k = Knot::corner(k.anchor);
  }
  return {};
}

std::expected<void, EditError> toggle_curvature_point(Path& path, KnotAddress knot) {
  auto found = find_knot(path, knot);
  if (!found) return std::unexpected(found.error());
  Knot& k = **found;
  if (k.smooth) {
    k = Knot::corner(k.anchor);
  } else {
    k.smooth = true;
  }
  // A zero move shifts nothing but recomputes the handles of the subpath's smooth knots, this one
  // included if it has just become smooth.
  const KnotAddress one[] = {knot};
  return move_anchors_curvature(path, one, Offset{0, 0});
}

std::vector<CurvatureKnot> curvature_knots(std::span<const Point> anchors, const std::vector<bool>& corners,
                                           bool closed) {
  const std::size_t n = anchors.size();
  std::vector<CurvatureKnot> out;
  out.reserve(n);
  for (const Point& p : anchors) out.push_back({p, p, p});
  // Two anchors or fewer define no bend, so their handles stay retracted.
  if (n <= 2) return out;

  auto is_corner = [&](std::size_t i) { return i < corners.size() && corners[i]; };
  for (std::size_t i = 0; i < n; ++i) {
    // Ends of an open path wait until their neighbours' handles exist.
    if (is_corner(i) || !(closed || (i > 0 && i < n - 1))) continue;
    const Point p = anchors[i];
    const Point prev = anchors[(i + n - 1) % n];
    const Point next = anchors[(i + 1) % n];
    // The tangent follows the chord through the neighbours; when they coincide, the way onwards.
    Point u;
    if (const double chord = dist(next, prev); chord > kRetracted) {
      u = {(next.x - prev.x) / chord, (next.y - prev.y) / chord};
    } else if (const double ahead = dist(next, p); ahead > kRetracted) {
      u = {(next.x - p.x) / ahead, (next.y - p.y) / ahead};
    } else {
      continue;
    }
    // Each handle is a third of the distance to its own neighbour. For (0, 0), (3, 4), (6, 0) the
    // tangent at the middle is (1, 0), both distances are 5, and the handles reach 5/3 left and
    // right.
    const double back = dist(p, prev), fwd = dist(next, p);
    out[i].in_ctrl = {p.x - u.x * back / 3, p.y - u.y * back / 3};
    out[i].out_ctrl = {p.x + u.x * fwd / 3, p.y + u.y * fwd / 3};
  }

  if (!closed) {
    // The open ends aim at the handle of their neighbour, a third of the way along.
    if (!is_corner(0)) {
      const Point p = anchors[0];
      // A corner neighbour's handle lies on its anchor, so the end then points straight at it.
      const Point h = out[1].in_ctrl;
      if (const double l = dist(h, p); l > kRetracted) {
        const double len = dist(anchors[1], p) / 3;
        out[0].out_ctrl = {p.x + (h.x - p.x) / l * len, p.y + (h.y - p.y) / l * len};
      }
    }
    if (!is_corner(n - 1)) {
      const Point p = anchors[n - 1];
      const Point h = out[n - 2].out_ctrl;
      if (const double l = dist(h, p); l > kRetracted) {
        const double len = dist(anchors[n - 2], p) / 3;
        out[n - 1].in_ctrl = {p.x + (h.x - p.x) / l * len, p.y + (h.y - p.y) / l * len};
      }
    }
  }
  return out;
}

}  // namespace ostrel::vector::edit
