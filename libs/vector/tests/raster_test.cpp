#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "ostrel/base/panic.hpp"

#include "ostrel/vector/flatten.hpp"
#include "ostrel/vector/raster.hpp"
#include "ostrel/vector/stroke.hpp"
#include "raster_reference.hpp"
#include "test_shapes.hpp"

namespace ostrel::vector::raster {
namespace {

using geom::Point;
using geom::Rect;

Polygon rect_poly(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

Rasterizer build(std::vector<std::pair<std::vector<Polygon>, PathOp>> comps,
                 FillRule rule = FillRule::NonZero, bool inverted = false) {
  Rasterizer r(inverted);
  for (auto& [polys, op] : comps) r.push_component(polys, op, rule);
  r.sort_edges();
  return r;
}

float at(const std::vector<float>& v, const Rect& r, int x, int y) {
  return v.at(static_cast<std::size_t>(y - r.y0) * r.width() + static_cast<std::size_t>(x - r.x0));
}

TEST(Rasterizer, SquareAtAQuarterPixelHasExactEdgeCoverage) {
  for (bool inverted : {false, true}) {
    const Rasterizer r =
        build({{{rect_poly(10.25, 0, 20.25, 10)}, PathOp::Combine}}, FillRule::NonZero, inverted);
    const Rect rect{0, 0, 30, 12};
    const auto cov = r.render(rect);
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 30; ++x) {
        float want = 0;
        if (y < 10) want = x == 10 ? 0.75f : x == 20 ? 0.25f : (x > 10 && x < 20) ? 1.0f : 0.0f;
        if (inverted) want = 1 - want;
        EXPECT_FLOAT_EQ(at(cov, rect, x, y), want) << x << "," << y << " inverted " << inverted;
      }
    }
  }
}

TEST(Rasterizer, FillRulesOnOverlappingSquares) {
  const std::vector<Polygon> both{rect_poly(0, 0, 10, 10), rect_poly(5, 0, 15, 10)};
  struct Case {
    FillRule rule;
    float overlap;
  };
  for (const Case c : {Case{FillRule::NonZero, 1.0f}, Case{FillRule::EvenOdd, 0.0f}}) {
    const Rect rect{0, 0, 16, 10};
    const auto cov = build({{both, PathOp::Combine}}, c.rule).render(rect);
    EXPECT_EQ(at(cov, rect, 2, 5), 1.0f);
    EXPECT_EQ(at(cov, rect, 7, 5), c.overlap);
    EXPECT_EQ(at(cov, rect, 12, 5), 1.0f);
    EXPECT_EQ(at(cov, rect, 15, 5), 0.0f);
  }
}

TEST(Rasterizer, ComponentsCombineByTheirOperations) {
  struct Case {
    PathOp op;
    float a_only, overlap, b_only;
  };
  const Case cases[] = {
      {PathOp::Combine, 1, 1, 1}, {PathOp::Subtract, 1, 0, 0}, {PathOp::Intersect, 0, 1, 0},
      {PathOp::Exclude, 1, 0, 1}, {PathOp::Join, 1, 1, 1},  // on its own a Join component adds, like Combine
  };
  for (const Case& c : cases) {
    const Rasterizer r =
        build({{{rect_poly(0, 0, 10, 10)}, PathOp::Combine}, {{rect_poly(5, 0, 15, 10)}, c.op}});
    EXPECT_EQ(r.union_only(), c.op == PathOp::Combine);
    const Rect rect{0, 0, 16, 10};
    const auto cov = r.render(rect);
    EXPECT_EQ(at(cov, rect, 2, 5), c.a_only) << int(c.op);
    EXPECT_EQ(at(cov, rect, 7, 5), c.overlap) << int(c.op);
    EXPECT_EQ(at(cov, rect, 12, 5), c.b_only) << int(c.op);
  }
}

TEST(Rasterizer, UnusableEdgesAreDroppedOrClamped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The NaN and infinite polygons lose all their edges; the square is untouched.
  const Rasterizer r = build(
      {{{rect_poly(2, 2, 6, 6), {{nan, 1}, {3, 9}}, {{1, inf}, {5, 1}}, {{7, 7}, {8, 8}}}, PathOp::Combine}});
  EXPECT_EQ(r.edges().size(), 2u + 2u);  // the square's upright edges, the two-point polygon's opposite pair
  const Rect rect{0, 0, 10, 10};
  const auto cov = r.render(rect);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      EXPECT_EQ(at(cov, rect, x, y), (x >= 2 && x < 6 && y >= 2 && y < 6) ? 1.0f : 0.0f) << x << "," << y;
    }
  }
  EXPECT_EQ(*r.bounds(), (std::array<double, 4>{2, 2, 8, 8}));

  const Rasterizer far = build({{{rect_poly(0, 0, 1e20, 10)}, PathOp::Combine}});
  EXPECT_EQ(*far.bounds(), (std::array<double, 4>{0, 0, 1e15, 10}));
  const auto row = far.render({0, 0, 50, 1});
  EXPECT_EQ(row, std::vector<float>(50, 1.0f));
}

