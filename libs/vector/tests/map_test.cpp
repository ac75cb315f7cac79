/*
 * Maps one cubic segment through a point function and checks the pieces that split_mapped appends
 * to the output vector. The depth argument bounds the halving, so depth d allows at most 2^d
 * pieces.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ostrel/vector/map.hpp"

namespace ostrel::vector::map {
namespace {

using doc::vector::Segment;
using geom::Point;

const Segment kCurve{Point{0, 0}, Point{30, 60}, Point{70, -60}, Point{100, 0}};

// Adds 0.01·x² to y, so (100, 0) goes to (100, 100). The map is not affine, so moving the four
// control points does not give the exact image.
const auto bend = [](Point p) { return Point{p.x, p.y + 0.01 * p.x * p.x}; };

TEST(SplitMapped, IdentityAppendsTheSegmentUnchanged) {
  // The vector starts with one segment to show that results are appended and earlier contents
  // stay.
  std::vector<Segment> out{kCurve};
  split_mapped(
      kCurve, [](Point p) { return p; }, 10, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1], kCurve);
}

TEST(SplitMapped, SplitsWhereTheImageStraysWithinTheDepthBudget) {
  struct Case {
    std::uint32_t depth;
    std::size_t min_count;
    std::size_t max_count;
  };
  // Depth 0 forces a single piece however poor it is; depth 1 must give exactly two, which shows
  // that the whole curve strays.
  for (const Case c : {Case{0, 1, 1}, Case{1, 2, 2}, Case{3, 2, 8}, Case{12, 2, 4096}}) {
    std::vector<Segment> out;
    split_mapped(kCurve, bend, c.depth, out);
    ASSERT_GE(out.size(), c.min_count) << c.depth;
    ASSERT_LE(out.size(), c.max_count) << c.depth;
    EXPECT_EQ(out.front()[0], bend(kCurve[0]));
    EXPECT_EQ(out.back()[3], bend(kCurve[3]));
    for (std::size_t i = 1; i < out.size(); ++i) {
      EXPECT_NEAR(out[i][0].x, out[i - 1][3].x, 1e-9);
      EXPECT_NEAR(out[i][0].y, out[i - 1][3].y, 1e-9);
    }
  }
  // Splitting stops once the pieces are accurate, long before a generous budget is spent.
  std::vector<Segment> out;
  split_mapped(kCurve, bend, 12, out);
  EXPECT_LT(out.size(), 4096u);
}

TEST(SplitMapped, NotANumberCountsAsStrayingUntilTheBudgetEnds) {
  std::vector<Segment> out;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  split_mapped(
      kCurve,
      [&](Point p) {
        // Comparisons with NaN are false, so the accuracy check must be phrased to fail on it;
        // every branch then splits to the end, 2^3 = 8 pieces.
        return Point{p.x, nan};
      },
      3, out);
  EXPECT_EQ(out.size(), 8u);
}

}  // namespace
}  // namespace ostrel::vector::map
