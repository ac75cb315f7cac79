#pragma once
// Turning paths into straight lines, and the limits a shape must meet before a command stores it.

#include <optional>
#include <string>
#include <vector>

#include "ostrel/doc/vector/path.hpp"
#include "ostrel/doc/vector/shape.hpp"
#include "ostrel/geom/point.hpp"

namespace ostrel::vector::flatten {

// The flattened form of one subpath. `anchors[i]` is true where point i is a real corner of the
// outline (the subpath's start, a segment end, the end of a straight segment) and false where it was
// inserted inside a curve, which tells the stroker where a join belongs. Consecutive points never lie
// within 1e-12 of each other in both coordinates; a closed polyline does not repeat its first point.
struct Polyline {
  std::vector<geom::Point> points;
  std::vector<bool> anchors;
  bool closed = false;

  friend bool operator==(const Polyline&, const Polyline&) = default;
};

// One polyline per subpath, in subpath order. `tolerance` is the largest distance, in path units,
// accepted between a curve and its polyline. The whole result holds at most about 2^20 points: past
// that every curve gets proportionally fewer pieces. Never fails; non-finite coordinates pass through.
std::vector<Polyline> flatten_path(const doc::vector::Path& path, double tolerance);

// The limits a shape command checks before storing a new or edited shape (knot and subpath counts,
// coordinate range, flattened size and, with a stroke, the stroke's own checks and the work dashing
// will take). Returns the first failing check's text, or nothing when the shape is acceptable.
std::optional<std::string> validate_shape(const doc::vector::Path& path,
                                          const std::optional<doc::vector::ShapeStroke>& stroke);

}  // namespace ostrel::vector::flatten
