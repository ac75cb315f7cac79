// The mesh routines of warps: a warp rebuilt as an even grid of patches, and knots re-expressed
// over a wider frame.

#include "warp_cmds.hpp"

namespace ostrel::cmds::warp_cmds {

// Samples the warp as one surface and fits an n by n mesh of patches to it: n = 4 puts knots at 0,
// 0.25, 0.5, 0.75 and 1 on both axes. A size of 0 counts as 1. The result is Custom whatever style
// came in.
geom::Warp resize_warp(const geom::Warp& warp, std::size_t n) {
  n = std::max<std::size_t>(n, 1);
  const geom::BezierMesh whole = warp.to_mesh(1, 1);
  std::vector<double> knots(n + 1);
  for (std::size_t i = 0; i < n; ++i) knots[i] = double(i) / double(n);
  knots[n] = 1;
  geom::Warp out;
  out.style = geom::WarpStyle::Custom;
  out.bounds = warp.bounds;
  out.mesh = geom::BezierMesh::fit([&](double u, double v) { return whole.eval(u, v); }, knots, knots);
  return out;
}

// Takes each knot to its absolute position and then into the new frame, whose length must not be
// zero. Knots {0, 0.5, 1} over 10..30, reframed to 0..40, become 0.25, 0.5, 0.75, with 0 and 1
// added around them and both flags set.
Reframed reframe_knots(const std::vector<double>& knots, double from_start, double from_length,
                       double to_start, double to_length) {
  Reframed out;
  if ((from_start - to_start) / to_length > 1e-9) {
    out.knots.push_back(0);
    out.leading_added = true;
  }
  for (double k : knots) out.knots.push_back((from_start + k * from_length - to_start) / to_length);
  if (((to_start + to_length) - (from_start + from_length)) / to_length > 1e-9) {
    out.knots.push_back(1);
    out.trailing_added = true;
  }
  // The outer knots are pinned so that rounding cannot leave the mesh starting or ending slightly
  // off 0 and 1.
  if (!out.knots.empty()) {
    out.knots.front() = 0;
    out.knots.back() = 1;
  }
  return out;
}

}  // namespace ostrel::cmds::warp_cmds
