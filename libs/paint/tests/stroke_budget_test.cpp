// The stroke estimate bounds what the dab walk really does, and stays close to it where nothing
// varies along the stroke.

#include <gtest/gtest.h>

#include <set>

#include "ostrel/paint/brush_context.hpp"
#include "ostrel/paint/dynamics.hpp"
#include "ostrel/paint/stroke_budget.hpp"

namespace ostrel::paint {
namespace {

StrokePoint pt(double x, double y, double time = 0.0, float pressure = 1.0f) {
  StrokePoint p;
  p.x = x;
  p.y = y;
  p.time = time;
  p.pressure = pressure;
  return p;
}

struct Actual {
  std::uint64_t dabs = 0;
  // Sums the rectangle of each dab, so overlapping dabs count repeatedly; this measures work, not
  // the painted area.
  std::uint64_t area = 0;
  geom::Rect bounds;
  std::uint64_t tiles = 0;
};

// What rendering does: every dab made, and the rectangles rasterised into coverage tiles.
Actual measure(const brush::BrushSettings& b, const std::vector<StrokePoint>& points, float zoom) {
  DabGenerator g(b, zoom);
  BrushContext ctx(b);
  std::vector<Dab> main, dual;
  g.push(points, main, dual);
  // finish gets the same vectors as push, so dabs added only at the end of the stroke are counted
  // too.
  g.finish(main, dual);
  Actual a;
  // The first key tells main from dual dabs: a tile covered by both counts twice, while repeated
  // dabs of one kind count once.
  std::set<std::tuple<int, std::int32_t, std::int32_t>> tiles;
  for (int which = 0; which < 2; ++which) {
    for (const Dab& d : which ? dual : main) {
      const geom::Rect r = ctx.dab_rect(d, which == 1);
      ++a.dabs;
      a.area += r.area();
      a.bounds = a.bounds.union_with(r);
      // Tiles are 64 pixels a side. The end is exclusive, hence the - 1, and the shift rounds down
      // for negatives: x from -30 to 65 covers tiles -1, 0 and 1.
      for (std::int32_t ty = r.y0 >> 6; ty <= (r.y1 - 1) >> 6; ++ty) {
        for (std::int32_t tx = r.x0 >> 6; tx <= (r.x1 - 1) >> 6; ++tx) tiles.emplace(which, tx, ty);
      }
    }
  }
  a.tiles = tiles.size();
  return a;
}

brush::BrushSettings plain(float size, float spacing) {
  brush::BrushSettings b;
  b.size = size;
  b.spacing = spacing;
  b.pressureSize = false;
  return b;
}

TEST(StrokeEstimate, BoundsTheWalkForEveryPlacementMode) {
  struct Case {
    const char* name;
    brush::BrushSettings brush;
    std::vector<StrokePoint> points;
  };
  std::vector<Case> cases;
  // The third and fourth points share a position but not a time, giving a standstill that matters
  // when dabs are placed by time. Pressure swings between 0.05 and 1.
  const std::vector<StrokePoint> zigzag{pt(0, 0, 0, 0.2f), pt(300, 40, 120, 1.0f), pt(20, 500, 400, 0.05f),
                                        pt(20, 500, 900, 0.5f), pt(700, 510, 1000, 0.9f)};
  cases.push_back({"plain", plain(30, 0.25f), zigzag});
  {
    brush::BrushSettings b = plain(60, 0.1f);
    b.pressureSize = true;
    cases.push_back({"pressure", b, zigzag});
  }
  {
    brush::BrushSettings b = plain(40, 0.2f);
    b.shapeDynamics.enabled = true;
    b.shapeDynamics.size.control = brush::Control::Fade;
    b.shapeDynamics.size.jitter = 1.0f;
    b.scattering.enabled = true;
    b.scattering.count = 5;
    b.scattering.scatter.jitter = 3.0f;
    b.scattering.bothAxes = true;
    cases.push_back({"scatter", b, zigzag});
  }
  {
    brush::BrushSettings b = plain(20, 0.5f);
    b.spacingEnabled = false;
    b.buildUp = true;
    b.buildUpRate = 30;
    cases.push_back({"time", b, zigzag});
  }
  {
    brush::BrushSettings b = plain(1, 0.25f);
    b.aliased = true;
    cases.push_back({"pixels", b, zigzag});
  }
  {
    brush::BrushSettings b = plain(25, 0.3f);
    b.smoothing.amount = 0.8f;
    b.dualBrush.enabled = true;
    b.dualBrush.size = 70;
    b.dualBrush.spacing = 0.1f;
    b.dualBrush.count = 3;
    b.dualBrush.scatter = 2.0f;
    cases.push_back({"smoothed dual", b, zigzag});
    // push_back has copied b already, so this changes only the next case, which keeps the
    // smoothing amount and the dual brush.
    b.smoothing.pulledString = true;
    cases.push_back({"pulled string", b, zigzag});
  }
  {
    brush::BrushSettings b = plain(50, 0.1f);
    b.tip = brush::GrayTile(2, 2, {0, 65535, 65535, 0});
    // A single click at a negative x covers the zero-length stroke and tile indices below 0.
    cases.push_back({"one point", b, {pt(-30.5, 7)}});
  }
  for (const Case& c : cases) {
    const Actual a = measure(c.brush, c.points, 1.0f);
    const StrokeEstimate e = estimate_stroke(c.brush, c.points, 1.0f);
    EXPECT_GE(e.dabs, a.dabs) << c.name;
    EXPECT_GE(e.dab_area, a.area) << c.name;
    // The union equals e.bounds only if the estimate contains the real bounds.
    EXPECT_EQ(e.bounds.union_with(a.bounds), e.bounds)
        << c.name << " " << e.bounds.debug_string() << " " << a.bounds.debug_string();
    EXPECT_GE(e.coverage_tiles, a.tiles) << c.name;
    // Loose only by a small factor.
    EXPECT_LE(e.dabs, 4 * a.dabs + 16) << c.name;
    EXPECT_LE(e.coverage_tiles, 8 * a.tiles + 16) << c.name;
  }
}

TEST(StrokeEstimate, PlainStrokeIsNearlyExact) {
  const brush::BrushSettings b = plain(20, 0.25f);
  const std::vector<StrokePoint> line{pt(0, 0), pt(1000, 0)};
  const Actual a = measure(b, line, 1.0f);
  const StrokeEstimate e = estimate_stroke(b, line, 1.0f);
  // The step is 20 * 0.25 = 5 pixels, so 1000 pixels give 200 steps plus the dab at the start.
  EXPECT_EQ(a.dabs, 201u);
  EXPECT_LE(e.dabs, a.dabs + 1);
  EXPECT_LE(e.dab_area, a.area + a.area / 200);
  EXPECT_TRUE(estimate_stroke(b, {}, 1.0f).bounds.is_empty());
  EXPECT_EQ(estimate_stroke(b, {}, 1.0f).dabs, 0u);
}

TEST(StrokeEstimate, AHugeStrokeIsKnownHugeAtOnce) {
  // A diagonal of 141,421 pixels at size 5000 and spacing 0.01: some 2,800 dabs, each a square of
  // about 5,000 pixels a side.
  const brush::BrushSettings b = plain(5000, 0.01f);
  const StrokeEstimate e = estimate_stroke(b, std::vector{pt(0, 0), pt(100000, 100000)}, 1.0f);
  EXPECT_NEAR(static_cast<double>(e.dabs), 141421.0 / 50.0, 3.0);
  // About 2,828 dabs of 25 million pixels make some 70 billion, far beyond 32 bits.
  EXPECT_GT(e.dab_area, 60'000'000'000u);
  // Half the brush size is 2500, which leaves 4 pixels of margin here; the right side has 5
  // because its end is exclusive.
  EXPECT_EQ(e.bounds.x0, -2504);
  EXPECT_EQ(e.bounds.x1, 102505);

  // Coordinates at the ends of the range saturate instead of wrapping.
  const StrokeEstimate far = estimate_stroke(b, std::vector{pt(-1e12, 0), pt(1e12, 0)}, 1.0f);
  // Written as a subtraction because 2147483648 does not fit an int, so negating it would not give
  // an int constant.
  EXPECT_EQ(far.bounds.x0, -2147483647 - 1);
  EXPECT_EQ(far.bounds.x1, 2147483647);
  // The count must come from the unclamped length: 2e12 pixels at 50 a step is 4e10 dabs, while
  // the clamped range would give only about 86 million.
  EXPECT_GT(far.dabs, 1'000'000'000u);
}

}  // namespace
}  // namespace ostrel::paint