TEST(Rasterizer, RectanglesBesideTheEdges) {
  const Rasterizer r = build({{{rect_poly(10, 0, 20, 10)}, PathOp::Combine}});
  // Left of everything, and right of an entering and a leaving edge that cancel in cell 0.
  EXPECT_EQ(r.render({0, 0, 8, 10}), std::vector<float>(80, 0.0f));
  EXPECT_EQ(r.render({25, 0, 40, 10}), std::vector<float>(150, 0.0f));
  // Entirely inside, with both edges to the left and right.
  EXPECT_EQ(r.render({12, 2, 18, 8}), std::vector<float>(36, 1.0f));
  // An empty rectangle gives nothing; an empty rasteriser gives zeros.
  EXPECT_TRUE(r.render({5, 5, 5, 9}).empty());
  EXPECT_EQ(build({}).render({0, 0, 3, 3}), std::vector<float>(9, 0.0f));
  EXPECT_EQ(build({}, FillRule::NonZero, true).render({0, 0, 3, 3}), std::vector<float>(9, 1.0f));
}

TEST(Rasterizer, NearVerticalEdgeOnTheLeftBorderCountsOnce) {
  // The left edge straddles x = 0 by less than 1e-12; its whole share belongs to cell 0 once.
  const Rasterizer r = build({{{{{-1e-13, 0}, {5, 0}, {5, 4}, {1e-13, 4}}}, PathOp::Combine}});
  const auto cov = r.render({0, 0, 8, 4});
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 8; ++x) EXPECT_NEAR(cov[y * 8 + x], x < 5 ? 1.0f : 0.0f, 1e-6) << x << "," << y;
  }
}

TEST(Rasterizer, SelfCrossingPolygonHasExactCoverageOnBothSides) {
  // A bow tie crossing at (5.3, 5.3), which lies inside a pixel.
  const Polygon bow{{0.2, 0.2}, {10.4, 10.4}, {10.4, 0.2}, {0.2, 10.4}};
  const Polygon left{{0.2, 0.2}, {5.3, 5.3}, {0.2, 10.4}};
  const Polygon right{{10.4, 0.2}, {10.4, 10.4}, {5.3, 5.3}};
  for (FillRule rule : {FillRule::NonZero, FillRule::EvenOdd}) {
    const Rect rect{0, 0, 12, 12};
    const auto cov = build({{{bow}, PathOp::Combine}}, rule).render(rect);
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 12; ++x) {
        const double want = testing::clipped_area(left, x, y) + testing::clipped_area(right, x, y);
        EXPECT_NEAR(at(cov, rect, x, y), want, 1e-6) << x << "," << y;
      }
    }
  }
}

TEST(Rasterizer, StarCoverageIsTheExactArea) {
  const Polygon s = testing::star(40.3, 35.7, 33.1, 12.9, 34);
  const Rasterizer r = build({{{s}, PathOp::Combine}});
  const Rect rect{0, 0, 80, 75};
  const auto cov = r.render(rect);
  double worst = 0;
  for (int y = 0; y < 75; ++y) {
    for (int x = 0; x < 80; ++x) {
      worst = std::max(worst, std::fabs(at(cov, rect, x, y) - testing::clipped_area(s, x, y)));
    }
  }
  EXPECT_LT(worst, 2e-6);
}

TEST(Rasterizer, TwoPointPolygonHasNoArea) {
  const auto cov = build({{{{{1, 1}, {8, 9}}}, PathOp::Combine}}).render({0, 0, 10, 10});
  EXPECT_EQ(cov, std::vector<float>(100, 0.0f));
}

