/*
 * Flattens a path and hands its subpaths to a rasteriser in components: a subpath whose op is Join
 * extends the current component, while another op closes it and starts the next. Edges are sorted
 * once, after the last component.
 */
#include <utility>
#include <vector>

#include "ostrel/vector/flatten.hpp"
#include "ostrel/vector/render.hpp"

namespace ostrel::vector {

raster::Rasterizer fill_rasterizer(const doc::vector::Path& path, double tolerance) {
  auto polylines = flatten::flatten_path(path, tolerance);
  raster::Rasterizer out(path.inverted);
  std::vector<raster::Polygon> group;
  doc::vector::PathOp group_op = doc::vector::PathOp::Combine;
  const auto flush = [&] {
    out.push_component(group, group_op, path.fill_rule);
    group.clear();
  };
  for (std::size_t i = 0; i < path.subpaths.size(); ++i) {
    const doc::vector::PathOp op = path.subpaths[i].op;
    if (i > 0 && op != doc::vector::PathOp::Join) {
      // The finished group still needs the old op, so it is flushed before group_op changes.
      flush();
      group_op = op;
    }
    group.push_back(std::move(polylines[i].points));
  }
  // The first component has nothing before it to combine with, whatever its own op says.
  if (!path.subpaths.empty()) flush();
  out.sort_edges();
  return out;
}

}  // namespace ostrel::vector
