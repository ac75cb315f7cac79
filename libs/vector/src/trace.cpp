#include "ostrel/vector/trace.hpp"

#include <cmath>

#include "ostrel/base/parallel.hpp"

namespace ostrel::vector::trace {

Path trace_mask(std::span<const float> mask, const geom::Rect& rect, float outside, double tolerance) {
  std::vector<Contour> outlines = contours(mask, rect, outside);
  // Half the tolerance, with a floor below which fitting would only chase the pixel staircase; a NaN
  // tolerance takes the floor too.
  const double e = std::fmax(tolerance * 0.5, 0.05);
  Path path;
  path.subpaths.resize(outlines.size());
  base::parallel_for(outlines.size(), [&](std::size_t i) {
    path.subpaths[i] = fit_closed(outlines[i], e);
    std::vector<Point>().swap(outlines[i]);
  });
  // Each subpath is a component of its own when the path is filled, so a hole drawn as a combined
  // outline would be filled over; excluding every outline after the first cuts holes and keeps
  // islands inside them, whatever the nesting.
  for (std::size_t i = 1; i < path.subpaths.size(); ++i) path.subpaths[i].op = doc::vector::PathOp::Exclude;
  return path;
}

}  // namespace ostrel::vector::trace