TEST(Rasterizer, RenderAndRenderIntoAgreeBitForBit) {
  // Many crossing edges, several components and operations, an inverted result, fractional positions.
  Rasterizer r(true);
  r.push_component(std::vector<Polygon>{testing::star(150.5, 160.25, 140, 30, 101)}, PathOp::Combine,
                   FillRule::EvenOdd);
  r.push_component(std::vector<Polygon>{rect_poly(40.3, 20.7, 260.1, 90.9)}, PathOp::Exclude,
                   FillRule::NonZero);
  r.push_component(std::vector<Polygon>{testing::star(100, 220, 60, 55, 400)}, PathOp::Subtract,
                   FillRule::NonZero);
  r.sort_edges();
  for (const Rect rect : {Rect{0, 0, 300, 330}, Rect{-17, 5, 283, 300}, Rect{3, 1, 40, 40},
                          Rect{0, 0, 2049, 40}, Rect{100, 100, 101, 400}}) {
    const auto pooled = r.render(rect);
    std::vector<float> direct(rect.area(), -1.0f);
    r.render_into(rect, direct);
    ASSERT_EQ(pooled.size(), direct.size());
    EXPECT_EQ(std::memcmp(pooled.data(), direct.data(), direct.size() * sizeof(float)), 0)
        << rect.debug_string();
  }
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

double largest_difference(const std::vector<float>& a, const std::vector<float>& b) {
  double worst = a.size() == b.size() ? 0.0 : std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    worst = std::max(worst, std::fabs(static_cast<double>(a[i]) - static_cast<double>(b[i])));
  }
  return worst;
}

// Random self-crossing polygons over (−5, −5)–(69, 69), `count` of `points` points each: with
// `step` 0 every point anywhere, otherwise a random walk of steps up to `step` in x and in y.
std::vector<Polygon> random_polygons(std::mt19937& rng, int count, int points, double step = 0) {
  std::uniform_real_distribution<double> coord(-5, 69);
  std::uniform_real_distribution<double> move(-step, step);
  std::vector<Polygon> polys(static_cast<std::size_t>(count));
  for (auto& p : polys) {
    Point at{coord(rng), coord(rng)};
    for (int k = 0; k < points; ++k) {
      p.push_back(at);
      if (step == 0) {
        at = {coord(rng), coord(rng)};
      } else {
        at = {std::clamp(at.x + move(rng), -5.0, 69.0), std::clamp(at.y + move(rng), -5.0, 69.0)};
      }
    }
  }
  return polys;
}

