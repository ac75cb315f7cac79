/*
 * Pins down how a Warp behaves in its three forms: no style, a named style computed by StyleWarp,
 * and a custom mesh. Two helpers build the warps, and the tests then ask the same questions of
 * each form: whether it is the identity, where map sends a point, and what to_mesh returns.
 * Expected values come from BezierMesh and StyleWarp directly, so a failure means that Warp
 * disagrees with the type it delegates to.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "ostrel/base/panic.hpp"
#include "ostrel/geom/style_warp.hpp"
#include "ostrel/geom/warp.hpp"
#include "warp_test_support.hpp"

namespace ostrel::geom {
namespace {

using testing::near;

constexpr double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();

// The mesh is set even when it is empty: passing {} gives a warp with a mesh of no points. A test
// that wants no mesh at all must reset it afterwards.
Warp custom(const WarpBounds& box, BezierMesh mesh) {
  Warp w;
  w.style = WarpStyle::Custom;
  w.bounds = box;
  w.mesh = std::move(mesh);
  return w;
}

// Leaves the mesh unset. The argument order differs from StyleWarp::make, which takes vertical and
// the box before the bend.
Warp styled(WarpStyle style, double bend, double h = 0, double v = 0, bool vertical = false,
            const WarpBounds& box = {0, 0, 100, 50}) {
  Warp w;
  w.style = style;
  w.bend = bend;
  w.h_distort = h;
  w.v_distort = v;
  w.vertical = vertical;
  w.bounds = box;
  return w;
}

TEST(Warp, IdentityOfCustomMeshesIsWithinABillionth) {
  const WarpBounds box{10, 20, 90, 60};
  BezierMesh plain = BezierMesh::identity(box, 3, 2);
  EXPECT_TRUE(custom(box, plain).is_identity());
  // A handle moved by less than 1e-9 keeps the identity.
  struct Case {
    double shift;
    bool identity;
  };
  // The NaN case guards the direction of the comparison: a test for "differs by more than 1e-9"
  // would be false for NaN and call the mesh an identity.
  for (const Case c : {Case{1e-10, true}, Case{-1e-10, true}, Case{1e-8, false}, Case{QUIET_NAN, false}}) {
    BezierMesh m = plain;
    m.points[8].y += c.shift;
    EXPECT_EQ(custom(box, m).is_identity(), c.identity) << c.shift;
  }
  // The mesh is compared with the identity over its own knots, not an even grid.
  BezierMesh uneven = BezierMesh::fit(
      [&](double u, double v) {
        return Point{10 + 80 * u, 20 + 40 * v};
      },
      {0, 0.2, 1}, {0, 0.9, 1});
  EXPECT_TRUE(custom(box, uneven).is_identity());
  // The same mesh over another box is no identity: its first point is (10, 20) where this box
  // expects (0, 0).
  EXPECT_FALSE(custom({0, 0, 80, 40}, uneven).is_identity());

  // Style None ignores its mesh; a present but empty mesh has nothing that differs.
  Warp none;
  none.mesh = BezierMesh::identity({0, 0, 1, 1}, 1, 1);
  // A displaced point that would show at once if the mesh were looked at.
  none.mesh->points[5] = {50, 50};
  EXPECT_TRUE(none.is_identity());
  EXPECT_TRUE(custom(box, {}).is_identity());
  Warp no_mesh = custom(box, plain);
  no_mesh.mesh.reset();
  EXPECT_TRUE(no_mesh.is_identity());
}

TEST(Warp, IdentityComparesOnlyTheShorterPointArray) {
  const WarpBounds box{0, 0, 30, 30};
  BezierMesh longer = BezierMesh::identity(box, 1, 1);
  // The seventeenth point has no counterpart among the 16 of a one-cell grid, so its huge offset
  // goes unseen.
  longer.points.push_back({1e9, 1e9});
  EXPECT_TRUE(custom(box, longer).is_identity());
  BezierMesh shorter = BezierMesh::identity(box, 1, 1);
  shorter.points.resize(5);
  EXPECT_TRUE(custom(box, shorter).is_identity());
  // Moves the last point still present, showing that the shortened array is compared to its end.
  shorter.points[4].x += 1;
  EXPECT_FALSE(custom(box, shorter).is_identity());

  // Knots that claim a vast grid over a handful of points are judged by the points they have (a
  // 200,001² grid would never finish).
  BezierMesh claims;
  // The second point decides it: its x is 10, while the identity over these knots has 30 / 600,000
  // = 0.00005 there.
  for (int i = 0; i <= 200000; ++i) claims.us.push_back(i / 200000.0);
  claims.vs = claims.us;
  claims.points = BezierMesh::identity(box, 1, 1).points;
  EXPECT_FALSE(custom(box, claims).is_identity());
}

TEST(Warp, StyleWarpsAreIdentityExactlyWhenTheyDoNothing) {
  EXPECT_TRUE(styled(WarpStyle::Flag, 0).is_identity());
  // A NaN bend counts as no bend, and negative zero as zero.
  EXPECT_TRUE(styled(WarpStyle::Arc, QUIET_NAN, 0, -0.0).is_identity());
  // A box without width leaves nothing to bend, whatever the bend is.
  EXPECT_TRUE(styled(WarpStyle::Arc, 50, 0, 0, false, {0, 0, 0, 50}).is_identity());
  EXPECT_FALSE(styled(WarpStyle::Flag, 1).is_identity());
  // Present but flat: the grid is the identity, yet the warp is not reported as one.
  EXPECT_FALSE(styled(WarpStyle::Arc, 1e-10).is_identity());
}

TEST(Warp, MapFollowsTheStyle) {
  const Warp none = styled(WarpStyle::None, 50);
  EXPECT_EQ(none.map(3, 4), (Point{3, 4}));

  const Warp flag = styled(WarpStyle::Flag, 50, 10, -5, true, {-10, 20, 70, 60});
  // The same settings as the warp above, in make's order. The results are compared exactly, so map
  // has to go through the same arithmetic; the points lie inside the box, outside it and on its
  // corner.
  const StyleWarp sw = *StyleWarp::make(WarpStyle::Flag, true, {-10, 20, 70, 60}, 50, 10, -5);
  for (Point p : {Point{0, 30}, Point{-40, 100}, Point{70, 60}})
    EXPECT_EQ(flag.map(p.x, p.y), sw.apply(p.x, p.y));
  EXPECT_EQ(styled(WarpStyle::Flag, 0).map(7, 8), (Point{7, 8}));

  // A style warp ignores a mesh it carries.
  Warp with_mesh = styled(WarpStyle::Wave, 30);
  with_mesh.mesh = BezierMesh::identity({0, 0, 1, 1}, 1, 1);
  EXPECT_EQ(with_mesh.map(25, 10), styled(WarpStyle::Wave, 30).map(25, 10));
}

TEST(Warp, CustomMapsThroughTheMeshAndClampsToItsEdges) {
  const WarpBounds box{10, 10, 110, 60};
  const BezierMesh m = StyleWarp::make(WarpStyle::Bulge, false, box, 40, 0, 0)->mesh();
  const Warp w = custom(box, m);
  // (35 − 10) / 100 and (22.5 − 10) / 50 are both 0.25.
  EXPECT_TRUE(near(w.map(35, 22.5), m.eval(0.25, 0.25), 1e-12));
  // x lies left of the box, so u stops at 0; v is (35 − 10) / 50 = 0.5.
  EXPECT_EQ(w.map(-100, 35), m.eval(0, 0.5));
  EXPECT_EQ(w.map(500, 1e9), m.eval(1, 1));

  // An empty box leaves every point alone.
  for (WarpBounds flat :
       {WarpBounds{10, 10, 10, 50}, WarpBounds{10, 10, 50, 10}, WarpBounds{50, 10, 10, 50}}) {
    // No width, no height, and a right edge left of the left one all count as empty.
    EXPECT_EQ(custom(flat, m).map(12, 13), (Point{12, 13})) << flat[0] << flat[1] << flat[2] << flat[3];
  }
  Warp no_mesh = w;
  no_mesh.mesh.reset();
  EXPECT_EQ(no_mesh.map(12, 13), (Point{12, 13}));

  // A mesh that did not pass validation is refused, never read past its end.
  BezierMesh bad = m;
  // Only the knots change, so the point list is still sized for the old ones and no longer fits
  // the grid.
  bad.us = {0, 0.5, 1};
  EXPECT_THROW(custom(box, bad).map(20, 20), base::Panic);
}

TEST(Warp, ToMeshOfAStyleSplitsItsExactPatch) {
  const Warp w = styled(WarpStyle::Arc, 60, 20, -10, false, {-10, 20, 70, 60});
  const BezierMesh m = w.to_mesh(3, 2);
  ASSERT_TRUE(m.is_valid());
  EXPECT_EQ(m.us, (std::vector<double>{0, 1.0 / 3, 2.0 / 3, 1}));
  EXPECT_EQ(m.vs, (std::vector<double>{0, 0.5, 1}));
  // Adding 0.1 ten times gives slightly less than 1, so the loop still takes a last step just
  // short of the right edge. The steps of 0.125 are exact and reach v = 1.
  for (double u = 0; u <= 1; u += 0.1) {
    for (double v = 0; v <= 1; v += 0.125) {
      EXPECT_TRUE(near(m.eval(u, v), w.map(-10 + 80 * u, 20 + 40 * v), 1e-9)) << u << ", " << v;
    }
  }
  // A count of 0 is raised to 1, and below, 1000 and 65 are both cut to 64 cells, which have 65
  // knots.
  EXPECT_EQ(w.to_mesh(0, 0), w.to_mesh(1, 1));
  EXPECT_EQ(w.to_mesh(1, 1), StyleWarp::make(WarpStyle::Arc, false, w.bounds, 60, 20, -10)->mesh());
  const BezierMesh most = w.to_mesh(1000, 65);
  EXPECT_EQ(most.us.size(), 65u);
  EXPECT_EQ(most.vs.size(), 65u);
  EXPECT_TRUE(most.is_valid());
}

TEST(Warp, ToMeshOfWarpsThatDoNothingIsTheIdentityMesh) {
  const WarpBounds box{5, 5, 45, 25};
  const BezierMesh one = styled(WarpStyle::Flag, 0, 0, 0, false, box).to_mesh(1, 1);
  const BezierMesh want = BezierMesh::identity(box, 1, 1);
  ASSERT_EQ(one.points.size(), 16u);
  // The flag's points are allowed rounding error, whereas style None below must equal the identity
  // mesh exactly.
  for (std::size_t i = 0; i < 16; ++i) EXPECT_TRUE(near(one.points[i], want.points[i], 1e-12));
  EXPECT_EQ(styled(WarpStyle::None, 50, 0, 0, false, box).to_mesh(2, 3), BezierMesh::identity(box, 2, 3));
  Warp no_mesh = custom(box, {});
  no_mesh.mesh.reset();
  EXPECT_EQ(no_mesh.to_mesh(4, 1).us.size(), 5u);
  EXPECT_TRUE(no_mesh.to_mesh(4, 1).is_valid());
}

TEST(Warp, ToMeshOfCustomIsTheMeshItself) {
  BezierMesh m = BezierMesh::identity({0, 0, 10, 10}, 2, 2);
  m.points[3] = {-4, 7};
  // The requested 5 by 5 cells are ignored: a custom mesh comes back with its own 2 by 2 and its
  // moved point.
  EXPECT_EQ(custom({0, 0, 10, 10}, m).to_mesh(5, 5), m);
}

TEST(Warp, EqualityIsFieldByFieldWithNaNNeverEqual) {
  const Warp a = custom({0, 0, 10, 10}, BezierMesh::identity({0, 0, 10, 10}, 1, 1));
  Warp b = a;
  EXPECT_EQ(a, b);
  b.mesh->points[0].x = QUIET_NAN;
  EXPECT_NE(a, b);
  // Even a warp compared with itself is unequal once it holds a NaN, so equality may not take a
  // shortcut on the same address.
  EXPECT_NE(b, b);
  b = a;
  b.mesh.reset();
  EXPECT_NE(a, b);
  Warp c, d;
  EXPECT_EQ(c, d);
  d.bend = QUIET_NAN;
  EXPECT_NE(d, d);
}

}  // namespace
}  // namespace ostrel::geom
