/*
 * Tests the 4 × 4 grid of control points that a warp style, a bend and two distortions produce,
 * and the two ways of using it: apply on points and mesh as a Bézier patch. Grid values are
 * relative to the box, with (0, 0) at its top left and (1, 1) at its bottom right, while apply
 * takes and returns positions in the coordinates of the box itself. Local helpers build a warp
 * over a shared 100 × 50 box and pick points by row and column. Expected values are numbers worked
 * out beforehand, or come from a symmetry or from the other evaluation path.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ostrel/geom/style_warp.hpp"
#include "warp_test_support.hpp"

namespace ostrel::geom {
namespace {

using testing::near;

constexpr double QUIET_NAN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double THIRD = 1.0 / 3.0;
constexpr WarpBounds BOX{0, 0, 100, 50};

// Row r counts down the box and column c across it, both from 0 to 3; the index is not checked.
Point grid(const StyleWarp& w, int r, int c) {
  return w.points[static_cast<std::size_t>(4 * r + c)];
}

// An absent warp is recorded as a failure and replaced by a default one, so the calling test can
// go on. Use it only for settings that do warp; the cases that yield nothing call StyleWarp::make
// directly.
StyleWarp make(WarpStyle style, double bend, double h = 0, double v = 0, bool vertical = false,
               const WarpBounds& box = BOX) {
  auto w = StyleWarp::make(style, vertical, box, bend, h, v);
  EXPECT_TRUE(w.has_value());
  return w.value_or(StyleWarp{});
}

bool is_identity_grid(const StyleWarp& w) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      // The comparison is exact, so the grid must hold the very quotients c / 3 and r / 3 and not
      // values that come out close to them.
      if (grid(w, r, c) != Point{c / 3.0, r / 3.0}) return false;
    }
  }
  return true;
}

// A warp is absent for a style without a formula, for a bend and distortions that are all zero,
// and for a box without positive, finite extent. Non-finite amounts count as zero, so a warp with
// nothing else set is absent too.
TEST(StyleWarp, AbsentWhenTheWarpDoesNothing) {
  struct Case {
    const char* what;
    WarpStyle style;
    WarpBounds box;
    double bend, h, v;
  };
  const Case cases[] = {
      {"None", WarpStyle::None, BOX, 50, 10, 10},
      {"Custom", WarpStyle::Custom, BOX, 50, 10, 10},
      {"all zero", WarpStyle::Arc, BOX, 0, 0, 0},
      {"negative zero", WarpStyle::Flag, BOX, -0.0, 0, -0.0},
      {"non-finite counts as zero", WarpStyle::Arc, BOX, QUIET_NAN, INF, -INF},
      {"zero width", WarpStyle::Arc, {10, 0, 10, 50}, 50, 0, 0},
      {"upside down", WarpStyle::Bulge, {0, 50, 100, 0}, 50, 0, 0},
      {"NaN box", WarpStyle::Wave, {0, 0, QUIET_NAN, 50}, 50, 0, 0},
  };
  for (const auto& c : cases) {
    // Both orientations are tried because the vertical flag must not bring a missing warp into
    // being.
    EXPECT_FALSE(StyleWarp::make(c.style, false, c.box, c.bend, c.h, c.v)) << c.what;
    EXPECT_FALSE(StyleWarp::make(c.style, true, c.box, c.bend, c.h, c.v)) << c.what;
  }
}

TEST(StyleWarp, TinyBendIsPresentButFlatAndLargeBendIsClamped) {
  // 1e-10 is not zero, so the warp exists, but it is too small to bend an arc; the grid is then
  // exactly the identity.
  const StyleWarp tiny = make(WarpStyle::Arc, 1e-10);
  EXPECT_TRUE(is_identity_grid(tiny));
  EXPECT_EQ(tiny.origin, (Point{0, 0}));
  EXPECT_EQ(tiny.size, (Point{100, 50}));
  // The bend is limited to −100 to 100, so values beyond give the same points as the limit itself.
  EXPECT_EQ(make(WarpStyle::Arc, 150).points, make(WarpStyle::Arc, 100).points);
  EXPECT_EQ(make(WarpStyle::Flag, -1e9).points, make(WarpStyle::Flag, -100).points);
  // Full bend: a half circle of radius 0.5 whose inner arc ends on the bottom corners.
  const StyleWarp full = make(WarpStyle::Arc, 100);
  EXPECT_TRUE(near(grid(full, 3, 0), {0, 1}, 1e-12));
  // The handle of a half circle lies 4/3 of the radius from its end. That is 4/3 · 0.5 = 0.667 box
  // widths, or 1.333 box heights as the box is half as high as wide, so y is 1 − 1.333 = −0.333.
  EXPECT_TRUE(near(grid(full, 3, 1), {0, 1 - 4.0 / 3.0 * 0.5 / 0.5}, 1e-12));
}

TEST(StyleWarp, ArcBendsIntoAFan) {
  const StyleWarp up = make(WarpStyle::Arc, 50);
  // The values fit a half angle of 45°. The bottom edge becomes an arc of radius 0.5 / sin 45° =
  // 0.7071 widths through the bottom corners, and the top edge lies 0.5 widths further out. Its
  // left end moves by 0.5 · 0.7071 = 0.3536 widths to x = −0.353553, and by 0.7071 heights to y =
  // 0.292893.
  const Point row0[] = {
      {-0.353553, 0.292893}, {0.117851, -0.649916}, {0.882149, -0.649916}, {1.353553, 0.292893}};
  const Point row3[] = {{0, 1}, {0.276142, 0.447715}, {0.723858, 0.447715}, {1, 1}};
  for (int c = 0; c < 4; ++c) {
    EXPECT_TRUE(near(grid(up, 0, c), row0[c])) << c;
    EXPECT_TRUE(near(grid(up, 3, c), row3[c])) << c;
  }
  const StyleWarp down = make(WarpStyle::Arc, -50);
  const Point down0[] = {{0, 0}, {0.276142, 0.552285}, {0.723858, 0.552285}, {1, 0}};
  for (int c = 0; c < 4; ++c) EXPECT_TRUE(near(grid(down, 0, c), down0[c])) << c;
  // The downward grid is the upward one mirrored: y ↦ 1 − y with the rows reversed.
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      // Row r of one grid pairs with row 3 − r of the other, since mirroring top to bottom also
      // reverses the order of the rows.
      const Point a = grid(up, r, c), b = grid(down, 3 - r, c);
      EXPECT_TRUE(near(b, {a.x, 1 - a.y}, 1e-12)) << r << ", " << c;
    }
  }
}

TEST(StyleWarp, VerticalRunsInATransposedFrame) {
  const StyleWarp w = make(WarpStyle::Arc, 50, 0, 0, true);
  // Rows and columns trade places, so the first row is now a straight side of the fan, with even
  // steps of 0.235702 in x and 0.471405 in y, where the horizontal arc has its curved outer edge.
  const Point row0[] = {{0.292893, -1.414214}, {0.528595, -0.942809}, {0.764298, -0.471405}, {1, 0}};
  for (int c = 0; c < 4; ++c) EXPECT_TRUE(near(grid(w, 0, c), row0[c])) << c;
}

TEST(StyleWarp, DistortionsScaleColumnsAndSpreadRows) {
  const StyleWarp h = make(WarpStyle::Arc, 0, 30);
  // A horizontal distortion of 30 scales the columns about y = 0.5 by 0.7, 0.9, 1.1 and 1.3. The
  // first column therefore runs from 0.15 to 0.85 and the last from −0.15 to 1.15.
  const Point h0[] = {{0, 0.15}, {THIRD, 0.05}, {2 * THIRD, -0.05}, {1, -0.15}};
  const Point h3[] = {{0, 0.85}, {THIRD, 0.95}, {2 * THIRD, 1.05}, {1, 1.15}};
  const StyleWarp v = make(WarpStyle::Arc, 0, 0, 40);
  // A vertical distortion of 40 scales the top row about x = 0.5 by 0.6, to 0.2 … 0.8, and the
  // bottom row by 1.4, to −0.2 … 1.2.
  const Point v0[] = {{0.2, 0}, {0.4, 0}, {0.6, 0}, {0.8, 0}};
  const Point v3[] = {{-0.2, 1}, {0.266667, 1}, {0.733333, 1}, {1.2, 1}};
  for (int c = 0; c < 4; ++c) {
    EXPECT_TRUE(near(grid(h, 0, c), h0[c])) << c;
    EXPECT_TRUE(near(grid(h, 3, c), h3[c])) << c;
    EXPECT_TRUE(near(grid(v, 0, c), v0[c])) << c;
    EXPECT_TRUE(near(grid(v, 3, c), v3[c])) << c;
    // Rows 1 and 2 lie on the straight lines between the edges.
    EXPECT_TRUE(near(grid(v, 1, c), {v0[c].x + (v3[c].x - v0[c].x) / 3, THIRD}));
  }
  // With both, the rows are spread first and the columns scaled after: the top-left corner is
  // (0.2, 0) scaled by 0.7 about the column middle (0, 0.5).
  EXPECT_TRUE(near(grid(make(WarpStyle::Arc, 0, 30, 40), 0, 0), {0.14, 0.15}, 1e-12));
  // Vertically, hDistort goes through the row procedure and vDistort through the column one.
  const StyleWarp vh = make(WarpStyle::Arc, 0, 30, 0, true);
  // These are the same corners as in the horizontal grid h above, so hDistort keeps its meaning on
  // the page whichever way the style runs.
  EXPECT_TRUE(near(grid(vh, 0, 0), {0, 0.15}, 1e-12));
  EXPECT_TRUE(near(grid(vh, 3, 3), {1, 1.15}, 1e-12));
}

TEST(StyleWarp, StyleGridsAtHalfBend) {
  // Box 100 × 50, bend 50: the arc handles are cx = 0.276142 and e = 0.552285.
  struct Case {
    WarpStyle style;
    int r, c;
    Point want;
  };
  // Points between two bent edges are blends of them: ArcLower P(2, 1) takes a third of the top
  // point and two thirds of the bottom one, so its y is 2/3 · 1.552285 = 1.034856. Arch instead
  // shifts the rows alike, which gives P(2, 1) a y of 2/3 − 0.552285 = 0.114382. Twist moves the
  // four inner points by 0.5 each, one after another round a ring: right, down, left and up.
  const Case cases[] = {
      {WarpStyle::ArcLower, 0, 1, {THIRD, 0}},
      {WarpStyle::ArcLower, 3, 1, {0.276142, 1.552285}},
      {WarpStyle::ArcLower, 2, 1, {0.295206, 1.034856}},
      {WarpStyle::ArcUpper, 0, 2, {0.723858, -0.552285}},
      {WarpStyle::ArcUpper, 1, 2, {0.704794, -0.034856}},
      {WarpStyle::ArcUpper, 3, 1, {THIRD, 1}},
      {WarpStyle::Arch, 2, 1, {0.276142, 0.114382}},
      {WarpStyle::Arch, 0, 2, {0.723858, -0.552285}},
      {WarpStyle::Bulge, 0, 1, {0.276142, -0.552285}},
      {WarpStyle::Bulge, 1, 1, {0.276142, 0.149238}},
      {WarpStyle::Bulge, 3, 2, {0.723858, 1.552285}},
      {WarpStyle::ShellLower, 3, 1, {0.117851, 1.649916}},
      {WarpStyle::ShellLower, 2, 0, {-0.235702, 0.471405}},
      {WarpStyle::ShellLower, 2, 1, {THIRD, 2 * THIRD}},
      {WarpStyle::ShellUpper, 0, 0, {-0.353553, 0.292893}},
      {WarpStyle::ShellUpper, 1, 3, {1.235702, 0.528595}},
      {WarpStyle::ShellUpper, 2, 0, {0, 2 * THIRD}},
      {WarpStyle::Flag, 0, 1, {THIRD, -1}},
      {WarpStyle::Flag, 0, 2, {2 * THIRD, 1}},
      {WarpStyle::Flag, 3, 1, {THIRD, 0}},
      {WarpStyle::Wave, 0, 1, {THIRD, 0}},
      {WarpStyle::Wave, 1, 1, {THIRD, 1}},
      {WarpStyle::Wave, 2, 2, {2 * THIRD, 0}},
      {WarpStyle::Fish, 0, 1, {THIRD, -1}},
      {WarpStyle::Fish, 1, 2, {2 * THIRD, 2 * THIRD}},
      {WarpStyle::Fish, 3, 2, {2 * THIRD, 0}},
      {WarpStyle::Rise, 2, 0, {0, 5 * THIRD}},
      {WarpStyle::Rise, 0, 1, {THIRD, 1}},
      {WarpStyle::Rise, 0, 2, {2 * THIRD, 0}},
      {WarpStyle::Fisheye, 1, 1, {0, 0}},
      {WarpStyle::Fisheye, 2, 2, {1, 1}},
      {WarpStyle::Fisheye, 1, 2, {1, 0}},
      {WarpStyle::Inflate, 0, 1, {THIRD, -1.0 / 6}},
      {WarpStyle::Inflate, 1, 0, {-1.0 / 6, THIRD}},
      {WarpStyle::Inflate, 2, 3, {7.0 / 6, 2 * THIRD}},
      {WarpStyle::Inflate, 1, 2, {2 * THIRD + 1.0 / 18, THIRD - 1.0 / 18}},
      {WarpStyle::Squeeze, 3, 2, {2 * THIRD, 7.0 / 6}},
      {WarpStyle::Squeeze, 1, 0, {1.0 / 6, THIRD}},
      {WarpStyle::Squeeze, 2, 3, {5.0 / 6, 2 * THIRD}},
      {WarpStyle::Squeeze, 1, 2, {2 * THIRD - 1.0 / 18, THIRD - 1.0 / 18}},
      {WarpStyle::Twist, 1, 1, {0.833333, THIRD}},
      {WarpStyle::Twist, 1, 2, {2 * THIRD, 0.833333}},
      {WarpStyle::Twist, 2, 1, {THIRD, 0.166667}},
      {WarpStyle::Twist, 2, 2, {0.166667, 2 * THIRD}},
  };
  // Distortions are left at zero, so a failing case points to the formula of the style alone.
  for (const auto& c : cases) {
    EXPECT_TRUE(near(grid(make(c.style, 50), c.r, c.c), c.want))
        << warp_style_debug_name(c.style) << " P(" << c.r << ", " << c.c << ")";
  }
  // Negative bends turn the twist the other way and bend the arches the other way.
  const StyleWarp back = make(WarpStyle::Twist, -50);
  // The ring now runs the other way: P(1, 1) goes down from y = 1/3 to 0.833333 where it went
  // right before.
  EXPECT_TRUE(near(grid(back, 1, 1), {THIRD, 0.833333}));
  EXPECT_TRUE(near(grid(back, 1, 2), {0.166667, THIRD}));
  EXPECT_TRUE(near(grid(back, 2, 2), {2 * THIRD, 0.166667}));
  EXPECT_TRUE(near(grid(back, 2, 1), {0.833333, 2 * THIRD}));
  EXPECT_TRUE(near(grid(make(WarpStyle::Arch, -50), 2, 1), {0.276142, 2 * THIRD + 0.552285}));
  // The arc styles keep the identity for bends that round to nothing; the others do not test it.
  for (WarpStyle s : {WarpStyle::ArcLower, WarpStyle::ArcUpper, WarpStyle::Arch, WarpStyle::Bulge,
                      WarpStyle::ShellLower, WarpStyle::ShellUpper}) {
    // A bend of 5e-8 is nonzero, so the warp is still present and make does not report a failure.
    EXPECT_TRUE(is_identity_grid(make(s, 5e-8))) << warp_style_debug_name(s);
  }
}

TEST(StyleWarp, ApplyMapsCornersToTheGridCorners) {
  const WarpBounds box{-10, 20, 70, 60};
  for (WarpStyle s :
       {WarpStyle::Arc, WarpStyle::Bulge, WarpStyle::Flag, WarpStyle::Wave, WarpStyle::Squeeze}) {
    const StyleWarp w = make(s, 35, -20, 15, false, box);
    const Point corners[4][2] = {{{-10, 20}, grid(w, 0, 0)},
                                 {{70, 20}, grid(w, 0, 3)},
                                 {{-10, 60}, grid(w, 3, 0)},
                                 {{70, 60}, grid(w, 3, 3)}};
    // A Bézier surface passes through its four corner points, so each corner of the box must land
    // on the matching grid corner, scaled by the box size of 80 × 40 and moved by its origin (−10,
    // 20).
    for (const auto& [p, q] : corners) {
      EXPECT_TRUE(near(w.apply(p.x, p.y), {-10 + 80 * q.x, 20 + 40 * q.y}, 1e-9)) << warp_style_debug_name(s);
    }
  }
  for (WarpStyle s : {WarpStyle::Flag, WarpStyle::Wave}) {
    // Without distortions Flag and Wave leave the corners where they are even at a strong bend, so
    // the expected point is the input itself.
    const StyleWarp w = make(s, 80, 0, 0, false, box);
    for (Point p : {Point{-10, 20}, Point{70, 20}, Point{-10, 60}, Point{70, 60}}) {
      EXPECT_TRUE(near(w.apply(p.x, p.y), p, 1e-9));
    }
  }
  // Outside the box the polynomial carries on rather than clamping.
  const StyleWarp flag = make(WarpStyle::Flag, 50, 0, 0, false, box);
  // x = −50 lies half a box width to the left of the box. Clamping would give it the same result
  // as the point on the left edge.
  EXPECT_FALSE(near(flag.apply(-50, 40), flag.apply(-10, 40), 1));
}

TEST(StyleWarp, MeshEvaluatesLikeApplyForEveryStyle) {
  const WarpBounds box{-10, 20, 70, 60};
  // The loop starts at 2 to pass over None and Custom, for which no StyleWarp exists.
  for (std::size_t i = 2; i < WARP_STYLE_COUNT; ++i) {
    const auto style = static_cast<WarpStyle>(i);
    for (bool vertical : {false, true}) {
      for (double bend : {-70.0, 45.0}) {
        const StyleWarp w = make(style, bend, 25, -35, vertical, box);
        const BezierMesh m = w.mesh();
        // This has to stop the test on failure, since evaluating a mesh of the wrong size panics.
        ASSERT_TRUE(m.is_valid());
        EXPECT_EQ(m.us, (std::vector<double>{0, 1}));
        for (double u = 0; u <= 1; u += 0.2) {
          for (double v = 0; v <= 1; v += 0.25) {
            // The mesh takes parameters from 0 to 1 and apply takes positions, so u = 0.2 is
            // compared with x = −10 + 80 · 0.2 = 6. Both return positions in the coordinates of
            // the box.
            EXPECT_TRUE(near(m.eval(u, v), w.apply(-10 + 80 * u, 20 + 40 * v), 1e-9))
                << warp_style_debug_name(style) << (vertical ? " vertical " : " ") << bend << " at " << u
                << ", " << v;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace ostrel::geom
