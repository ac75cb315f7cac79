#pragma once
// Incremental Bowyer–Watson triangulation from one large super-triangle: each insertion walks to the
// triangle holding the point, carves out the triangles whose circumcircles hold it and fans the
// cavity around it. Triangles are only ever marked dead, so their indices stay stable.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "ostrel/geom/point.hpp"

namespace ostrel::algo::puppet {

inline constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

struct DTri {
  std::array<std::size_t, 3> v;
  std::array<std::size_t, 3> nbr{NONE, NONE, NONE};  // across B–C, C–A, A–B
  bool alive = true;
};

class Delaunay {
 public:
  // Points 0, 1 and 2 are the super-triangle's corners (reordered counter-clockwise when needed).
  Delaunay(geom::Point a, geom::Point b, geom::Point c);
  // (true, index) for a new vertex or one the point coincides with; (false, point count) when no live
  // triangle holds the point, with nothing changed.
  std::pair<bool, std::size_t> insert(geom::Point p);

  const std::vector<geom::Point>& points() const noexcept { return points_; }
  const std::vector<DTri>& tris() const noexcept { return tris_; }

 private:
  std::vector<geom::Point> points_;
  std::vector<DTri> tris_;
  std::vector<std::uint32_t> marks_;
  std::size_t last_ = 0;
  std::uint32_t stamp_ = 0;
};

}  // namespace ostrel::algo::puppet
