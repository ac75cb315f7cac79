#pragma once
// Point-level edits of a path behind the path tools: anchors, handles, segments, the curvature pen.
// Each operation changes the path in place or returns an error and leaves the path untouched.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/doc/vector/path.hpp"

namespace ostrel::vector::edit {

using doc::vector::Path;
using doc::vector::Point;
using doc::vector::Segment;

// The message of a refused edit, passed on to the user as it stands.
class EditError {
 public:
  explicit EditError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const noexcept { return message_; }
  bool operator==(const EditError&) const = default;

 private:
  std::string message_;
};

// A knot as (subpath index, knot index). A segment is addressed by the knot it leaves.
struct KnotAddress {
  std::uint64_t subpath = 0;
  std::uint64_t knot = 0;
  friend constexpr auto operator<=>(const KnotAddress&, const KnotAddress&) = default;
};

struct Offset {
  double dx = 0;
  double dy = 0;
};

// One knot of the curvature pen's outline: the anchor and its in and out handles.
struct CurvatureKnot {
  Point anchor;
  Point in_ctrl;
  Point out_ctrl;
  friend bool operator==(const CurvatureKnot&, const CurvatureKnot&) = default;
};

// Splits the segment leaving `segment` at t (0 < t < 1) and returns the address of the new knot.
std::expected<KnotAddress, EditError> add_anchor(Path& path, KnotAddress segment, double t);

// True when the knot was its subpath's only one and the whole subpath went with it.
std::expected<bool, EditError> delete_anchor(Path& path, KnotAddress knot);

// Drags the out handle (`out` true) or the in handle to `target`. A smooth knot turns its other
// handle to stay opposite unless `independent`, which makes the knot a corner.
std::expected<void, EditError> move_handle(Path& path, KnotAddress knot, bool out, bool independent,
                                           Point target);

// Drags the point of the segment at parameter t by `offset`, keeping the anchors in place.
std::expected<void, EditError> bend_segment(Path& path, KnotAddress segment, Offset offset, double t);

// Moves the listed knots with their handles; a knot listed twice moves once.
std::expected<void, EditError> move_anchors(Path& path, std::span<const KnotAddress> knots, Offset offset);

// move_anchors, then every smooth knot of each touched subpath gets the curvature pen's handles.
std::expected<void, EditError> move_anchors_curvature(Path& path, std::span<const KnotAddress> knots,
                                                      Offset offset);

// With an out handle: a smooth knot with mirrored handles; without: a corner with retracted handles.
std::expected<void, EditError> convert_point(Path& path, KnotAddress knot, std::optional<Point> out_handle);

// The curvature pen's smooth/corner toggle.
std::expected<void, EditError> toggle_curvature_point(Path& path, KnotAddress knot);

// The handles of an outline that runs smoothly through the anchors; corners keep retracted handles.
// A flag missing at the end of `corners` counts as not a corner.
std::vector<CurvatureKnot> curvature_knots(std::span<const Point> anchors, const std::vector<bool>& corners,
                                           bool closed);

// The point of the cubic segment at t.
Point eval(const Segment& segment, double t);

}  // namespace ostrel::vector::edit
