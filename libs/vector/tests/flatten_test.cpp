/*
 * Flattens small hand-made paths and checks the polylines that come back: one per subpath, in
 * order, each with its points, a parallel list of anchor flags and a closed flag. The cases run
 * from empty input through curves, coincident points and the shared point budget to NaN
 * coordinates. Expected sizes rest on one rule: an open curve cut into n pieces has n + 1 points.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ostrel/vector/flatten.hpp"
#include "test_shapes.hpp"

namespace ostrel::vector::flatten {
namespace {

using doc::vector::Knot;
using doc::vector::Path;
using doc::vector::Subpath;
using geom::Point;
using testing::path_of;
using testing::polygon_subpath;

// One cubic from (0,0) to (100,100): a quarter circle of radius 100.
Subpath quarter_circle() {
  // Each knot lists its anchor, then its incoming and its outgoing control point, so the cubic's
  // inner controls are (55.23, 0) and (100, 44.77).
  Subpath sp;
  sp.knots.push_back({{0, 0}, {0, 0}, {55.2284749831, 0}, false});
  sp.knots.push_back({{100, 100}, {100, 44.7715250169}, {100, 100}, false});
  return sp;
}

std::size_t anchor_count(const Polyline& p) {
  return std::count(p.anchors.begin(), p.anchors.end(), true);
}

TEST(FlattenPath, EmptyPathsAndEmptySubpaths) {
  EXPECT_TRUE(flatten_path(Path{}, 0.01).empty());
  const auto out = flatten_path(path_of({Subpath{}, polygon_subpath({{0, 0}, {5, 0}}, false)}), 0.01);
  ASSERT_EQ(out.size(), 2u);
  // An empty subpath still yields its own empty polyline, which keeps out[i] paired with subpath
  // i.
  EXPECT_TRUE(out[0].points.empty());
  EXPECT_TRUE(out[0].anchors.empty());
  EXPECT_EQ(out[1].points, (std::vector<Point>{{0, 0}, {5, 0}}));
  const auto one = flatten_path(path_of({polygon_subpath({{3, 4}}, true)}), 0.01);
  EXPECT_EQ(one[0].points, (std::vector<Point>{{3, 4}}));
  EXPECT_TRUE(one[0].closed);
}

TEST(FlattenPath, ClosedSquareKeepsFourAnchorsWithoutRepeatingTheStart) {
  const auto out = flatten_path(path_of({polygon_subpath({{0, 0}, {10, 0}, {10, 10}, {0, 10}})}), 0.01);
  ASSERT_EQ(out.size(), 1u);
  // The closing segment from (0, 10) ends on (0, 0), already the first point, so the closed flag
  // alone records it.
  EXPECT_EQ(out[0].points, (std::vector<Point>{{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
  EXPECT_EQ(out[0].anchors, std::vector<bool>(4, true));
  EXPECT_TRUE(out[0].closed);
}

TEST(FlattenPath, QuarterCirclePieceCountFollowsTolerance) {
  struct Case {
    double tolerance;
    std::size_t points;
  };
  // 60 points mean 59 pieces and 16 points mean 15; the points between the two knots must not be
  // flagged as anchors.
  for (const Case c : {Case{0.01, 60}, Case{1, 16}}) {
    const auto out = flatten_path(path_of({quarter_circle()}), c.tolerance);
    const Polyline& p = out.at(0);
    ASSERT_EQ(p.points.size(), c.points) << c.tolerance;
    EXPECT_EQ(p.anchors.size(), c.points);
    EXPECT_EQ(anchor_count(p), 2u);
    EXPECT_TRUE(p.anchors.front());
    EXPECT_TRUE(p.anchors.back());
    EXPECT_EQ(p.points.back(), (Point{100, 100}));
    EXPECT_FALSE(p.closed);
  }
}

TEST(FlattenPath, ClosedCurvesDropTheRepeatedStartAndFlagIt) {
  // A closed two-knot lens: both segments are curves, so the start point is reached again by a curve.
  Subpath sp;
  sp.closed = true;
  sp.knots.push_back({{0, 0}, {0, -20}, {0, 20}, true});
  sp.knots.push_back({{50, 0}, {50, 20}, {50, -20}, true});
  const Polyline p = flatten_path(path_of({sp}), 0.5).at(0);
  EXPECT_EQ(p.points.front(), (Point{0, 0}));
  EXPECT_NE(p.points.back(), p.points.front());
  EXPECT_TRUE(p.anchors.front());
  EXPECT_EQ(anchor_count(p), 2u);  // the start and the other knot
  // The check above covers the last point against the first; this loop requires the other
  // neighbours to differ by more than 1e-12 in x or y.
  for (std::size_t i = 1; i < p.points.size(); ++i) {
    const bool close = std::fabs(p.points[i].x - p.points[i - 1].x) <= 1e-12 &&
                       std::fabs(p.points[i].y - p.points[i - 1].y) <= 1e-12;
    EXPECT_FALSE(close) << i;
  }
}

TEST(FlattenPath, CoincidentPointsAddNothingButKeepTheAnchorFlag) {
  // A tiny straight segment, and a curve that ends on its start: neither adds a point.
  Subpath tiny = polygon_subpath({{0, 0}, {1e-13, 0}}, false);
  Subpath loop;
  // The control points stray just 1e-13 from (5, 5), so the whole curve coincides with its start
  // to within that distance.
  loop.knots.push_back({{5, 5}, {5, 5}, {5 + 1e-13, 5}, false});
  loop.knots.push_back({{5, 5}, {5, 5 + 1e-13}, {5, 5}, false});
  const auto out = flatten_path(path_of({tiny, loop}), 0.01);
  EXPECT_EQ(out[0].points, (std::vector<Point>{{0, 0}}));
  EXPECT_EQ(out[0].anchors, (std::vector<bool>{true}));
  EXPECT_EQ(out[1].points, (std::vector<Point>{{5, 5}}));
  EXPECT_EQ(out[1].anchors, (std::vector<bool>{true}));
}

TEST(FlattenPath, PointBudgetThinsEveryCurve) {
  // Each of these curves wants the maximum of 65536 pieces; 20 of them exceed 2^20 points.
  Subpath big;
  for (int i = 0; i <= 20; ++i) {
    const double x = i * 1e9;
    big.knots.push_back({{x, 0}, {x - 3e8, 1e9}, {x + 3e8, -1e9}, false});
  }
  // A barely curved segment of one piece keeps that piece under the scaling.
  Subpath small;
  small.knots.push_back({{0, 0}, {0, 0}, {1, 1e-5}, false});
  small.knots.push_back({{3, 0}, {2, 0}, {3, 0}, false});
  const auto alone = flatten_path(path_of({big}), 0.01);
  const auto out = flatten_path(path_of({big, small}), 0.01);
  std::size_t total = 0;
  for (const auto& p : out) total += p.points.size();
  EXPECT_LE(total, 1048576u + 2);
  EXPECT_GT(total, 1000000u);
  // The unscaled total is (1 + 20 · 65536) + (1 + 1) = 1310723 points. Scaling 65536 pieces by
  // 1048576 / 1310723 gives 52428.68, floored to 52428 per curve, hence 1048561 points here.
  EXPECT_EQ(out[0].points.size(), 1 + 20 * std::floor(1048576.0 / (1 + 20 * 65536.0 + 1 + 1) * 65536));
  EXPECT_EQ(alone[0].points.size(), 1 + 20 * std::floor(1048576.0 / (1 + 20 * 65536.0) * 65536));
  // Scaling one piece by about 0.8 and flooring would leave none; a minimum of one piece keeps
  // both ends.
  EXPECT_EQ(out[1].points.size(), 2u);
}

TEST(FlattenPath, PieceCountIsCappedAndNonFiniteCoordinatesPassThrough) {
  Subpath wild;
  wild.knots.push_back({{0, 0}, {0, 0}, {1e12, 1e12}, false});
  wild.knots.push_back({{1, 0}, {-1e12, 1e12}, {1, 0}, false});
  // 65536 pieces is the cap for one curve, plus the start point.
  EXPECT_EQ(flatten_path(path_of({wild}), 0.01)[0].points.size(), 65537u);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  Subpath bad = polygon_subpath({{0, 0}, {nan, 5}, {10, 10}}, false);
  const auto p = flatten_path(path_of({bad}), 0.01)[0];
  ASSERT_EQ(p.points.size(), 3u);
  // Segments touching the NaN fail the straight test and take one piece, evaluated as it falls.
  EXPECT_TRUE(std::isnan(p.points[1].x));
  // This knot's x is 10, yet the point comes out NaN, because a NaN control point times a zero
  // weight is still NaN. The y inputs are finite, so y lands on 10.
  EXPECT_TRUE(std::isnan(p.points[2].x));
  EXPECT_EQ(p.points[2].y, 10);
}

}  // namespace
}  // namespace ostrel::vector::flatten
