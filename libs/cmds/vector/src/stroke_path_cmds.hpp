#pragma once
// Stroke Path: painting along a document or layer path with a painting or retouching tool.

#include <vector>

#include "ostrel/geom/point.hpp"

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::vector_cmds {

// One stroke sample as the path gives it: only the position and the pen pressure vary.
struct PathSample {
  double x = 0;
  double y = 0;
  float pressure = 1;
  friend bool operator==(const PathSample&, const PathSample&) = default;
};

// The samples of one polyline. A closed polyline comes back to its first point. With `taper` the
// polyline is resampled at steps of at least 1 px and the pressure rises from 0 at the start to 1
// half-way along and falls to 0 at the end, as a pen stroke would.
std::vector<PathSample> stroke_points(const std::vector<geom::Point>& points, bool closed, bool taper);

void install_stroke_path(engine::Installer& in);

}  // namespace ostrel::cmds::vector_cmds
