/*
 * Tests a mesh of bicubic Bézier patches stored as two knot lists and one row-major list of
 * control points. Meshes are built from a box, a fitted function or a warp style, then split,
 * transposed or mapped, and the result is compared with exact values or with a copy taken before
 * the change. The sizes follow one rule: n knots along an axis need 3n − 2 points along it,
 * because neighbouring patches share their edge points. The last tests give degenerate and wrongly
 * sized meshes to the lookups and edits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ostrel/base/panic.hpp"
#include "ostrel/geom/bezier_mesh.hpp"
#include "ostrel/geom/style_warp.hpp"
#include "warp_test_support.hpp"

namespace ostrel::geom {
namespace {

using testing::in_unit_square;
using testing::near;

constexpr double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// A curved one-patch mesh: the Arc style over a 100 × 50 box.
BezierMesh arc_mesh() {
  return StyleWarp::make(WarpStyle::Arc, false, {0, 0, 100, 50}, 50, 0, 0)->mesh();
}

// A curved mesh of 2 × 3 patches with uneven knots, made by splitting a twisted patch.
BezierMesh twisted_grid() {
  BezierMesh m = StyleWarp::make(WarpStyle::Twist, false, {-20, 10, 60, 90}, 40, 10, -20)->mesh();
  m.split_u(0.3);
  // split_u cuts across u only, so the mesh is transposed to cut v and transposed back afterwards.
  // The result has us {0, 0.3, 1} and vs {0, 0.25, 0.7, 1}, that is 7 columns by 10 rows of
  // points.
  m.transpose();
  m.split_u(0.25);
  m.split_u(0.7);
  m.transpose();
  return m;
}

TEST(BezierMesh, IdentityPutsHandlesOnThirds) {
  const BezierMesh m = BezierMesh::identity({0, 0, 30, 30}, 1, 1);
  EXPECT_EQ(m.us, (std::vector<double>{0, 1}));
  EXPECT_EQ(m.vs, (std::vector<double>{0, 1}));
  ASSERT_EQ(m.points.size(), 16u);
  for (int r = 0; r < 4; ++r) {
    // Points run row by row, four to a row for one patch, so row r and column c sit at 4r + c. In
    // a box 30 wide the columns fall on x = 0, 10, 20 and 30.
    for (int c = 0; c < 4; ++c) EXPECT_TRUE(near(m.points[4 * r + c], {10.0 * c, 10.0 * r}, 1e-12));
  }
  EXPECT_TRUE(m.is_valid());
}

TEST(BezierMesh, IdentityClampsPatchCountsAndEndsKnotsOnOne) {
  const WarpBounds box{5, 5, 25, 15};
  EXPECT_EQ(BezierMesh::identity(box, 0, 0), BezierMesh::identity(box, 1, 1));
  // The count of 100 is cut to 64 patches, which gives 65 knots and 3 · 64 + 1 = 193 columns; 3
  // patches down give 10 rows.
  const BezierMesh big = BezierMesh::identity(box, 100, 3);
  EXPECT_EQ(big.us.size(), 65u);
  EXPECT_EQ(big.vs, (std::vector<double>{0, 1.0 / 3, 2.0 / 3, 1}));
  EXPECT_EQ(big.points.size(), 193u * 10u);
  // The comparison is exact because is_valid refuses a last knot that is merely close to 1.
  EXPECT_EQ(big.us.back(), 1.0);
  EXPECT_TRUE(big.is_valid());
  const BezierMesh largest = BezierMesh::identity(box, 64, 64);
  EXPECT_EQ(largest.points.size(), 193u * 193u);
}

TEST(BezierMesh, FitReproducesAffineMapsEverywhere) {
  auto f = [](double u, double v) { return Point{3 + 40 * u - 7 * v, -2 + 5 * u + 60 * v}; };
  // Cubic patches contain the affine maps, so the fit has to agree between its samples too,
  // whatever the spacing of the knots.
  const BezierMesh m = BezierMesh::fit(f, {0, 0.1, 0.65, 1}, {0, 0.5, 1});
  EXPECT_TRUE(m.is_valid());
  for (double u : {0.0, 0.05, 0.1, 0.3, 0.65, 0.9, 1.0}) {
    for (double v : {0.0, 0.2, 0.5, 0.77, 1.0})
      EXPECT_TRUE(near(m.eval(u, v), f(u, v), 1e-9)) << u << ", " << v;
  }
}

TEST(BezierMesh, FitPassesThroughItsSamples) {
  // A map that no cubic reproduces still agrees at the sixteen samples of each patch.
  auto f = [](double u, double v) { return Point{std::sin(3 * u) + v * v * v * v, std::exp(u * v)}; };
  const BezierMesh m = BezierMesh::fit(f, {0, 0.4, 1}, {0, 1});
  // These are the sample positions, at the thirds of each patch: 0.4/3 and 0.8/3 between knots 0
  // and 0.4, then 0.6 and 0.8 between 0.4 and 1.
  for (double u : {0.0, 0.4 / 3, 0.8 / 3, 0.4, 0.6, 0.8, 1.0}) {
    for (double v : {0.0, 1.0 / 3, 2.0 / 3, 1.0})
      EXPECT_TRUE(near(m.eval(u, v), f(u, v), 1e-9)) << u << ", " << v;
  }
}

TEST(BezierMesh, FitWithASingleKnotGivesZeroPoints) {
  const BezierMesh m = BezierMesh::fit([](double, double) { return Point{1, 1}; }, {0}, {0, 0.5, 1});
  EXPECT_EQ(m.us, (std::vector<double>{0}));
  // One knot in u means no patch and a single column, while three knots in v mean 7 rows. The 7
  // points stay at zero and not at the {1, 1} that the function returns, as there is no patch to
  // sample.
  EXPECT_EQ(m.points, (std::vector<Point>(7, Point{})));
  EXPECT_FALSE(m.is_valid());
}

TEST(BezierMesh, Validity) {
  struct Case {
    const char* what;
    BezierMesh mesh;
    bool valid;
  };
  const BezierMesh one = BezierMesh::identity({0, 0, 1, 1}, 1, 1);
  const BezierMesh two = BezierMesh::identity({0, 0, 1, 1}, 2, 1);
  // The mesh is taken by value, so each case spoils its own copy and the shared one and two stay
  // intact for the cases that follow.
  auto with = [](BezierMesh m, auto change) {
    change(m);
    return m;
  };
  const Case cases[] = {
      {"identity", one, true},
      {"split", two, true},
      {"negative zero first knot", with(one, [](BezierMesh& m) { m.us[0] = -0.0; }), true},
      {"knots of two columns, points of one",
       with(one,
            [](BezierMesh& m) {
              // Three knots call for 7 × 4 = 28 points, but the mesh still holds the 16 of a
              // single patch.
              m.us = {0, 0.5, 1};
            }),
       false},
      {"repeated knot",
       with(two,
            [](BezierMesh& m) {
              m.us = {0, 0.5, 0.5, 1};
            }),
       false},
      {"decreasing knots",
       with(two,
            [](BezierMesh& m) {
              m.us = {0, 0.7, 0.6, 1};
            }),
       false},
      {"first knot not 0", with(one, [](BezierMesh& m) { m.vs[0] = 1e-300; }), false},
      {"last knot not 1", with(one, [](BezierMesh& m) { m.vs[1] = 0.9999999; }), false},
      {"NaN knot", with(two, [](BezierMesh& m) { m.us[1] = QUIET_NAN; }), false},
      {"single knot", with(one, [](BezierMesh& m) { m.vs = {0}; }), false},
      {"no knots", BezierMesh{}, false},
      {"one point too many", with(one, [](BezierMesh& m) { m.points.push_back({}); }), false},
      {"NaN coordinate", with(one, [](BezierMesh& m) { m.points[5].y = QUIET_NAN; }), false},
      {"infinite coordinate", with(two, [](BezierMesh& m) { m.points.back().x = -INF; }), false},
      {"huge but finite coordinate", with(one, [](BezierMesh& m) { m.points[0].x = 1.7e308; }), true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.mesh.is_valid(), c.valid) << c.what;
}

TEST(BezierMesh, EvalClampsToTheSquareAndHitsCorners) {
  const BezierMesh m = twisted_grid();
  EXPECT_EQ(m.eval(-0.5, 2), m.eval(0, 1));
  // With 4 knots in v the last row is 3 · 4 − 3 = 9, and with 3 knots in u a row holds 7 points,
  // so index 63 is the first point of the last row: the corner u = 0, v = 1.
  EXPECT_EQ(m.eval(-0.5, 2), m.points[(3 * m.vs.size() - 3) * (3 * m.us.size() - 2)]);
  EXPECT_EQ(m.eval(1e300, -1e300), m.eval(1, 0));
  EXPECT_EQ(m.eval(1, 1), m.points.back());
  EXPECT_EQ(m.eval(0, 0), m.points.front());
  EXPECT_EQ(m.eval(INF, -INF), m.eval(1, 0));
  // NaN is not clamped to an edge but carried into both coordinates, so a caller can tell that the
  // parameter was bad.
  const Point p = m.eval(QUIET_NAN, 0.5);
  EXPECT_TRUE(std::isnan(p.x) && std::isnan(p.y));
}

TEST(BezierMesh, SplitKeepsTheSurfaceAndRemoveUndoesIt) {
  BezierMesh m = arc_mesh();
  const BezierMesh before = m;
  ASSERT_TRUE(m.split_u(0.5));
  EXPECT_EQ(m.us, (std::vector<double>{0, 0.5, 1}));
  // The split turns one patch into two that share a column, so the 4 columns become 7 and the 4
  // rows stay.
  EXPECT_EQ(m.points.size(), 7u * 4u);
  EXPECT_TRUE(m.is_valid());
  // Steps of 1/8 and 1/4 are exact in binary, so the loops land on 1 and cover the far edges.
  for (double u = 0; u <= 1; u += 0.125) {
    for (double v = 0; v <= 1; v += 0.25)
      EXPECT_TRUE(near(m.eval(u, v), before.eval(u, v), 1e-9)) << u << ", " << v;
  }
  // No knot within 1 % of a patch of an existing one.
  const BezierMesh split = m;
  EXPECT_FALSE(m.split_u(0.5));
  // The limit is relative to the patch being cut. Here the patch is 0.5 wide and 0.502 lies 0.002
  // from its knot, which is 0.4 %; 0.996 lies 0.004 from the end, which is 0.8 %.
  EXPECT_FALSE(m.split_u(0.502));
  EXPECT_FALSE(m.split_u(0.996));
  EXPECT_EQ(m, split);
  // The argument is the index of a knot, not its value; 1 is the knot at 0.5 that was just added.
  EXPECT_TRUE(m.remove_split_u(1));
  EXPECT_EQ(m.us, before.us);
  // The sizes must agree before the loop, which indexes both point lists.
  ASSERT_EQ(m.points.size(), before.points.size());
  for (std::size_t i = 0; i < m.points.size(); ++i)
    EXPECT_TRUE(near(m.points[i], before.points[i], 1e-9)) << i;
}

TEST(BezierMesh, SplitsInAnyPatchAndRemovalOfEndsIsRefused) {
  BezierMesh m = twisted_grid();
  const BezierMesh before = m;
  // 0.8 falls in the second patch, from 0.3 to 1, so the new knot takes index 2 and the older knot
  // at 0.3 keeps index 1.
  ASSERT_TRUE(m.split_u(0.8));
  EXPECT_EQ(m.us, (std::vector<double>{0, 0.3, 0.8, 1}));
  for (double u : {0.0, 0.29, 0.3, 0.55, 0.8, 0.95, 1.0}) {
    for (double v : {0.0, 0.25, 0.5, 0.7, 1.0}) EXPECT_TRUE(near(m.eval(u, v), before.eval(u, v), 1e-9));
  }
  // Indices 0 and 3 are the ends 0 and 1, which a mesh must keep, and 99 is no knot at all. These
  // refusals return false and do not panic.
  EXPECT_FALSE(m.remove_split_u(0));
  EXPECT_FALSE(m.remove_split_u(3));
  EXPECT_FALSE(m.remove_split_u(99));
  EXPECT_TRUE(m.remove_split_u(2));
  EXPECT_EQ(m.us, before.us);
  for (std::size_t i = 0; i < m.points.size(); ++i) EXPECT_TRUE(near(m.points[i], before.points[i], 1e-9));
}

TEST(BezierMesh, SplitRefusesValuesOutsideTheOpenPatch) {
  BezierMesh m = twisted_grid();
  const BezierMesh before = m;
  // The list mixes non-finite values, values outside 0 to 1, and values that are already knots (0,
  // 1 and 0.3). None may alter the mesh.
  for (double u : {QUIET_NAN, INF, -INF, -1.0, 2.0, 0.0, 1.0, 0.3}) EXPECT_FALSE(m.split_u(u)) << u;
  EXPECT_EQ(m, before);
}

TEST(BezierMesh, TransposeSwapsTheParameters) {
  const BezierMesh m = twisted_grid();
  BezierMesh t = m;
  t.transpose();
  EXPECT_EQ(t.us, m.vs);
  EXPECT_EQ(t.vs, m.us);
  for (double u : {0.0, 0.2, 0.3, 0.6, 1.0}) {
    for (double v : {0.0, 0.25, 0.4, 0.9}) EXPECT_TRUE(near(t.eval(v, u), m.eval(u, v), 1e-12));
  }
  t.transpose();
  // Two transpositions must give back identical values, since a transposition moves points and
  // does no arithmetic on them.
  EXPECT_EQ(t, m);
}

TEST(BezierMesh, MapPointsCarriesAProjectiveMatrix) {
  const BezierMesh m = BezierMesh::identity({0, 0, 10, 10}, 2, 1);
  const double h[9] = {2, 0, 1, 0, 3, -1, 0.01, 0, 1};
  // The function is applied to the control points while the knots are kept. The divisor is 0.01x +
  // 1, which stays between 1 and 1.1 over this box, so no point is sent to infinity.
  const BezierMesh out = m.map_points([&](Point p) {
    const double d = h[6] * p.x + h[7] * p.y + h[8];
    return Point{(h[0] * p.x + h[1] * p.y + h[2]) / d, (h[3] * p.x + h[4] * p.y + h[5]) / d};
  });
  EXPECT_EQ(out.us, m.us);
  EXPECT_EQ(out.vs, m.vs);
  ASSERT_EQ(out.points.size(), m.points.size());
  // The last point is (10, 10): x becomes 2 · 10 + 1 = 21, y becomes 3 · 10 − 1 = 29, and both are
  // divided by 0.01 · 10 + 1 = 1.1.
  EXPECT_TRUE(near(out.points.back(), {21.0 / 1.1, 29.0 / 1.1}, 1e-12));
}

TEST(BezierMesh, ParamAtInvertsEval) {
  const BezierMesh m = twisted_grid();
  for (double u : {0.1, 0.3, 0.42, 0.85}) {
    for (double v : {0.15, 0.5, 0.66, 0.9}) {
      const auto uv = m.param_at(m.eval(u, v));
      EXPECT_NEAR(uv[0], u, 1e-6);
      EXPECT_NEAR(uv[1], v, 1e-6);
    }
  }
  // Far outside, the nearest boundary sample refined stays inside the square.
  for (Point far : {Point{1e6, -1e6}, Point{-500, 40}, Point{20, 1e9}}) {
    const auto uv = arc_mesh().param_at(far);
    EXPECT_TRUE(in_unit_square(uv[0], uv[1])) << uv[0] << ", " << uv[1];
  }
}

// Each mesh here passes is_valid, as its sizes and knots are right and its coordinates finite, yet
// its shape gives a search little to work with. The result need not be meaningful, but it must be
// a point of the unit square and never NaN, even for NaN or infinite targets.
TEST(BezierMesh, ParamAtStaysInsideTheSquareOnHostileValues) {
  BezierMesh flat = BezierMesh::identity({0, 0, 1, 1}, 2, 2);
  // With all points equal the surface is one spot, so its derivatives are zero everywhere and give
  // no direction to search in.
  for (auto& p : flat.points) p = {5, 5};
  BezierMesh line = BezierMesh::identity({0, 0, 100, 0}, 1, 1);
  BezierMesh huge = BezierMesh::identity({-1e306, -1e306, 1e306, 1e306}, 3, 3);
  BezierMesh tiny = BezierMesh::identity({0, 0, 1e-300, 1e-300}, 1, 1);
  BezierMesh folded = twisted_grid();
  // Replacing every third point with a y of 1e200 mixes huge and ordinary values in the same
  // patches while keeping them finite.
  for (std::size_t i = 0; i < folded.points.size(); i += 3) folded.points[i] = {-folded.points[i].y, 1e200};
  const BezierMesh meshes[] = {flat, line, huge, tiny, folded, twisted_grid()};
  const Point targets[] = {{QUIET_NAN, 0}, {0, QUIET_NAN}, {INF, -INF}, {1.7e308, -1.7e308}, {5, 5}, {50, 3}, {0, 0}};
  for (const auto& m : meshes) {
    ASSERT_TRUE(m.is_valid());
    for (Point t : targets) {
      const auto uv = m.param_at(t);
      EXPECT_TRUE(in_unit_square(uv[0], uv[1])) << t.x << ", " << t.y << " -> " << uv[0] << ", " << uv[1];
    }
  }
}

TEST(BezierMesh, MisSizedMeshesAreRefusedNotReadPastTheEnd) {
  BezierMesh short_points = BezierMesh::identity({0, 0, 1, 1}, 1, 1);
  // The new knot asks for 28 points where 16 exist, so an index computed from the knots could run
  // past the list.
  short_points.us = {0, 0.5, 1};
  BezierMesh one_knot = BezierMesh::identity({0, 0, 1, 1}, 1, 1);
  one_knot.vs = {0};
  BezierMesh empty;
  // Each mesh is copied because the elements of an initializer list are const, while the splitting
  // and transposing calls change the mesh.
  for (BezierMesh m : {short_points, one_knot, empty}) {
    EXPECT_THROW(m.eval(0.5, 0.5), base::Panic);
    EXPECT_THROW(m.param_at({0, 0}), base::Panic);
    // A wrong size panics, unlike an unusable split value on a well-formed mesh, which only
    // returns false.
    EXPECT_THROW(m.split_u(0.5), base::Panic);
    EXPECT_THROW(m.remove_split_u(1), base::Panic);
    EXPECT_THROW(m.transpose(), base::Panic);
  }
}

}  // namespace
}  // namespace ostrel::geom
