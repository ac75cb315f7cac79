#pragma once
// The envelope warp of a layer, text, smart-object placement or selection.

#include <cstddef>
#include <optional>

#include "ostrel/geom/bezier_mesh.hpp"
#include "ostrel/geom/point.hpp"
#include "ostrel/geom/warp_style.hpp"

namespace ostrel::geom {

struct Warp {
  WarpStyle style = WarpStyle::None;
  // Percentages, −100…100 in use; they steer the style warps only.
  double bend = 0;
  double h_distort = 0;
  double v_distort = 0;
  // The style is laid out along the vertical axis.
  bool vertical = false;
  // The warp box in the coordinates of the content.
  WarpBounds bounds{};
  // Used only by Custom; another style keeps, writes and compares it but ignores it.
  std::optional<BezierMesh> mesh;

  bool is_identity() const;
  // The image of one point of the content. A Custom mesh clamps points outside the box onto the
  // image of its edges; a style warp extrapolates.
  Point map(double x, double y) const;
  // The warp as a mesh of cols × rows patches (each clamped to 1…64); a Custom mesh is returned as
  // it is.
  BezierMesh to_mesh(std::size_t cols, std::size_t rows) const;

  friend bool operator==(const Warp&, const Warp&) = default;
};

}  // namespace ostrel::geom
