/*
 * Applies a warp as a point mapping, tells whether it changes anything, and converts it to a mesh.
 * Preset styles are built through StyleWarp on each call, while a custom style uses its stored
 * mesh and counts as undistorted without one.
 */
#include "ostrel/geom/warp.hpp"

#include <cmath>

#include "mesh_grid.hpp"
#include "ostrel/geom/style_warp.hpp"

namespace ostrel::geom {

bool Warp::is_identity() const {
  switch (style) {
    case WarpStyle::None:
      return true;
    case WarpStyle::Custom: {
      if (!mesh) return true;
      // Only as many points as both arrays hold are compared, so the undistorted mesh is fitted no
      // further than the mesh's own points reach, whatever its knots claim.
      const double x0 = bounds[0], y0 = bounds[1], x1 = bounds[2], y1 = bounds[3];
      const BezierMesh plain = detail::fit_prefix(
          [&](double u, double v) {
            return Point{x0 + u * (x1 - x0), y0 + v * (y1 - y0)};
          },
          mesh->us, mesh->vs, mesh->points.size());
      for (std::size_t i = 0; i < plain.points.size(); ++i) {
        const Point a = mesh->points[i], b = plain.points[i];
        // The negated test makes a NaN coordinate count as a distortion.
        if (!(std::fabs(a.x - b.x) < 1e-9 && std::fabs(a.y - b.y) < 1e-9)) return false;
      }
      return true;
    }
    default:
      return !StyleWarp::make(style, vertical, bounds, bend, h_distort, v_distort).has_value();
  }
}

Point Warp::map(double x, double y) const {
  switch (style) {
    case WarpStyle::None:
      return {x, y};
    case WarpStyle::Custom: {
      if (!mesh) return {x, y};
      const double w = bounds[2] - bounds[0];
      // An empty box has no unit coordinates, so the point passes through unchanged instead of
      // being divided by zero.
      if (w <= 0) return {x, y};
      const double h = bounds[3] - bounds[1];
      if (h <= 0) return {x, y};
      // The mesh clamps to its edges outside the box, unlike a preset style, and returns its
      // points in the mesh's own coordinates.
      return mesh->eval((x - bounds[0]) / w, (y - bounds[1]) / h);
    }
    default: {
      const auto sw = StyleWarp::make(style, vertical, bounds, bend, h_distort, v_distort);
      return sw ? sw->apply(x, y) : Point{x, y};
    }
  }
}

BezierMesh Warp::to_mesh(std::size_t cols, std::size_t rows) const {
  // A stored mesh keeps its own patch layout; cols and rows are ignored.
  if (style == WarpStyle::Custom && mesh) return *mesh;
  cols = detail::clamp_patches(cols);
  rows = detail::clamp_patches(rows);
  if (const auto sw = StyleWarp::make(style, vertical, bounds, bend, h_distort, v_distort)) {
    // Splitting the one patch keeps the style's exact surface, which a refit would only sample.
    BezierMesh m = sw->mesh();
    // Each cut falls in the last remaining patch: four columns cut at 0.25, 0.5 and 0.75, local
    // 0.25, 0.33 and 0.5. At the cap of 64 the first cut is 1/64, still above the 0.01 that
    // split_u refuses.
    for (std::size_t i = 1; i < cols; ++i) m.split_u(static_cast<double>(i) / static_cast<double>(cols));
    for (std::size_t j = 1; j < rows; ++j) {
      // split_u cuts along u, so v becomes u for the cut and is swapped back.
      m.transpose();
      m.split_u(static_cast<double>(j) / static_cast<double>(rows));
      m.transpose();
    }
    return m;
  }
  const double x0 = bounds[0], y0 = bounds[1], x1 = bounds[2], y1 = bounds[3];
  return BezierMesh::fit([&](double u, double v) { return map(x0 + u * (x1 - x0), y0 + v * (y1 - y0)); },
                         detail::even_knots(cols), detail::even_knots(rows));
}

}  // namespace ostrel::geom
