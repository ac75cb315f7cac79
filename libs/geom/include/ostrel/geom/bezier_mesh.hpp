#pragma once
// A grid of bicubic Bezier patches over the unit square: the free-form envelope a user drags.

#include <array>
#include <cstddef>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/geom/point.hpp"

namespace ostrel::geom {

// [x0, y0, x1, y1]: left, top, right, bottom.
using WarpBounds = std::array<double, 4>;

// With nu knots in `us` and nv in `vs`, `points` holds 3·nv − 2 control rows of 3·nu − 2 points,
// row by row; control rows and columns whose index is a multiple of 3 lie on patch edges, which
// neighbouring patches share. The knots are unit coordinates of the warp box; the points are in the
// coordinates of the warped content.
//
// Every operation but is_valid expects a valid mesh. A mesh whose point count does not match its
// knots is refused with a Panic (never read out of bounds); the other defects (unordered knots,
// NaN) give meaningless but bounded results, so meshes from outside must pass is_valid first.
struct BezierMesh {
  std::vector<double> us;
  std::vector<double> vs;
  std::vector<Point> points;

  // The undistorted mesh of a box with an even grid of cols × rows patches (each clamped to 1…64).
  static BezierMesh identity(const WarpBounds& bounds, std::size_t cols, std::size_t rows);
  // The mesh over these knots whose patches pass through f(u, v) at sixteen samples each, which
  // reproduces any affine f exactly.
  static BezierMesh fit(base::FunctionRef<Point(double u, double v)> f, std::vector<double> us,
                        std::vector<double> vs);

  // At least two knots each way, 0 first and 1 last exactly, strictly increasing; the point count
  // of the knots; every coordinate finite.
  bool is_valid() const noexcept;

  // The image of unit coordinates; u and v are clamped to the square.
  Point eval(double u, double v) const;
  // The unit coordinates whose image is nearest to p: a coarse grid search refined by a few Newton
  // steps. Always inside [0, 1]².
  std::array<double, 2> param_at(Point p) const;

  // Inserts a column boundary at u without changing the surface; false (and nothing changed) when
  // u lies within 1 % of a patch of an existing knot.
  bool split_u(double u);
  // Removes interior knot `index`, merging its two patches; false for the first and last knot.
  bool remove_split_u(std::size_t index);
  // Swaps the roles of u and v. There are no v splits: transpose, split u, transpose back.
  void transpose();
  BezierMesh map_points(base::FunctionRef<Point(Point)> f) const;

  friend bool operator==(const BezierMesh&, const BezierMesh&) = default;
};

}  // namespace ostrel::geom
