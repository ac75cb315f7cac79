#pragma once
// The value type of every vector outline: ordered subpaths of cubic Bezier knots, each combining
// with the subpaths before it by an operation, under one fill rule. Plain values: copies are deep.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/base/enum_names.hpp"
#include "ostrel/geom/point.hpp"

namespace ostrel::doc::vector {

using geom::Affine;
using geom::Point;

// How a subpath's area combines with the area of the subpaths before it. A component is a subpath
// with the run of Join subpaths that directly follow it; it takes the op of its first subpath.
enum class PathOp : std::uint8_t { Combine, Subtract, Intersect, Exclude, Join };

enum class FillRule : std::uint8_t { NonZero, EvenOdd };

// An anchor with absolute handles: `in_ctrl` is the third control point of the segment arriving
// here, `out_ctrl` the second control point of the segment leaving.
struct Knot {
  Point anchor;
  Point in_ctrl;
  Point out_ctrl;
  bool smooth = false;

  // A knot whose handles lie on its anchor.
  static Knot corner(Point p) { return {p, p, p, false}; }
  std::string debug_string() const;
  friend bool operator==(const Knot&, const Knot&) = default;
};

// Start anchor, first control point, second control point, end anchor.
using Segment = std::array<Point, 4>;

struct Subpath {
  bool closed = false;
  std::vector<Knot> knots;
  PathOp op = PathOp::Combine;

  // n − 1 segments when open, n when closed (the last one back to the first knot); none for
  // fewer than two knots.
  std::vector<Segment> segments() const;
  std::string debug_string() const;
  friend bool operator==(const Subpath&, const Subpath&) = default;
};

struct Path {
  std::vector<Subpath> subpaths;
  FillRule fill_rule = FillRule::NonZero;
  bool inverted = false;

  // (min x, min y, max x, max y) of every anchor and handle; none without any knot.
  std::optional<std::array<double, 4>> control_bounds() const;
  // A copy with every anchor and handle mapped.
  Path transform(const Affine& a) const;
  std::string debug_string() const;
  friend bool operator==(const Path&, const Path&) = default;
};

}  // namespace ostrel::doc::vector

template <>
struct ostrel::base::EnumNames<ostrel::doc::vector::PathOp> {
  static constexpr std::array<std::string_view, 5> names{"Combine", "Subtract", "Intersect", "Exclude", "Join"};
};
template <>
struct ostrel::base::EnumNames<ostrel::doc::vector::FillRule> {
  static constexpr std::array<std::string_view, 2> names{"NonZero", "EvenOdd"};
};
