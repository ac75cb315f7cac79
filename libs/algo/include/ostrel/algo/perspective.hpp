#pragma once
// Perspective Warp: quadrilateral planes laid over the picture (their source corners) and dragged to
// new corners. Corners that coincide in the sources are one corner of the plane network and move as
// one; edges two planes share are blended at the seam. The map sends a source point through the
// plane that holds it (or whose edge is nearest, extended) and is rendered with the mesh warp.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/algo/transform.hpp"
#include "ostrel/base/json_codec.hpp"
#include "ostrel/geom/point.hpp"

namespace ostrel::algo::perspective {

using Corners = std::array<geom::Point, 4>;  // top-left, top-right, bottom-right, bottom-left

struct Plane {
  Corners src;
  Corners dst;
  friend bool operator==(const Plane&, const Plane&) = default;
};

enum class Straighten : std::uint8_t { Horizontal, Vertical, Auto };
// Letters folded to lower case: "h", "horizontal", "level"; "v", "vertical"; "auto", "both".
std::optional<Straighten> parse_straighten(std::string_view word);

// (plane index, corner index) members of one corner of the network, first member first.
using CornerGroup = std::vector<std::pair<std::size_t, std::size_t>>;
// Source corners within half a pixel of a group's first member join it.
std::vector<CornerGroup> linked_corners(const std::vector<Plane>& planes);
// Every linked corner takes the mean of its group, in the sources and in the destinations.
void unify(std::vector<Plane>& planes);
// Levels the near-horizontal destination edges and/or makes the near-vertical ones plumb, plane by
// plane, linked corners moving together.
void straighten(std::vector<Plane>& planes, Straighten mode);

class PerspectiveMap {
 public:
  // None without planes, or when a source or destination quad is not strictly convex in one turning
  // direction.
  static std::optional<PerspectiveMap> make(std::vector<Plane> planes);
  // The image of a source point; a point whose image is not finite stays where it is.
  geom::Point map(geom::Point p) const;

 private:
  struct PlaneMap {
    std::array<std::optional<std::size_t>, 4> neighbours;  // across src edges top, right, bottom, left
    transform::Homography square_to_src, src_to_square, square_to_dst;
    Corners src;
  };
  std::vector<PlaneMap> planes_;
};

}  // namespace ostrel::algo::perspective

namespace ostrel::base::json {

// Four corners, each an array of exactly two numbers.
struct CornersCodec {
  static Result<algo::perspective::Corners> read(const Value& v);
  static void write(Writer& w, const algo::perspective::Corners& c);
  static void walk(FloatWalk& w, const algo::perspective::Corners& c);
};

template <>
struct Record<algo::perspective::Plane> {
  static constexpr std::string_view name = "Plane";
  static constexpr auto fields = field_list(field_as<CornersCodec>("src", &algo::perspective::Plane::src),
                                            field_as<CornersCodec>("dst", &algo::perspective::Plane::dst));
};
extern template struct RecordCodec<algo::perspective::Plane>;

}  // namespace ostrel::base::json