// The library leaves out of a row's bands the edges wholly beside the rectangle and cuts crowded rows
// into columns banded on their own, which moves band boundaries: the plain procedure agrees with it to
// within the rounding of the sums.
TEST(Rasterizer, RenderMatchesTheStepByStepProcedure) {
  std::mt19937 rng(20240611);
  struct Case {
    std::string name;
    Rasterizer r;
    Rect rect;
  };
  std::vector<Case> cases;
  // Tangles of random self-crossing polygons, under each rule and with operations between them;
  // sparse ones and crowded ones, within the rectangle and cut by it on both sides.
  for (int round = 0; round < 12; ++round) {
    const bool crowded = round >= 6;
    Rasterizer r(round % 3 == 2);
    for (int c = 0; c < 1 + round % 3; ++c) {
      const PathOp op = c == 0 ? PathOp::Combine : static_cast<PathOp>((round + c) % 5);
      r.push_component(crowded ? random_polygons(rng, 12, 150, 4) : random_polygons(rng, 2, 25), op,
                       round % 2 ? FillRule::EvenOdd : FillRule::NonZero);
    }
    r.sort_edges();
    const std::string name = std::string(crowded ? "crowded" : "random") + " tangle " + std::to_string(round);
    cases.push_back({name, r, Rect{-3, -2, 70, 71}});
    cases.push_back({name + ", cut", std::move(r), Rect{9, -2, 47, 71}});
  }
  {
    // Polygons with holes in their outline (edges with a NaN end are dropped): edges left of a column
    // then change the winding they give it where an open end lies inside a row.
    for (int round = 0; round < 4; ++round) {
      std::vector<Polygon> polys = random_polygons(rng, 12, 150, 4);
      std::uniform_int_distribution<std::size_t> at(0, 149);
      for (auto& p : polys) {
        for (int k = 0; k < 6; ++k) p[at(rng)].x = std::numeric_limits<double>::quiet_NaN();
      }
      Rasterizer r(round == 3);
      r.push_component(polys, PathOp::Combine, round % 2 ? FillRule::EvenOdd : FillRule::NonZero);
      if (round >= 2) r.push_component(random_polygons(rng, 6, 150, 4), PathOp::Exclude, FillRule::NonZero);
      r.sort_edges();
      cases.push_back({"open outlines " + std::to_string(round), std::move(r), Rect{7, 0, 52, 64}});
    }
  }
  {
    // A stroke whose pieces overlap and cross everywhere: thin spikes stroked wider than they are.
    const Polygon spikes = testing::star(100.3, 99.6, 95, 40, 160);
    flatten::Polyline pl;
    pl.points = spikes;
    pl.anchors.assign(spikes.size(), true);
    pl.closed = true;
    const stroke::StrokeStyle style{{9, 4}, 5, 10, 0, stroke::LineCap::Round, stroke::LineJoin::Miter};
    Rasterizer r;
    r.push_component(stroke::stroke_polygons(std::vector<flatten::Polyline>{pl}, style, 0.05),
                     PathOp::Combine, FillRule::NonZero);
    r.sort_edges();
    // Large enough to be rendered in 32-row chunks on the pool.
    cases.push_back({"crossing stroke", std::move(r), Rect{-50, -20, 250, 230}});
  }
  {
    // Dots: short dashes with round caps, each overlapping its neighbours, crowded into a few rows.
    flatten::Polyline pl;
    pl.points = {{1.3, 20.3}, {100.7, 23.9}};
    pl.anchors = {true, true};
    const stroke::StrokeStyle style{{0.4, 1.3}, 7, 10, 0.2, stroke::LineCap::Round, stroke::LineJoin::Round};
    Rasterizer r;
    r.push_component(stroke::stroke_polygons(std::vector<flatten::Polyline>{pl}, style, 0.05),
                     PathOp::Combine, FillRule::NonZero);
    r.sort_edges();
    cases.push_back({"dots", std::move(r), Rect{-2, 14, 106, 31}});
  }
  {
    // A dashed stroke along a curve that runs far right of the rectangle and back: most edges of the
    // rows lie beyond it.
    doc::vector::Subpath sp;
    sp.closed = true;
    sp.knots.push_back({{1, 1}, {1, 1}, {0, 1}, false});
    sp.knots.push_back({{10, 1}, {1, 30}, {9000, 30}, false});
    doc::vector::Path path;
    path.subpaths.push_back(std::move(sp));
    const stroke::StrokeStyle style{{20, 4}, 4, 100, 0, stroke::LineCap::Square, stroke::LineJoin::Round};
    cases.push_back(
        {"far reaching dashes", stroke::stroke_rasterizer(path, style, 0.01), Rect{0, 0, 64, 64}});
  }
  {
    // Far from the origin a row's split values lie one unit in the last place apart, and a band's
    // midpoint rounds onto its border.
    const double y = 1.5e9 + 0.25;
    const double y2 = std::nextafter(y, 1e10);
    const double y3 = std::nextafter(y2, 1e10);
    const std::vector<Polygon> polys{
        {{0, y}, {10, y2}, {3, y + 3}},
        {{2, y2}, {9, y}, {8, y3}, {1, y + 2.5}},
        {{5, y3}, {6, y - 1}, {7, y2}, {0, y + 1}},
    };
    for (FillRule rule : {FillRule::NonZero, FillRule::EvenOdd}) {
      Rasterizer r;
      r.push_component(polys, PathOp::Combine, rule);
      r.sort_edges();
      cases.push_back({"rounded midpoints", r, Rect{-1, 1500000000 - 2, 12, 1500000000 + 5}});
      cases.push_back({"rounded midpoints, cut", std::move(r), Rect{3, 1500000000 - 2, 6, 1500000000 + 5}});
    }
  }
  {
    // Runs of edges apart from each other in one row: rings of dashes on both sides of a tangle,
    // and a band whose top and bottom edges, lying inside rows, pass over the tangle and the rings:
    // the runs between them start from a winding that changes within the row.
    flatten::Polyline ring;
    ring.points = testing::star(60, 40, 30, 26, 48);
    ring.anchors.assign(ring.points.size(), true);
    ring.closed = true;
    const stroke::StrokeStyle style{{3, 1.5}, 1.5, 10, 0, stroke::LineCap::Butt, stroke::LineJoin::Miter};
    std::vector<Polygon> polys = stroke::stroke_polygons(std::vector<flatten::Polyline>{ring}, style, 0.05);
    for (Polygon& p : stroke::stroke_polygons(std::vector<flatten::Polyline>{ring}, style, 0.05)) {
      for (Point& q : p) q.x += 120;
      polys.push_back(std::move(p));
    }
    for (Polygon& p : random_polygons(rng, 8, 120, 3)) {
      for (Point& q : p) q = {q.x / 2 + 104, q.y / 2 + 22};
      polys.push_back(std::move(p));
    }
    polys.push_back(rect_poly(2.5, 30.25, 205.5, 47.75));
    for (FillRule rule : {FillRule::NonZero, FillRule::EvenOdd}) {
      Rasterizer r;
      r.push_component(polys, PathOp::Combine, rule);
      r.sort_edges();
      cases.push_back({"separate runs", std::move(r), Rect{0, 5, 215, 75}});
    }
  }
  for (const Case& c : cases) {
    const auto want = testing::ReferenceRaster(c.r).render(c.rect);
    const auto pooled = c.r.render(c.rect);
    std::vector<float> direct(c.rect.area());
    c.r.render_into(c.rect, direct);
    EXPECT_TRUE(same_bits(pooled, direct)) << c.name;
    EXPECT_LE(largest_difference(pooled, want), 1e-5) << c.name;
  }
}

