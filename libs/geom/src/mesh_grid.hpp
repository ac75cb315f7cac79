#pragma once
// Mesh helpers shared by the mesh and the warp.

#include <cstddef>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/geom/bezier_mesh.hpp"

namespace ostrel::geom::detail {

// The cubic Bernstein weights (1 − t)³, 3t(1 − t)², 3t²(1 − t), t³.
inline void bernstein(double t, double (&b)[4]) {
  const double s = 1 - t;
  b[0] = s * s * s;
  b[1] = 3 * t * s * s;
  b[2] = 3 * t * t * s;
  b[3] = t * t * t;
}

// A patch count clamped to 1…64.
std::size_t clamp_patches(std::size_t n);
// i / n for i < n, and exactly 1 last.
std::vector<double> even_knots(std::size_t n);
// (3·nu − 2)·(3·nv − 2), saturating; 0 when either count is 0.
std::size_t control_points_for(std::size_t nu, std::size_t nv);

// BezierMesh::fit computing only the first `limit` control points (fewer when the knots need
// fewer), and only the patches that reach them: comparing a short point array with the fit of its
// knots then costs no more than the array itself, whatever the knots claim.
BezierMesh fit_prefix(base::FunctionRef<Point(double u, double v)> f, std::vector<double> us,
                      std::vector<double> vs, std::size_t limit);

}  // namespace ostrel::geom::detail
