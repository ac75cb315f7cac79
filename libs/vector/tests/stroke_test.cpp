#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <numeric>

#include "ostrel/vector/stroke.hpp"
#include "test_shapes.hpp"

namespace ostrel::vector::stroke {
namespace {

using doc::vector::Knot;
using doc::vector::Path;
using doc::vector::Subpath;
using flatten::Polyline;
using geom::Point;
using geom::Rect;
using testing::path_of;
using testing::polygon_subpath;

constexpr double kTol = 0.01;

StrokeStyle style(double width, LineCap cap = LineCap::Butt, LineJoin join = LineJoin::Miter,
                  double miter_limit = 100, std::vector<double> dashes = {}, double dash_offset = 0) {
  return {std::move(dashes), width, miter_limit, dash_offset, cap, join};
}

Polyline line(std::vector<Point> pts, bool closed = false) {
  Polyline p;
  p.anchors.assign(pts.size(), true);
  p.points = std::move(pts);
  p.closed = closed;
  return p;
}

double coverage_sum(const raster::Rasterizer& r, const Rect& rect) {
  const auto cov = r.render(rect);
  return std::accumulate(cov.begin(), cov.end(), 0.0);
}

float pixel(const raster::Rasterizer& r, int x, int y) {
  return r.render({x, y, x + 1, y + 1})[0];
}

double signed_area(const Polygon& p) {
  double twice = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Point a = p[i], b = p[(i + 1) % p.size()];
    twice += a.x * b.y - b.x * a.y;
  }
  return twice / 2;
}

std::array<double, 4> extent(const std::vector<Polygon>& polys) {
  std::array<double, 4> e{1e300, 1e300, -1e300, -1e300};
  for (const auto& p : polys) {
    for (Point q : p)
      e = {std::min(e[0], q.x), std::min(e[1], q.y), std::max(e[2], q.x), std::max(e[3], q.y)};
  }
  return e;
}

TEST(Stroke, StraightLineBodyAndCaps) {
  const Path path = path_of({polygon_subpath({{0, 0}, {100, 0}}, false)});
  const Rect rect{-20, -20, 130, 20};
  const double pi = std::numbers::pi;
  struct Case {
    LineCap cap;
    double area;
    double tolerance;
    double x_min, x_max;
  };
  const Case cases[] = {
      {LineCap::Butt, 1000, 1e-3, 0, 100},
      {LineCap::Square, 1100, 1e-3, -5, 105},
      {LineCap::Round, 1000 + 25 * pi, 0.2, -5.1, 105.1},
  };
  for (const Case& c : cases) {
    const auto r = stroke_rasterizer(path, style(10, c.cap), kTol);
    EXPECT_NEAR(coverage_sum(r, rect), c.area, c.tolerance) << int(c.cap);
    EXPECT_NEAR((*r.bounds())[0], c.x_min, 0.11) << int(c.cap);
    EXPECT_NEAR((*r.bounds())[2], c.x_max, 0.11) << int(c.cap);
    EXPECT_NEAR((*r.bounds())[1], -5, 0.11);
    EXPECT_NEAR((*r.bounds())[3], 5, 0.11);
  }
  // The butt stroke is exactly the rectangle from (0, −5) to (100, 5).
  const auto butt = stroke_polygons(flatten::flatten_path(path, kTol), style(10), kTol);
  ASSERT_EQ(butt.size(), 1u);
  EXPECT_EQ(extent(butt), (std::array<double, 4>{0, -5, 100, 5}));
}

TEST(Stroke, CornerJoinsOfAClosedSquare) {
  // The outer corner of the square (10,10)–(90,90) stroked 10 wide lies at (5, 5).
  const Path square = path_of({polygon_subpath({{10, 10}, {90, 10}, {90, 90}, {10, 90}})});
  struct Case {
    LineJoin join;
    double limit;
    float corner;    // pixel (5, 5): only a miter reaches it
    float diagonal;  // pixel (7, 7): cut in half by a bevel
  };
  const Case cases[] = {
      {LineJoin::Miter, 4, 1.0f, 1.0f},
      {LineJoin::Miter, 1, 0.0f, 0.5f},
      {LineJoin::Bevel, 100, 0.0f, 0.5f},
      {LineJoin::Round, 100, 0.0f, 1.0f},
  };
  for (const Case& c : cases) {
    const auto r = stroke_rasterizer(square, style(10, LineCap::Butt, c.join, c.limit), kTol);
    EXPECT_NEAR(pixel(r, 5, 5), c.corner, 1e-6) << int(c.join) << " " << c.limit;
    EXPECT_NEAR(pixel(r, 7, 7), c.diagonal, 1e-6) << int(c.join) << " " << c.limit;
    EXPECT_NEAR(pixel(r, 12, 12), 1.0f, 1e-6);  // inside the band
    EXPECT_NEAR(pixel(r, 20, 20), 0.0f, 1e-6);  // the hole
  }
}

TEST(Stroke, MiterLimitAtASharpAnchor) {
  // A zig-zag turning by 170 degrees: the miter is 1 / cos(85°) ≈ 11.47 half widths long.
  const double a = 85 * std::numbers::pi / 180;
  const double turn = 170 * std::numbers::pi / 180;
  const Path zig = path_of(
      {polygon_subpath({{0, 0}, {100, 0}, {100 + 100 * std::cos(turn), 100 * std::sin(turn)}}, false)});
  struct Case {
    double limit;
    bool mitered;
  };
  for (const Case c : {Case{100, true}, Case{12, true}, Case{11, false}, Case{10, false}}) {
    const auto r = stroke_rasterizer(zig, style(2, LineCap::Butt, LineJoin::Miter, c.limit), kTol);
    const double reach = (*r.bounds())[2] - 100;
    if (c.mitered) {
      EXPECT_NEAR(reach, std::tan(a), 0.01) << c.limit;  // the tip lies 5° off the x axis
    } else {
      EXPECT_LT(reach, 1.01) << c.limit;
    }
  }
}

TEST(Stroke, NearCuspInsideACurveKeepsTheMiterLimit) {
  // This cubic has a cusp at t = 0.5, at (50, 75); flattened into 130 pieces, a vertex lands on it
  // and the polyline turns there by almost 180 degrees (a miter of about 97.5 half widths).
  Subpath cusp;
  cusp.knots.push_back({{0, 0}, {0, 0}, {100, 100}, false});
  cusp.knots.push_back({{100, 0}, {0, 100}, {100, 0}, false});
  const auto polylines = flatten::flatten_path(path_of({cusp}), 0.01);
  ASSERT_EQ(polylines[0].points.size(), 131u);
  EXPECT_FALSE(polylines[0].anchors[65]);
  struct Case {
    double limit;
    double max_reach;  // above the cusp
  };
  for (const Case c : {Case{10, 10 * 5}, Case{4, 4 * 5}, Case{100, 100 * 5}}) {
    const auto polys = stroke_polygons(polylines, style(10, LineCap::Butt, LineJoin::Miter, c.limit), kTol);
    const auto e = extent(polys);
    EXPECT_LE(e[3], 75 + c.max_reach + 1e-9) << c.limit;
    EXPECT_GE(e[0], -c.max_reach) << c.limit;
    EXPECT_LE(e[2], 100 + c.max_reach) << c.limit;
  }
  // Under the default limit the near-cusp is still within it and keeps its sharp point.
  const auto sharp = stroke_polygons(polylines, style(10), kTol);
  EXPECT_GT(extent(sharp)[3], 75 + 90 * 5);
}

TEST(Stroke, CurvePointsTakeNoBevelsOrRoundJoins) {
  // A circle of radius 50 as four cubics: joins only at the four knots, and the stroke is an annulus.
  const double k = 0.5522847498 * 50;
  Subpath circle;
  circle.closed = true;
  circle.knots.push_back({{100, 50}, {100, 50 - k}, {100, 50 + k}, true});
  circle.knots.push_back({{50, 100}, {50 + k, 100}, {50 - k, 100}, true});
  circle.knots.push_back({{0, 50}, {0, 50 + k}, {0, 50 - k}, true});
  circle.knots.push_back({{50, 0}, {50 - k, 0}, {50 + k, 0}, true});
  const Path path = path_of({circle});
  const auto polylines = flatten::flatten_path(path, 0.04);
  for (LineJoin join : {LineJoin::Bevel, LineJoin::Miter}) {
    const auto polys = stroke_polygons(polylines, style(10, LineCap::Butt, join), kTol);
    EXPECT_LE(polys.size(), 8u) << int(join);  // four runs and at most four corner joins
    for (const auto& p : polys) EXPECT_GT(signed_area(p), 0);
    const auto r = stroke_rasterizer(path, style(10, LineCap::Butt, join), kTol);
    EXPECT_NEAR(coverage_sum(r, {-10, -10, 110, 110}), std::numbers::pi * (55 * 55 - 45 * 45), 3);
  }
}

TEST(Stroke, SinglePointsAndInvalidStyles) {
  const std::vector<Polyline> dot{line({{10, 10}})};
  const double pi = std::numbers::pi;
  struct Case {
    LineCap cap;
    double area;
  };
  for (const Case c : {Case{LineCap::Round, 25 * pi}, Case{LineCap::Square, 100}, Case{LineCap::Butt, 0}}) {
    const auto polys = stroke_polygons(dot, style(10, c.cap), kTol);
    double area = 0;
    for (const auto& p : polys) area += signed_area(p);
    EXPECT_NEAR(area, c.area, 1e-9) << int(c.cap);
  }
  const std::vector<Polyline> seg{line({{0, 0}, {10, 0}})};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(stroke_polygons(seg, style(0), kTol).empty());
  EXPECT_TRUE(stroke_polygons(seg, style(nan), kTol).empty());
  EXPECT_TRUE(stroke_polygons(seg, style(-2), kTol).empty());
  EXPECT_TRUE(stroke_polygons(seg, style(2, LineCap::Butt, LineJoin::Miter, 0.5), kTol).empty());
  EXPECT_TRUE(stroke_polygons(std::vector<Polyline>{line({{0, 0}, {nan, 0}})}, style(2), kTol).empty());
  EXPECT_TRUE(stroke_polygons(seg, style(2, LineCap::Butt, LineJoin::Miter, 4, {1, nan}), kTol).empty());
  EXPECT_TRUE(stroke_polygons(seg, style(2, LineCap::Butt, LineJoin::Miter, 4, {1, 1}, nan), kTol).empty());
  EXPECT_TRUE(
      stroke_polygons(seg, style(2, LineCap::Butt, LineJoin::Miter, 4, std::vector<double>(33, 1)), kTol)
          .empty());
  EXPECT_TRUE(stroke_polygons(seg, style(2, LineCap::Butt, LineJoin::Miter, 4, {0, 0}), kTol).empty());
}

TEST(Stroke, EmitOrientsAndDropsFlatPolygons) {
  std::vector<Polygon> out;
  emit(out, {{0, 0}, {0, 1}, {1, 1}, {1, 0}});
  emit(out, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  emit(out, {{0, 0}, {5, 5}, {10, 10}});
  emit(out, {{0, 0}, {1e-7, 0}, {1e-7, 1e-7}});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (Polygon{{1, 0}, {1, 1}, {0, 1}, {0, 0}}));  // reversed
  EXPECT_EQ(out[1], (Polygon{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));  // kept as it was
}

TEST(Stroke, CirclesHaveTheCircleArea) {
  struct Case {
    RoundBudget budget;
    std::size_t vertices;
  };
  for (const Case c : {Case{std::nullopt, 0}, Case{5, 5}, Case{2, 4}}) {
    const Polygon p = circle(c.budget, 3, 4, 20, 0.01);
    if (c.vertices) {
      EXPECT_EQ(p.size(), c.vertices);
    }
    EXPECT_NEAR(std::fabs(signed_area(p)), std::numbers::pi * 400, 1e-9);
  }
  EXPECT_EQ(circle(std::nullopt, 0, 0, 0.001, 0.01).size(), 8u);
}

std::vector<std::pair<double, double>> dash_spans(const std::vector<Polygon>& polys) {
  std::vector<std::pair<double, double>> spans;
  for (const auto& p : polys) {
    const auto e = extent({p});
    spans.emplace_back(e[0], e[2]);
  }
  std::sort(spans.begin(), spans.end());
  return spans;
}

TEST(Stroke, DashesAlongALine) {
  using Spans = std::vector<std::pair<double, double>>;
  struct Case {
    std::vector<double> dashes;
    double offset;
    Spans spans;
  };
  const Case cases[] = {
      {{10, 5}, 0, {{0, 10}, {15, 25}, {30, 40}, {45, 55}, {60, 70}, {75, 85}, {90, 100}}},
      {{10, 5}, 5, {{0, 5}, {10, 20}, {25, 35}, {40, 50}, {55, 65}, {70, 80}, {85, 95}}},
      {{10, 5}, -10, {{0, 5}, {10, 20}, {25, 35}, {40, 50}, {55, 65}, {70, 80}, {85, 95}}},
      {{10}, 0, {{0, 10}, {20, 30}, {40, 50}, {60, 70}, {80, 90}}},
      {{20, 10, 5}, 0, {{0, 20}, {30, 35}, {55, 65}, {70, 90}}},  // as 20, 10, 5, 20, 10, 5
  };
  const std::vector<Polyline> seg{line({{0, 0}, {100, 0}})};
  for (const Case& c : cases) {
    const auto polys =
        stroke_polygons(seg, style(2, LineCap::Butt, LineJoin::Miter, 4, c.dashes, c.offset), kTol);
    const auto spans = dash_spans(polys);
    ASSERT_EQ(spans.size(), c.spans.size()) << c.dashes.size() << " " << c.offset;
    for (std::size_t i = 0; i < spans.size(); ++i) {
      EXPECT_NEAR(spans[i].first, c.spans[i].first, 1e-9);
      EXPECT_NEAR(spans[i].second, c.spans[i].second, 1e-9);
    }
  }
}

TEST(Stroke, ZeroLengthDashesWithRoundCapsDrawDots) {
  const std::vector<Polyline> seg{line({{0, 0}, {100, 0}})};
  const auto polys = stroke_polygons(seg, style(4, LineCap::Round, LineJoin::Miter, 4, {0, 25}), kTol);
  // Dots at 0, 25, 50 and 75; the dash opened at the very end has only one point and is dropped.
  ASSERT_EQ(polys.size(), 4u);
  for (const auto& p : polys) EXPECT_NEAR(signed_area(p), 4 * std::numbers::pi, 1e-9);
}

TEST(Stroke, DashThroughTheStartOfAClosedPathIsOnePiece) {
  // Perimeter 400; with offset 10 the last dash runs from 390 over the start corner to 20.
  const Path square = path_of({polygon_subpath({{10, 10}, {110, 10}, {110, 110}, {10, 110}})});
  const auto joined =
      stroke_rasterizer(square, style(4, LineCap::Butt, LineJoin::Miter, 4, {30, 20}, 10), kTol);
  // The miter at the start corner covers its outer pixel; two butt ends would leave it empty.
  EXPECT_NEAR(pixel(joined, 8, 8), 1.0f, 1e-6);
  // With offset 0 no dash crosses the start, so the corner has no join.
  const auto apart =
      stroke_rasterizer(square, style(4, LineCap::Butt, LineJoin::Miter, 4, {30, 20}, 0), kTol);
  EXPECT_NEAR(pixel(apart, 8, 8), 0.0f, 1e-6);
  EXPECT_NEAR(pixel(apart, 20, 9), 1.0f, 1e-6);

  // A pattern that never gaps draws the whole outline as one closed piece, corners mitered.
  const auto whole = stroke_polygons(flatten::flatten_path(square, kTol),
                                     style(4, LineCap::Round, LineJoin::Miter, 4, {1000, 1}), kTol);
  EXPECT_EQ(whole.size(), 8u);  // four sides and four miters, no caps
}

TEST(Stroke, DashStepBudgetDrawsTheRestSolid) {
  const std::vector<Polyline> seg{line({{0, 0}, {1000000, 0}})};
  const auto polys = stroke_polygons(seg, style(2, LineCap::Butt, LineJoin::Miter, 4, {1, 1}), kTol);
  // 100000 steps dash the first 100000 pixels; the rest is one solid piece to the end.
  ASSERT_EQ(polys.size(), 50001u);
  const auto spans = dash_spans(polys);
  EXPECT_NEAR(spans.back().first, 100000, 1e-6);
  EXPECT_EQ(spans.back().second, 1000000);
  EXPECT_NEAR(spans[spans.size() - 2].first, 99998, 1e-6);
}

TEST(Stroke, RoundBudgetBoundsTheWorkOfHugeStrokes) {
  std::vector<Point> zig;
  for (int i = 0; i < 200000; ++i) zig.push_back({i * 10.0, (i % 2) * 10.0});
  const std::vector<Polyline> pl{line(zig)};
  const auto polys = stroke_polygons(pl, style(100, LineCap::Round, LineJoin::Round), kTol);
  std::size_t vertices = 0;
  for (const auto& p : polys) vertices += p.size();
  // Unbudgeted, each of the 200000 round joins would take dozens of points.
  EXPECT_LT(vertices, 2100000u);
  EXPECT_GT(polys.size(), 200000u);
}

}  // namespace
}  // namespace ostrel::vector::stroke
