// The magnetic lasso's edge field, snapping, tracing and simplification.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ostrel/algo/magnetic.hpp"

namespace ostrel::algo::magnetic {
namespace {

using geom::Rect;
using raster::Rgba8;

// Black left of column k, white from it on, opaque.
PixelReader step_edge(std::int32_t k, int* calls = nullptr) {
  // The counter is held by pointer, so it must outlive the reader. It counts calls, not pixels,
  // which lets a test see how often the tracer goes back to the image.
  return [k, calls](const Rect& r) {
    if (calls) ++*calls;
    std::vector<Rgba8> px;
    for (std::int32_t y = r.y0; y < r.y1; ++y) {
      for (std::int32_t x = r.x0; x < r.x1; ++x) {
        const std::uint8_t v = x < k ? 0 : 255;
        px.push_back({v, v, v, 255});
      }
    }
    return px;
  };
}

PixelReader uniform(Rgba8 c) {
  return [c](const Rect& r) { return std::vector<Rgba8>(r.area(), c); };
}

TEST(MagneticLasso, ClampingOfPointsWidthsAndContrasts) {
  const Tracer t({0, 0, 10, 10});
  // Both far borders are allowed, since a point is a position between pixels and not a pixel
  // index: x = 12 becomes 10, not 9.
  EXPECT_EQ(*t.clamp_point({-5, 3.5}), (Point{0, 3.5}));
  EXPECT_EQ(*t.clamp_point({12, 10}), (Point{10, 10}));
  // NaN and infinity are refused, not pulled to a border, even though infinity has an obvious
  // nearest one.
  EXPECT_FALSE(t.clamp_point({std::nan(""), 1}));
  EXPECT_FALSE(t.clamp_point({1, std::numeric_limits<double>::infinity()}));
  // A rectangle without width has no point to clamp to.
  EXPECT_FALSE(Tracer({5, 5, 5, 9}).clamp_point({5, 6}));
}

TEST(MagneticLasso, FieldOfAStepEdge) {
  Tracer t({0, 0, 100, 60});
  const Rect w{40, 20, 60, 30};
  const EdgeField f = t.field(step_edge(50), w);
  // Row 5 of the window is y = 25. Column 9 is x = 49, the last black pixel, and column 10 is x =
  // 50, the first white one.
  const std::size_t row = 5 * f.width;
  EXPECT_EQ(f.mag[row + 9], 1.0f);
  EXPECT_EQ(f.mag[row + 10], 1.0f);
  EXPECT_EQ(f.mag[row + 5], 0.0f);
  EXPECT_EQ(f.edge[row + 9], 1);
  EXPECT_EQ(f.edge[row + 10], 1);
  // The offsets lead from the pixel centres to the edge: 49.5 + 0.5 and 50.5 - 0.5 both give 50.
  EXPECT_EQ(f.offset[row + 9], (std::pair{0.5f, 0.0f}));
  EXPECT_EQ(f.offset[row + 10], (std::pair{-0.5f, 0.0f}));
  // The cache belongs to one image, so every other image gets its own tracer.
  const EdgeField clear = Tracer({0, 0, 100, 60}).field(uniform({255, 0, 0, 0}), w);
  for (float m : clear.mag) EXPECT_EQ(m, 0.0f);
  // The colours change with x but alpha is 0 throughout, so hidden colour must not raise an edge.
  Tracer u({0, 0, 100, 60});
  const EdgeField transparent = u.field(
      [](const Rect& r) {
        std::vector<Rgba8> px;
        for (std::int32_t y = r.y0; y < r.y1; ++y) {
          for (std::int32_t x = r.x0; x < r.x1; ++x) px.push_back({static_cast<std::uint8_t>(x * 9), 40, 200, 0});
        }
        return px;
      },
      w);
  for (float m : transparent.mag) EXPECT_EQ(m, 0.0f);
}

TEST(MagneticLasso, SnapFindsTheEdgeOrKeepsThePoint) {
  // One tracer serves several calls here because each step_edge(50) yields the same pixels; the
  // uniform picture gets its own.
  Tracer t({0, 0, 100, 60});
  EXPECT_EQ(*t.snap(step_edge(50), {47, 20.5}, 10, 0.1f), (Point{50, 20.5}));
  EXPECT_EQ(*Tracer({0, 0, 100, 60}).snap(uniform({9, 9, 9, 255}), {47.25, 20.5}, 10, 0.1f), (Point{47.25, 20.5}));
  // The edge is 30 pixels away, beyond the radius of 10, so the point stays.
  EXPECT_EQ(*t.snap(step_edge(50), {20, 20.5}, 10, 0.1f), (Point{20, 20.5}));
  EXPECT_EQ(*t.snap(step_edge(50), {45, 20.5}, 0, std::nanf("")), (Point{45, 20.5}));
  EXPECT_FALSE(t.snap(step_edge(50), {std::nan(""), 1}, 10, 0.1f));
}

TEST(MagneticLasso, TraceFollowsTheEdgeBetweenItsEnds) {
  Tracer t({0, 0, 200, 700});
  int calls = 0;
  const PixelReader edge = step_edge(100, &calls);
  // The guide runs 2 pixels off the edge; the trace lies on it.
  const auto path = t.trace(edge, {98, 5}, {98, 95}, {}, 10, 0.1f);
  ASSERT_GE(path.size(), 2u);
  EXPECT_EQ(path.front(), (Point{98, 5}));
  EXPECT_EQ(path.back(), (Point{98, 95}));
  // The two ends are skipped: they stay where the caller put them, at x = 98, and are not drawn to
  // the edge.
  for (std::size_t i = 1; i + 1 < path.size(); ++i) EXPECT_NEAR(path[i].x, 100.0, 0.51) << i;
  // A 600-pixel guide is traced in three chunks; pixels are read once per cached tile.
  const auto reads = calls;
  const auto long_path = t.trace(edge, {100, 10}, {100, 610}, {}, 10, 0.1f);
  EXPECT_EQ(long_path.front(), (Point{100, 10}));
  EXPECT_EQ(long_path.back(), (Point{100, 610}));
  EXPECT_LE(calls - reads, 12);
  // Equal ends still give a path of two points, so a caller can count on a first and a last one.
  EXPECT_EQ(t.trace(edge, {3, 3}, {3, 3}, {}, 10, 0.1f), (std::vector<Point>{{3, 3}, {3, 3}}));
  EXPECT_TRUE(t.trace(edge, {3, 3}, {std::nan(""), 3}, {}, 10, 0.1f).empty());
}

TEST(MagneticLasso, Simplify) {
  EXPECT_EQ(simplify(std::vector<Point>{{0, 0}, {1, 1}, {2, 2}}, 0.5), (std::vector<Point>{{0, 0}, {2, 2}}));
  EXPECT_EQ(simplify(std::vector<Point>{{4, 4}, {4, 4}}, 0.5), (std::vector<Point>{{4, 4}, {4, 4}}));
  // At x = 5 the outline is 0.6 off the long chord, more than 0.5, so that point stays. From there
  // to (20, 0) the chord passes y = 0.4 at x = 10 and y = 0.2 at x = 15, so those points are at
  // most 0.4 off and go.
  EXPECT_EQ(simplify(std::vector<Point>{{0, 0}, {5, 0.6}, {10, 0}, {15, 0.4}, {20, 0}}, 0.5),
            (std::vector<Point>{{0, 0}, {5, 0.6}, {20, 0}}));
}

}  // namespace
}  // namespace ostrel::algo::magnetic
