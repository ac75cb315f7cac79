/*
 * Turns paths, made of subpaths of knots, into curve segments, bounds, transformed copies and
 * debug text. A knot's anchor and its two control points are bounded and transformed alike, and
 * the debug text of each level is built from that of the level below.
 */
#include "ostrel/doc/vector/path.hpp"

#include <cmath>

#include <fmt/format.h>

#include "debug_text.hpp"

namespace ostrel::doc::vector {
namespace {

std::string point_text(const Point& p) {
  return p.debug_string();
}

// Minimum and maximum that let a number win over a NaN.
double fmin_num(double a, double b) {
  return std::fmin(a, b);
}
double fmax_num(double a, double b) {
  return std::fmax(a, b);
}

}  // namespace

std::vector<Segment> Subpath::segments() const {
  std::vector<Segment> out;
  const std::size_t n = knots.size();
  // A single knot makes no segment, even in a closed subpath. For an empty open one, n - 1 below
  // would wrap round.
  if (n <= 1) return out;
  const std::size_t count = closed ? n : n - 1;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Knot& a = knots[i];
    // The modulo links the last knot back to the first: three knots give 0-1, 1-2 and 2-0 when
    // closed, and only the first two when open.
    const Knot& b = knots[(i + 1) % n];
    out.push_back({a.anchor, a.out_ctrl, b.in_ctrl, b.anchor});
  }
  return out;
}

std::optional<std::array<double, 4>> Path::control_bounds() const {
  std::optional<std::array<double, 4>> box;
  for (const Subpath& sp : subpaths) {
    for (const Knot& k : sp.knots) {
      for (const Point& p : {k.anchor, k.in_ctrl, k.out_ctrl}) {
        if (!box) {
          // The order is min x, min y, max x, max y. A path without knots never gets here and has
          // no box.
          box = std::array<double, 4>{p.x, p.y, p.x, p.y};
          continue;
        }
        auto& b = *box;
        b[0] = fmin_num(b[0], p.x);
        b[1] = fmin_num(b[1], p.y);
        b[2] = fmax_num(b[2], p.x);
        b[3] = fmax_num(b[3], p.y);
      }
    }
  }
  return box;
}

Path Path::transform(const Affine& a) const {
  Path out = *this;
  for (Subpath& sp : out.subpaths) {
    for (Knot& k : sp.knots) {
      // Moving the control points by an affine map moves the whole curve with them, so nothing has
      // to be refitted.
      k.anchor = a.apply(k.anchor);
      k.in_ctrl = a.apply(k.in_ctrl);
      k.out_ctrl = a.apply(k.out_ctrl);
    }
  }
  return out;
}

std::string Knot::debug_string() const {
  return fmt::format("Knot {{ anchor: {}, in_ctrl: {}, out_ctrl: {}, smooth: {} }}", point_text(anchor),
                     point_text(in_ctrl), point_text(out_ctrl), smooth);
}

std::string Subpath::debug_string() const {
  return fmt::format("Subpath {{ closed: {}, knots: {}, op: {} }}", closed,
                     detail::list_text(knots, [](const Knot& k) { return k.debug_string(); }),
                     base::enum_name(op));
}

std::string Path::debug_string() const {
  return fmt::format("Path {{ subpaths: {}, fill_rule: {}, inverted: {} }}",
                     detail::list_text(subpaths, [](const Subpath& s) { return s.debug_string(); }),
                     base::enum_name(fill_rule), inverted);
}

}  // namespace ostrel::doc::vector
