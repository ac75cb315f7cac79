// Adaptive Wide Angle: the records, the lens curves, the lens and grid the settings resolve to, and
// the straightening solve.
#include <gtest/gtest.h>

#include <cmath>

#include "filters/support.hpp"
#include "ostrel/algo/wideangle.hpp"
#include "ostrel/base/json.hpp"

namespace ostrel::algo::wideangle {
namespace {

using geom::Point;
using geom::Rect;

// Largest distance of the curve's points from the line through its ends, found as cross product
// over chord length. With ends (0, 0) and (10, 0), a point (5, 3) gives 30 / 10 = 3. The lower
// limit on the length avoids a division by zero when the ends coincide; the curve must not be
// empty.
double off_chord(const std::vector<Point>& c) {
  const Point a = c.front(), b = c.back();
  double worst = 0;
  for (const Point& p : c) {
    worst = std::max(worst, std::abs((p.x - a.x) * (b.y - a.y) - (p.y - a.y) * (b.x - a.x)) /
                                std::max(std::hypot(b.x - a.x, b.y - a.y), 1e-9));
  }
  return worst;
}

TEST(WideAngleRecords, ReadConstraintsAndSettings) {
  // Covers both spellings of a constraint, a bare pair of points and an object with named ends,
  // along with an unknown key, which is ignored. Fields left out take their defaults, such as
  // scale 100 and a free orientation.
  const auto read = base::json::read<WideAngle>(base::json::Value::parse(
      R"({"model":"fisheye","constraints":[[[1,2],[3,4]], {"a":[0,0],"b":[5,5],"orientation":"vertical"}],"x":0})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->model, WideModel::Fisheye);
  EXPECT_EQ(read->scale, 100);
  ASSERT_EQ(read->constraints.size(), 2u);
  EXPECT_EQ(read->constraints[0].orientation, Orientation::Free);
  EXPECT_EQ(read->constraints[1].orientation, Orientation::Vertical);
  const auto missing = base::json::read<Constraint>(base::json::Value::parse(R"({"a":[0,0]})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "missing field `b`");
  // An unknown model name fails the whole record, unlike an unknown key.
  EXPECT_FALSE(base::json::read<WideAngle>(base::json::Value::parse(R"({"model":"fish"})")));
}

TEST(WideAngleCamera, CurvesOfEachLens) {
  const Rect r{0, 0, 2000, 1200};
  WideAngle s;
  s.focal_length = 10;
  Camera fish = camera_for(s, r);
  EXPECT_EQ(fish.model, WideModel::Fisheye);
  s.focal_length = 0;
  const Camera rect = camera_for(s, r);
  EXPECT_EQ(rect.model, WideModel::Perspective);
  // A focal length of 0 still gives a usable camera, with 2000 · 24 / 36 ≈ 1333.3 pixels.
  EXPECT_DOUBLE_EQ(rect.focal, 2000 * 24.0 / 36);
  // A picture twice as wide as it is high turns default settings into the spherical lens.
  EXPECT_EQ(camera_for(WideAngle{}, Rect{0, 0, 2000, 1000}).model, WideModel::FullSpherical);

  const auto straight = rect.arc({100, 100}, {1500, 900}, 24);
  ASSERT_EQ(straight.size(), 25u);
  EXPECT_LT(off_chord(straight), 1e-6);
  const auto same = fish.arc({300, 300}, {300, 300}, 24);
  // Coinciding ends still give 24 steps and thus 25 points, none of them NaN.
  ASSERT_EQ(same.size(), 25u);
  for (const Point& p : same) EXPECT_NEAR(std::hypot(p.x - 300, p.y - 300), 0, 1e-6);
  // Through the centre a fisheye line stays straight; off the centre it bows away from it.
  EXPECT_LT(off_chord(fish.arc({200, 600}, {1800, 600}, 24)), 1e-6);
  const auto bowed = fish.arc({200, 200}, {1800, 200}, 24);
  // Point 12 is the middle of the 25. The line runs above the centre at y = 600, so bowing away
  // from it means a smaller y.
  EXPECT_LT(bowed[12].y, 200 - 10);
  Camera sphere = camera_for(WideAngle{}, Rect{0, 0, 2000, 1000});
  EXPECT_LT(sphere.arc({500, 200}, {1500, 200}, 24)[12].y, 200);
}

TEST(WideAngleSolve, GridScaleAndStraightening) {
  // Rows follow the picture's proportions from 48 columns: 48 · 1000 / 4000 = 12. The flatter
  // picture below would get 1.2 and comes out with 2.
  EXPECT_EQ(solve(WideAngle{}, Rect{0, 0, 4000, 1000}).cell_rows, 12u);
  EXPECT_EQ(solve(WideAngle{}, Rect{0, 0, 4000, 100}).cell_rows, 2u);
  const WideMesh unit = solve(WideAngle{}, Rect{0, 0, 1, 1});
  EXPECT_EQ(unit.cell_cols, 48u);
  EXPECT_EQ(unit.cell_rows, 48u);

  // No constraints: the rest grid, scaled about the centre; with scale 100 the render is the source.
  const Rect r{0, 0, 300, 200};
  WideAngle zoom;
  zoom.scale = 80;
  const WideMesh scaled = solve(zoom, r);
  EXPECT_EQ(scaled.residual, 0);
  // The left edge lies 150 from the centre, and 80 percent of that leaves it at x = 30.
  EXPECT_NEAR(scaled.vertices.front().dst.x, 150 - 150 * 0.8, 1e-9);
  const raster::Surface src =
      test::make_surface({color::ColorMode::Rgb, color::SampleType::U8, false}, r, true)
          .convert(test::kRgba8);
  EXPECT_TRUE(apply(src, r, WideAngle{}, transform::Interp::Bicubic).to_interleaved(r) ==
              src.to_interleaved(r));
  for (std::size_t v = 0; v < scaled.vertices.size(); v += 37) {
    // Looking up a grid vertex's source position must return that vertex's own target, or the
    // lookup and the rendered mesh would disagree.
    const Point q = scaled.map(r, scaled.vertices[v].src);
    EXPECT_NEAR(q.x, scaled.vertices[v].dst.x, 1e-6);
    EXPECT_NEAR(q.y, scaled.vertices[v].dst.y, 1e-6);
  }

  // A horizontal line across a fisheye photo comes out level.
  WideAngle fish;
  fish.model = WideModel::Fisheye;
  fish.focal_length = 8;
  fish.constraints = {Constraint{{100, 60}, {1100, 60}, Orientation::Horizontal}};
  const Rect photo{0, 0, 1200, 800};
  const WideMesh level = solve(fish, photo);
  ASSERT_EQ(level.curves.size(), 1u);
  const auto& curve = level.curves[0];
  const double bend = off_chord(curve);
  // The line must be clearly bent to begin with, otherwise the limits of a quarter of the bend
  // below would mean little.
  EXPECT_GT(bend, 20);
  double lo = 1e9, hi = -1e9;
  for (const Point& p : curve) {
    const double y = level.map(photo, p).y;
    lo = std::min(lo, y);
    hi = std::max(hi, y);
  }
  // The spread of mapped heights along the curve is what remains of the bend once the mesh has
  // levelled it.
  EXPECT_LT(hi - lo, bend / 4);
  EXPECT_LT(level.residual, bend / 4);
  // A free line keeps the direction of its own chord; a zero-length one does not move the mesh.
  fish.constraints = {Constraint{{300, 100}, {900, 500}, Orientation::Free}, Constraint{{5, 5}, {5, 5}}};
  const WideMesh free = solve(fish, photo);
  // The zero-length constraint still gets a full curve, so curves keep the same index as their
  // constraints.
  EXPECT_EQ(free.curves[1].size(), 25u);
  EXPECT_LT(free.residual, off_chord(free.curves[0]));
}

}  // namespace
}  // namespace ostrel::algo::wideangle
