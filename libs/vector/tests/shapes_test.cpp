/*
 * Checks the knots that the shape builders produce for rectangles, ellipses, polygons, stars and
 * lines. Helpers take the first subpath of a path and reduce it to knots or anchors, which are
 * compared with hand-computed lists whose order and starting point matter. Results that pass
 * through trigonometry or a square root are mostly compared with a tolerance, the others exactly.
 * Degenerate, negative and non-finite inputs must still give a usable outline, and live_path must
 * agree with the direct builder calls.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "ostrel/vector/shapes.hpp"

namespace ostrel::vector::shapes {
namespace {

using doc::vector::Knot;
using geom::Point;

// Handle length of a quarter circle as a fraction of its radius, 4/3 · (√2 − 1). It is written to
// full double precision because the expected knots are compared without a tolerance.
constexpr double K = 0.5522847498307935;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Knot corner(double x, double y) {
  return Knot::corner({x, y});
}
Knot knot(Point a, Point in, Point out, bool smooth = false) {
  return {a, in, out, smooth};
}

// Returns a copy because callers pass temporary paths and loop over the result; a reference into
// the path would dangle. A path without subpaths makes at() throw, which fails the test.
std::vector<Knot> knots_of(const Path& p) {
  return p.subpaths.at(0).knots;
}

std::vector<Point> anchors(const Path& p) {
  std::vector<Point> out;
  for (const Knot& k : knots_of(p)) out.push_back(k.anchor);
  return out;
}

void expect_near(const Point& got, const Point& want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, 1e-12) << what;
  EXPECT_NEAR(got.y, want.y, 1e-12) << what;
}

TEST(LiveShapes, EveryOutlineIsOneClosedCombineSubpath) {
  const std::vector<Path> paths{
      rect(0, 0, 10, 20),
      rounded_rect({0, 0, 10, 10}, {2, 3, 4, 0}),
      ellipse(0, 0, 100, 50),
      polygon(6, {0, 0, 10, 10}, 0.5),
      line({0, 0}, {10, 0}, 4),
      rounded_rect({kNaN, 0, kInf, 10}, {kInf, kNaN, -kInf, 1}),
      polygon(7, {kNaN, kInf, 1, 1}, kNaN),
      line({kInf, 0}, {0, kNaN}, kInf),
  };
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const Path& p = paths[i];
    // ASSERT stops the test here, since the checks below index subpaths[0].
    ASSERT_EQ(p.subpaths.size(), 1u) << i;
    EXPECT_TRUE(p.subpaths[0].closed) << i;
    EXPECT_EQ(p.subpaths[0].op, doc::vector::PathOp::Combine) << i;
    EXPECT_EQ(p.fill_rule, doc::vector::FillRule::NonZero) << i;
    EXPECT_FALSE(p.inverted) << i;
    EXPECT_FALSE(p.subpaths[0].knots.empty()) << i;
  }
}

TEST(LiveShapes, RectangleIsFourCornersClockwise) {
  EXPECT_EQ(knots_of(rect(0, 0, 10, 20)),
            (std::vector<Knot>{corner(0, 0), corner(10, 0), corner(10, 20), corner(0, 20)}));
  // Not normalised: a negative width mirrors the outline and reverses its direction.
  EXPECT_EQ(knots_of(rect(10, 0, -10, 20)),
            (std::vector<Knot>{corner(10, 0), corner(0, 0), corner(0, 20), corner(10, 20)}));
}

TEST(LiveShapes, EllipseHasFourSmoothKnotsWithQuarterCircleHandles) {
  // The box gives centre (50, 25) and radii 50 and 25, so handles are 50 · K long on the
  // horizontal tangents and 25 · K on the vertical ones. The ring starts at the top and runs
  // clockwise with y pointing down.
  const std::vector<Knot> want{
      knot({50, 0}, {50 - 50 * K, 0}, {50 + 50 * K, 0}, true),
      knot({100, 25}, {100, 25 - 25 * K}, {100, 25 + 25 * K}, true),
      knot({50, 50}, {50 + 50 * K, 50}, {50 - 50 * K, 50}, true),
      knot({0, 25}, {0, 25 + 25 * K}, {0, 25 - 25 * K}, true),
  };
  EXPECT_EQ(knots_of(ellipse(0, 0, 100, 50)), want);
}

TEST(LiveShapes, RoundedRectangleKnots) {
  struct Case {
    std::string name;
    std::array<double, 4> rect;
    std::array<double, 4> radii;
    std::vector<Knot> want;
  };
  // Arcs that end at the same side midpoint share one knot, which takes its in handle from one arc
  // and its out handle from the next. Eight arc ends therefore become four knots.
  const std::vector<Knot> circle{
      knot({5, 0}, {5 - 5 * K, 0}, {5 + 5 * K, 0}),
      knot({10, 5}, {10, 5 - 5 * K}, {10, 5 + 5 * K}),
      knot({5, 10}, {5 + 5 * K, 10}, {5 - 5 * K, 10}),
      knot({0, 5}, {0, 5 + 5 * K}, {0, 5 - 5 * K}),
  };
  const std::vector<Knot> square{corner(0, 0), corner(10, 0), corner(10, 10), corner(0, 10)};
  // Radii run top left, top right, bottom right, bottom left. If two of them exceed their side,
  // all are scaled: 8 + 8 = 16 on a side of 10 gives 8 · 10/16 = 5. Merging also works across the
  // end of the list: with only the bottom left radius set to 10, the arc ends on the first knot
  // (0, 0), which takes the arc's in handle.
  const std::vector<Case> cases{
      {"arcs meeting on every side", {0, 0, 10, 10}, {5, 5, 5, 5}, circle},
      {"radii fitted by 10/16", {0, 0, 10, 10}, {8, 8, 8, 8}, circle},
      {"one rounded corner closes the ring",
       {0, 0, 10, 10},
       {0, 0, 0, 10},
       {knot({0, 0}, {0, 10 * K}, {0, 0}), corner(10, 0), knot({10, 10}, {10, 10}, {10 - 10 * K, 10})}},
      {"negative width normalised", {10, 0, -10, 10}, {0, 0, 0, 0}, square},
      {"negative and NaN radii count as 0", {10, 0, -10, 10}, {-5, kNaN, 0, 0}, square},
      {"two opposite corners fill the square",
       {0, 0, 10, 10},
       {10, 0, 10, 0},
       {knot({10, 0}, {10 - 10 * K, 0}, {10, 10 * K}), knot({0, 10}, {10 * K, 10}, {0, 10 - 10 * K})}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(knots_of(rounded_rect(c.rect, c.radii)), c.want) << c.name;
  }
  // Knots stay unsmooth even where an arc runs tangentially into a straight side.
  for (const Knot& k : knots_of(rounded_rect({0, 0, 20, 10}, {5, 5, 5, 5}))) EXPECT_FALSE(k.smooth);
}

TEST(LiveShapes, RoundedRectangleAnchorOrder) {
  // The radii use up the 10 px sides but not the 20 px ones, so left and right have one shared
  // knot each and top and bottom keep two.
  EXPECT_EQ(anchors(rounded_rect({0, 0, 20, 10}, {5, 5, 5, 5})),
            (std::vector<Point>{{5, 0}, {15, 0}, {20, 5}, {15, 10}, {5, 10}, {0, 5}}));
  // Three sharp corners plus two arc ends. The list starts where the top left arc ends and
  // finishes where it begins, so the closing segment is the arc itself.
  const auto one = anchors(rounded_rect({0, 0, 10, 10}, {3, 0, 0, 0}));
  ASSERT_EQ(one.size(), 5u);
  EXPECT_EQ(one.front(), (Point{3, 0}));
  EXPECT_EQ(one.back(), (Point{0, 3}));
  // All four corners rounded but not meeting: eight knots, starting on the top edge.
  const auto eight = anchors(rounded_rect({0, 0, 30, 20}, {2, 3, 4, 5}));
  ASSERT_EQ(eight.size(), 8u);
  EXPECT_EQ(eight.front(), (Point{2, 0}));
  EXPECT_EQ(eight.back(), (Point{0, 2}));
}

TEST(LiveShapes, RegularPolygonStartsAtTheTop) {
  const auto diamond = anchors(polygon(4, {0, 0, 10, 10}, 1));
  const std::vector<Point> want{{5, 0}, {10, 5}, {5, 10}, {0, 5}};
  ASSERT_EQ(diamond.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) expect_near(diamond[i], want[i], std::to_string(i));
  for (const Knot& k : knots_of(polygon(4, {0, 0, 10, 10}, 1))) {
    EXPECT_EQ(k.in_ctrl, k.anchor);
    EXPECT_EQ(k.out_ctrl, k.anchor);
    EXPECT_FALSE(k.smooth);
  }
}

TEST(LiveShapes, PolygonCornerCounts) {
  struct Case {
    std::uint32_t sides;
    double ratio;
    std::size_t knots;
  };
  // Sides are clamped to 3 to 100. Only a ratio strictly between 0 and 1 adds inner points and
  // doubles the count; 0, 1, values outside that range and NaN give the plain polygon.
  const Case cases[] = {
      {0, 1, 3}, {1, 1, 3},   {2, 1, 3},    {1000, 1, 100}, {5, 0.5, 10},    {5, 0, 5},
      {5, 1, 5}, {5, 1.5, 5}, {5, -0.5, 5}, {5, kNaN, 5},   {100, 0.3, 200},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(knots_of(polygon(c.sides, {0, 0, 10, 10}, c.ratio)).size(), c.knots)
        << c.sides << " sides, ratio " << c.ratio;
  }
}

TEST(LiveShapes, StarAlternatesBetweenOuterAndInnerRadius) {
  // On the ellipse of a 20 × 10 box the normalised radius is 1 for outer points and the ratio for
  // inner ones; inner points lie halfway in angle.
  const auto pts = anchors(polygon(5, {0, 0, 20, 10}, 0.5));
  ASSERT_EQ(pts.size(), 10u);
  expect_near(pts[0], {10, 0}, "top");
  for (std::size_t i = 0; i < pts.size(); ++i) {
    const double u = (pts[i].x - 10) / 10, v = (pts[i].y - 5) / 5;
    EXPECT_NEAR(std::hypot(u, v), i % 2 == 0 ? 1.0 : 0.5, 1e-12) << i;
    // With y pointing down the top lies at −π/2, so adding π/2 makes the first point angle 0.
    const double angle = std::atan2(v, u) + std::numbers::pi / 2;
    const double want = 2 * std::numbers::pi * static_cast<double>(i) / 10;
    // atan2 wraps after half a turn while the expected angle keeps growing. At i = 8 they are −72°
    // and 288°, and remainder reduces the difference of −360° to 0.
    EXPECT_NEAR(std::remainder(angle - want, 2 * std::numbers::pi), 0, 1e-12) << i;
  }
}

TEST(LiveShapes, LineIsABandAroundTheSegment) {
  // The ring goes along one side of the segment and back along the other. A negative or NaN weight
  // counts as 0 and leaves four knots lying on the segment. Equal ends have no direction, so the
  // band is laid out as if the line ran along x.
  EXPECT_EQ(anchors(line({0, 0}, {10, 0}, 4)), (std::vector<Point>{{0, 2}, {10, 2}, {10, -2}, {0, -2}}));
  EXPECT_EQ(anchors(line({0, 0}, {10, 0}, -3)), (std::vector<Point>{{0, 0}, {10, 0}, {10, 0}, {0, 0}}));
  EXPECT_EQ(anchors(line({0, 0}, {10, 0}, kNaN)), (std::vector<Point>{{0, 0}, {10, 0}, {10, 0}, {0, 0}}));
  EXPECT_EQ(anchors(line({5, 5}, {5, 5}, 4)), (std::vector<Point>{{5, 7}, {5, 7}, {5, 3}, {5, 3}}));
  // A diagonal: the offset is perpendicular and half the weight long.
  const auto diag = anchors(line({0, 0}, {3, 4}, 10));
  // The direction is (0.6, 0.8) and half the weight is 5, so the offset is 5 · (−0.8, 0.6) = (−4,
  // 3).
  expect_near(diag[0], {-4, 3}, "start, one side");
  expect_near(diag[2], {7, 1}, "end, other side");
  // Ends far apart do not overflow the length.
  const auto far = anchors(line({-1e300, 0}, {1e300, 0}, 2));
  // Squaring the 2e300 difference would overflow to infinity and lose the 1 px offset.
  EXPECT_EQ(far[0], (Point{-1e300, 1}));
  for (const Knot& k : knots_of(line({0, 0}, {3, 4}, 10))) EXPECT_EQ(k, Knot::corner(k.anchor));
}

TEST(LiveShapes, LivePathMatchesTheDirectCalls) {
  using namespace doc::vector;
  struct Case {
    LiveShape shape;
    Path want;
  };
  // All-zero radii must give the same path as the plain rectangle.
  const std::vector<Case> cases{
      {LiveRect{{1, 2, 30, 20}, {4, 0, 6, 2}}, rounded_rect({1, 2, 30, 20}, {4, 0, 6, 2})},
      {LiveRect{{1, 2, 30, 20}, {0, 0, 0, 0}}, rect(1, 2, 30, 20)},
      {LiveEllipse{{1, 2, 30, 20}}, ellipse(1, 2, 30, 20)},
      {LivePolygon{{1, 2, 30, 20}, 6, 0.4}, polygon(6, {1, 2, 30, 20}, 0.4)},
      {LiveLine{{1, 2}, {30, 20}, 3}, line({1, 2}, {30, 20}, 3)},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(live_path(cases[i].shape), cases[i].want) << i;
    // Repeated calls with the same shape must give equal paths.
    EXPECT_EQ(live_path(cases[i].shape), live_path(cases[i].shape)) << i;
  }
}

}  // namespace
}  // namespace ostrel::vector::shapes