// The star of the vector benchmark at a tenth of its size, filled and stroked with dashes: its summed
// coverage and a table of edge pixels, as rendered before rows were cut into runs of edges.
TEST(Rasterizer, BenchmarkStarKeepsItsCoverage) {
  const Polygon s = testing::star(200, 200, 195, 97.5, 400);
  const Rasterizer fill = build({{{s}, PathOp::Combine}});
  flatten::Polyline pl;
  pl.points = s;
  pl.anchors.assign(s.size(), true);
  pl.closed = true;
  const stroke::StrokeStyle style{{18, 9}, 3, 10, 0, stroke::LineCap::Butt, stroke::LineJoin::Miter};
  const Rasterizer dashed =
      build({{stroke::stroke_polygons(std::vector<flatten::Polyline>{pl}, style, 0.01), PathOp::Combine}});
  struct Pixel {
    int x, y;
    float coverage;
  };
  const struct {
    const char* name;
    const Rasterizer& r;
    double sum;
    std::vector<Pixel> table;
  } cases[] = {
      // clang-format off
      {"fill", fill, 59727.069726,
       {{96, 37, 0.061358f}, {147, 37, 0.601189f}, {168, 37, 0.469900f}, {29, 120, 0.016868f},
        {42, 120, 0.108182f}, {56, 120, 0.444971f}, {6, 200, 0.023558f}, {7, 200, 0.039263f},
        {14, 200, 0.149201f}, {22, 263, 0.164333f}, {63, 263, 0.539875f}, {77, 263, 0.422612f},
        {82, 351, 0.129830f}, {133, 351, 0.091703f}, {140, 351, 0.561798f}}},
      {"dashed stroke", dashed, 58925.517161,
       {{91, 37, 0.022298f}, {98, 37, 0.586844f}, {105, 37, 0.766432f}, {26, 120, 0.110615f},
        {28, 120, 0.966600f}, {35, 120, 0.084429f}, {4, 200, 0.023555f}, {21, 200, 0.800891f},
        {42, 200, 0.807550f}, {17, 263, 0.014795f}, {28, 263, 0.540479f}, {35, 263, 0.800594f},
        {76, 351, 0.051174f}, {84, 351, 0.300356f}, {91, 351, 0.883108f}}},
      // clang-format on
  };
  const Rect rect{0, 0, 400, 400};
  for (const auto& c : cases) {
    std::vector<float> cov(rect.area());
    c.r.render_into(rect, cov);
    double sum = 0;
    for (float v : cov) sum += v;
    EXPECT_NEAR(sum, c.sum, 0.01) << c.name;
    for (const Pixel& p : c.table)
      EXPECT_NEAR(at(cov, rect, p.x, p.y), p.coverage, 2e-6) << c.name << " " << p.x << "," << p.y;
  }
  // The fill covers the star's exact area, to within the rounding of float coverage.
  double area = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const Point a = s[i], b = s[(i + 1) % s.size()];
    area += a.x * b.y - b.x * a.y;
  }
  EXPECT_NEAR(cases[0].sum, std::fabs(area) / 2, 0.01);
}

TEST(Rasterizer, MisuseIsAProgrammingError) {
  Rasterizer r;
  r.push_component(std::vector<Polygon>{rect_poly(0, 0, 4, 4)}, PathOp::Combine, FillRule::NonZero);
  std::vector<float> small(15);
  EXPECT_THROW(r.render_into({0, 0, 4, 4}, small), base::Panic);  // not sorted yet
  r.sort_edges();
  EXPECT_THROW(r.render_into({0, 0, 4, 4}, small), base::Panic);  // buffer too small
}

}  // namespace
}  // namespace ostrel::vector::raster
