/*
 * Checks the way from a grid of coverage samples to fitted outlines: contours() finds closed loops
 * where the samples cross 0.5, fit_closed() turns a loop into knots, and trace_mask() does both
 * for a whole mask. Expected points are worked out from sample centres at half-pixel positions,
 * and fitted curves are judged by flattening them and taking areas, distances or winding numbers.
 * Outer loops have negative area and holes positive, so their windings cancel inside a hole. The
 * second group of tests calls the fitting steps directly, with small or degenerate point lists.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "ostrel/base/panic.hpp"
#include "ostrel/vector/trace.hpp"

namespace ostrel::vector::trace {
namespace {

using doc::vector::FillRule;
using doc::vector::Knot;
using doc::vector::PathOp;
using geom::Rect;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Samples are stored row by row and addressed from the rectangle's own top left corner, so at(0,
// 0) is the pixel at the rectangle's origin wherever that lies. Neither at() nor fill() checks its
// range.
struct Mask {
  Rect rect;
  std::vector<float> v;

  explicit Mask(Rect r) : rect(r), v(r.area(), 0.0f) {}
  float& at(int x, int y) { return v[static_cast<std::size_t>(y) * rect.width() + x]; }
  // Fills [x0, x1) × [y0, y1) of the mask's own grid.
  void fill(int x0, int y0, int x1, int y1, float value = 1.0f) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) at(x, y) = value;
  }
};

// An anti-aliased disc: coverage falls off over one pixel across the radius.
Mask disc(int size, double cx, double cy, double r) {
  Mask m(Rect{0, 0, size, size});
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      // Distance is taken from the pixel centre. With r = 20 the coverage is 1 at d = 19.5, 0.5 at
      // d = 20 and 0 at d = 20.5, so the 0.5 level runs along the true circle.
      const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      m.at(x, y) = static_cast<float>(std::clamp(r - d + 0.5, 0.0, 1.0));
    }
  return m;
}

Point bezier(const Cubic& c, double t) {
  const double u = 1 - t;
  const double b0 = u * u * u, b1 = 3 * t * u * u, b2 = 3 * t * t * u, b3 = t * t * t;
  return {b0 * c[0].x + b1 * c[1].x + b2 * c[2].x + b3 * c[3].x,
          b0 * c[0].y + b1 * c[1].y + b2 * c[2].y + b3 * c[3].y};
}

std::vector<Point> flatten(const Subpath& sp, int steps = 16) {
  std::vector<Point> out;
  // Each segment gives t = 0 up to 15/16 and leaves out t = 1, because the next segment starts at
  // that point. The last end is closed by the wrap-around in signed_area() and winding().
  for (const auto& seg : sp.segments())
    for (int i = 0; i < steps; ++i) out.push_back(bezier(seg, static_cast<double>(i) / steps));
  return out;
}

// Shoelace sum in screen coordinates (y down): negative for a loop that runs counter-clockwise on
// screen.
double signed_area(const std::vector<Point>& poly) {
  double a = 0;
  for (std::size_t i = 0; i < poly.size(); ++i) {
    const Point& p = poly[i];
    const Point& q = poly[(i + 1) % poly.size()];
    a += p.x * q.y - q.x * p.y;
  }
  return a / 2;
}

// Counts the edges crossed by a ray from p towards larger x: plus one where the edge runs towards
// larger y, minus one where it runs back. The sign of `cross` tells whether the edge lies on the
// ray's side of p. One end of each y range is open, so a vertex shared by two edges is not counted
// twice and a horizontal edge is not counted at all.
int winding(const std::vector<Point>& poly, Point p) {
  int w = 0;
  for (std::size_t i = 0; i < poly.size(); ++i) {
    const Point& a = poly[i];
    const Point& b = poly[(i + 1) % poly.size()];
    const double cross = (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
    if (a.y <= p.y && b.y > p.y && cross > 0) ++w;
    if (a.y > p.y && b.y <= p.y && cross < 0) --w;
  }
  return w;
}

// Adds the windings of all subpaths and ignores their ops. A point in a hole gets −1 from the
// outer loop and +1 from the hole, which makes 0.
int path_winding(const Path& path, Point p) {
  int w = 0;
  for (const Subpath& sp : path.subpaths) w += winding(flatten(sp), p);
  return w;
}

std::size_t corner_count(const Subpath& sp) {
  return static_cast<std::size_t>(
      std::count_if(sp.knots.begin(), sp.knots.end(), [](const Knot& k) { return !k.smooth; }));
}

bool all_finite(const Path& p) {
  for (const Subpath& sp : p.subpaths)
    for (const Knot& k : sp.knots)
      for (const Point& q : {k.anchor, k.in_ctrl, k.out_ctrl})
        if (!std::isfinite(q.x) || !std::isfinite(q.y)) return false;
  return true;
}

TEST(Trace, NothingToTrace) {
  Mask zeros(Rect{0, 0, 6, 5});
  // 0.49 is just under the 0.5 level, so even a solid block of it has no outline.
  zeros.fill(1, 1, 4, 4, 0.49f);
  // A lone 0.5 sample: its four crossings all fall on its own centre.
  Mask lone(Rect{0, 0, 5, 5});
  lone.at(2, 2) = 0.5f;
  // The crossing between 0.3 and 0.5 lies at (0.5 − 0.3) / (0.5 − 0.3) = 1 of the way, on the same
  // centre that the zero neighbours give.
  lone.at(1, 2) = 0.3f;
  struct Case {
    const char* name;
    std::vector<float> mask;
    Rect rect;
  };
  // The last three rectangles have no pixels. They must give an empty path rather than a panic,
  // also when the mask holds more samples than needed, as in the zero height case.
  const Case cases[] = {
      {"below the level", zeros.v, zeros.rect},     {"lone half sample", lone.v, lone.rect},
      {"zero width", {}, Rect{3, 3, 3, 9}},         {"zero height", {1, 1, 1}, Rect{0, 0, 3, 0}},
      {"inverted rectangle", {}, Rect{5, 5, 1, 1}},
  };
  for (const Case& c : cases) {
    const Path p = trace_mask(c.mask, c.rect, 0.0f, 2.0);
    EXPECT_TRUE(p.subpaths.empty()) << c.name;
  }
}

TEST(Trace, SquareHasFourCornersAndDiagonalCuts) {
  // The origin is away from zero and negative in y, so a lost offset shows. The filled block
  // covers x 103 to 107 and y −47 to −43 in document coordinates.
  Mask m(Rect{100, -50, 110, -40});
  m.fill(3, 3, 7, 7);
  const auto cs = contours(m.v, m.rect, 0.0f);
  ASSERT_EQ(cs.size(), 1u);
  const Contour& c = cs[0];
  // Each of the four sides is four pixels long and gives one crossing per pixel, and the corners
  // add no points of their own: 4 × 4 = 16.
  ASSERT_EQ(c.size(), 16u);
  // Every crossing lies on a pixel boundary of the square, halfway between sample centres.
  for (const Point& p : c) {
    const bool on_x = p.x == 103 || p.x == 107;
    const bool on_y = p.y == -47 || p.y == -43;
    EXPECT_TRUE(on_x || on_y) << p.debug_string();
  }
  // Smallest key first: the top edge of the corner pixel, then the cut to its left edge.
  EXPECT_EQ(c[0], (Point{103.5, -47}));
  EXPECT_EQ(c[1], (Point{103, -46.5}));
  EXPECT_LT(signed_area(c), 0);

  const Path p = trace_mask(m.v, m.rect, 0.0f, 2.0);
  ASSERT_EQ(p.subpaths.size(), 1u);
  const Subpath& sp = p.subpaths[0];
  EXPECT_TRUE(sp.closed);
  EXPECT_EQ(sp.op, PathOp::Combine);
  EXPECT_EQ(p.fill_rule, FillRule::NonZero);
  EXPECT_FALSE(p.inverted);
  EXPECT_EQ(corner_count(sp), 4u);
  // One end of each corner cut, in contour order; which end is decided by the last bits of the
  // two turning measures, which the offset of the rectangle changes.
  std::vector<Point> corners;
  for (const Knot& k : sp.knots)
    if (!k.smooth) corners.push_back(k.anchor);
  const Point cut_ends[4][2] = {{{103.5, -47}, {103, -46.5}},
                                {{103, -43.5}, {103.5, -43}},
                                {{106.5, -43}, {107, -43.5}},
                                {{107, -46.5}, {106.5, -47}}};
  // The loop below indexes `corners`, so the count has to stop the test if it is wrong.
  ASSERT_EQ(corners.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(corners[i] == cut_ends[i][0] || corners[i] == cut_ends[i][1]) << corners[i].debug_string();
  }
  EXPECT_NE(path_winding(p, {105, -45}), 0);
  EXPECT_EQ(path_winding(p, {101, -45}), 0);
}

// The ring spans 2 to 18 with a hole from 7 to 13. The outer loop comes first because its smallest
// key is in row 2, ahead of the hole's in row 7. The three probes at y = 10 fall in the hole, in
// the ring and outside.
TEST(Trace, HoleRunsTheOtherWayAndStaysEmpty) {
  Mask m(Rect{0, 0, 20, 20});
  m.fill(2, 2, 18, 18);
  m.fill(7, 7, 13, 13, 0.0f);
  const Path p = trace_mask(m.v, m.rect, 0.0f, 1.0);
  ASSERT_EQ(p.subpaths.size(), 2u);
  EXPECT_LT(signed_area(flatten(p.subpaths[0])), 0);
  EXPECT_GT(signed_area(flatten(p.subpaths[1])), 0);
  EXPECT_EQ(corner_count(p.subpaths[0]), 4u);
  EXPECT_EQ(corner_count(p.subpaths[1]), 4u);
  EXPECT_EQ(path_winding(p, {10, 10}), 0);
  EXPECT_NE(path_winding(p, {4, 10}), 0);
  EXPECT_EQ(path_winding(p, {1, 10}), 0);
}

TEST(Trace, InsideTouchingTheBorderIsClosedByTheOutsideRing) {
  Mask m(Rect{-3, 4, 5, 9});
  // Every sample is inside, so the crossings lie between border samples and the outside value 0.
  // Halfway between those centres is the rectangle's own edge, which is why the bounds below are
  // exact.
  m.fill(0, 0, 8, 5);
  const auto cs = contours(m.v, m.rect, 0.0f);
  ASSERT_EQ(cs.size(), 1u);
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
  for (const Point& q : cs[0]) {
    x0 = std::min(x0, q.x), y0 = std::min(y0, q.y), x1 = std::max(x1, q.x), y1 = std::max(y1, q.y);
  }
  EXPECT_EQ(x0, -3);
  EXPECT_EQ(y0, 4);
  EXPECT_EQ(x1, 5);
  EXPECT_EQ(y1, 9);

  // An inside outside value turns the whole plane beyond the rectangle inside.
  Mask hole(Rect{0, 0, 4, 4});
  const Path p = trace_mask(hole.v, hole.rect, 1.0f, 2.0);
  ASSERT_EQ(p.subpaths.size(), 1u);
  // The loop runs as a hole does, because the inside is now on its outer side.
  EXPECT_GT(signed_area(flatten(p.subpaths[0])), 0);
}

TEST(Trace, DiscBecomesOneSmoothCurve) {
  const double r = 20;
  const Mask m = disc(64, 32, 32, r);
  const auto cs = contours(m.v, m.rect, 0.0f);
  ASSERT_EQ(cs.size(), 1u);
  const Path p = trace_mask(m.v, m.rect, 0.0f, 0.5);
  ASSERT_EQ(p.subpaths.size(), 1u);
  const Subpath& sp = p.subpaths[0];
  EXPECT_EQ(corner_count(sp), 0u);
  ASSERT_FALSE(sp.knots.empty());
  // With no corner to start from, the fit begins at the contour's first point.
  EXPECT_EQ(sp.knots[0].anchor, cs[0][0]);
  // The circle is about 126 pixels round, so fewer than 24 knots shows that the curve was fitted
  // and not just traced point by point.
  EXPECT_LT(sp.knots.size(), 24u);
  for (const Point& q : flatten(sp)) EXPECT_NEAR(std::hypot(q.x - 32, q.y - 32), r, 0.5);
}

// In a 2 × 2 cell with inside samples on one diagonal, the mean of the four decides whether they
// connect. A mean of exactly 0.5 counts as inside: (1 + 0 + 0 + 1) / 4 = 0.5 joins them into one
// loop, while (1 + 0 + 0 + 0.6) / 4 = 0.4 leaves two.
TEST(Trace, SaddleCellsFollowTheCellMean) {
  struct Case {
    const char* name;
    std::vector<float> mask;  // 2 × 2
    std::size_t contours;
  };
  const Case cases[] = {
      {"diagonal, mean 0.5 joins", {1, 0, 0, 1}, 1},
      {"diagonal, mean 0.4 splits", {1, 0, 0, 0.6f}, 2},
      {"anti-diagonal, mean 0.5 joins", {0, 1, 1, 0}, 1},
      {"anti-diagonal, mean 0.4 splits", {0, 0.6f, 1, 0}, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(contours(c.mask, Rect{0, 0, 2, 2}, 0.0f).size(), c.contours) << c.name;
  }
}

// Order goes by row and then by column. The upper right block starts in row 2 and comes first; the
// other two both start in row 10, so the one at x = 2 precedes the one at x = 12.
TEST(Trace, ContoursComeInOrderOfTheirSmallestKey) {
  Mask m(Rect{0, 0, 20, 20});
  m.fill(2, 10, 6, 14);  // lower left
  m.fill(12, 2, 16, 6);  // upper right
  m.fill(12, 10, 16, 14);
  const auto cs = contours(m.v, m.rect, 0.0f);
  ASSERT_EQ(cs.size(), 3u);
  EXPECT_EQ(cs[0][0], (Point{12.5, 2}));
  EXPECT_EQ(cs[1][0], (Point{2.5, 10}));
  EXPECT_EQ(cs[2][0], (Point{12.5, 10}));
}

// trace_mask() passes half its tolerance to the fit, but not less than 0.05: 3.0 becomes 1.5 and
// 0.1 becomes 0.05. Zero, negative and NaN tolerances must end at the same floor.
TEST(Trace, FittingErrorHasAFloor) {
  const Mask m = disc(40, 20, 20, 12);
  const auto cs = contours(m.v, m.rect, 0.0f);
  ASSERT_EQ(cs.size(), 1u);
  const Path floor = trace_mask(m.v, m.rect, 0.0f, 0.1);
  ASSERT_EQ(floor.subpaths.size(), 1u);
  EXPECT_EQ(floor.subpaths[0], fit_closed(cs[0], 0.05));
  for (double tol : {0.0, -4.0, static_cast<double>(kNaN)}) {
    EXPECT_EQ(trace_mask(m.v, m.rect, 0.0f, tol), floor) << tol;
  }
  EXPECT_EQ(trace_mask(m.v, m.rect, 0.0f, 3.0).subpaths[0], fit_closed(cs[0], 1.5));
  EXPECT_GT(floor.subpaths[0].knots.size(), trace_mask(m.v, m.rect, 0.0f, 3.0).subpaths[0].knots.size());
}

TEST(Trace, InterpolatesBetweenSampleCentresInSinglePrecision) {
  struct Case {
    float a, b;
    float t;  // where the level lies between the two centres
  };
  for (const Case& c : {Case{0.2f, 0.8f, (0.5f - 0.2f) / (0.8f - 0.2f)}, Case{0.0f, 0.75f, 0.5f / 0.75f},
                        Case{0.0f, 1.0f, 0.5f}, Case{-1.0f, 2.0f, 0.5f}}) {
    Mask m(Rect{0, 0, 3, 1});
    m.at(0, 0) = c.a;
    m.at(1, 0) = c.b;
    const auto cs = contours(m.v, m.rect, 0.0f);
    ASSERT_EQ(cs.size(), 1u) << c.a << " " << c.b;
    // The first centre is at x = 0.5 and the next one pixel on, so 0 and 0.75 cross at 0.5 + 0.667
    // = 1.167. The fraction is worked out in float and only then widened, since the search below
    // compares exactly and a fraction in double could differ in its last bits.
    const Point expected{0.5 + static_cast<double>(c.t), 0.5};
    EXPECT_NE(std::find(cs[0].begin(), cs[0].end(), expected), cs[0].end()) << c.a << " " << c.b;
  }
}

// The odd values sit on the square's corners and just outside its left and right edges, where they
// take part in crossings. An infinity or NaN carried into the interpolation would show up in the
// knots.
TEST(Trace, NonFiniteSamplesGiveFiniteOutlines) {
  Mask m(Rect{0, 0, 8, 8});
  m.fill(2, 2, 6, 6);
  m.at(2, 2) = kInf;
  m.at(5, 5) = kNaN;
  m.at(1, 3) = -kInf;
  m.at(6, 4) = kNaN;
  const Path p = trace_mask(m.v, m.rect, 0.0f, 2.0);
  EXPECT_EQ(p.subpaths.size(), 1u);
  EXPECT_TRUE(all_finite(p));
  EXPECT_TRUE(trace_mask(m.v, m.rect, kNaN, 2.0).subpaths.size() >= 1);
}

// Ten samples are too few for 16 pixels. The second rectangle is 2^32 − 1 pixels on a side, more
// than an int can hold. Its lower bound is written as a subtraction because 2147483648 does not
// fit an int.
TEST(Trace, ShortMaskIsACallerBug) {
  const std::vector<float> small(10, 1.0f);
  EXPECT_THROW(trace_mask(small, Rect{0, 0, 4, 4}, 0.0f, 2.0), base::Panic);
  // The size check comes before any work on a huge rectangle.
  EXPECT_THROW(trace_mask(small, Rect{-2147483647 - 1, -2147483647 - 1, 2147483647, 2147483647}, 0.0f, 2.0),
               base::Panic);
}

TEST(Trace, NoisyAndCheckeredMasksTerminate) {
  Mask noise(Rect{0, 0, 300, 300});
  // The fixed seed keeps the generator's sequence the same on each run.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(0.0f, 1.0f);
  for (float& v : noise.v) v = dist(rng);
  // Each 2 × 2 cell within the checkerboard is a saddle with mean exactly 0.5, which makes this
  // the densest case for the joining rule.
  Mask checker(Rect{0, 0, 256, 256});
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) checker.at(x, y) = static_cast<float>((x + y) & 1);
  for (const Mask* m : {&noise, &checker}) {
    const Path p = trace_mask(m->v, m->rect, 0.0f, 2.0);
    EXPECT_FALSE(p.subpaths.empty());
    for (const Subpath& sp : p.subpaths) {
      EXPECT_TRUE(sp.closed);
      EXPECT_FALSE(sp.knots.empty());
    }
    EXPECT_TRUE(all_finite(p));
  }
}

TEST(TraceFit, GenerateRecoversAKnownCubic) {
  const Cubic c{Point{0, 0}, {1, 3}, {5, 3}, {6, 0}};
  std::vector<Point> pts;
  std::vector<double> u;
  for (int i = 0; i <= 10; ++i) {
    u.push_back(i / 10.0);
    pts.push_back(bezier(c, i / 10.0));
  }
  const double l1 = std::hypot(1.0, 3.0), l2 = std::hypot(1.0, 3.0);
  // Both tangents are unit vectors pointing into the curve: (1, 3) from the start and (−1, 3) from
  // the end, as c[2] − c[3] gives. With the exact parameters in `u`, only the two handle lengths
  // are left to find.
  const Cubic g = generate(pts, u, {1 / l1, 3 / l1}, {-1 / l2, 3 / l2});
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(g[i].x, c[i].x, 1e-9);
    EXPECT_NEAR(g[i].y, c[i].y, 1e-9);
  }
  const auto [index, err] = max_error(pts, g, u);
  EXPECT_LT(err, 1e-18);
  EXPECT_GE(index, 1u);

  // Handles that would point backwards fall back to a third of the chord.
  const std::vector<Point> back = {{0, 0}, {-1, 0}, {-1, 0}, {4, 0}};
  const std::vector<double> bu = {0, 0.3, 0.6, 1};
  const Cubic f = generate(back, bu, {1, 0}, {-1, 0});
  // The chord from (0, 0) to (4, 0) is 4 long, so each handle is 4/3.
  EXPECT_EQ(f[1], (Point{4.0 / 3, 0}));
  EXPECT_EQ(f[2], (Point{4 - 4.0 / 3, 0}));
}

TEST(TraceFit, MaxErrorPicksTheLaterOfEqualPoints) {
  // A cubic shrunk to one point measures every point exactly.
  const Cubic line{};
  const std::vector<Point> pts = {{0, 0}, {0, 1}, {0, 0}, {0, -1}, {0, 0}};
  const std::vector<double> u = {0, 0.25, 0.5, 0.75, 1};
  const auto [index, err] = max_error(pts, line, u);
  // Points 1 and 3 are both at distance 1 from the origin, and the tie goes to index 3.
  EXPECT_EQ(index, 3u);
  EXPECT_EQ(err, 1);
  // The two end points are not measured: (1, 1) is off this cubic, yet the error is 0. With no
  // point between them the index is still 1.
  EXPECT_EQ(max_error(std::vector<Point>{{0, 0}, {1, 1}}, line, std::vector<double>{0, 1}),
            (std::pair<std::size_t, double>{1, 0}));
}

TEST(TraceFit, FitCubicIsBoundedByItsDepthAndPointCount) {
  // A zigzag no cubic fits at zero error: every split goes on to pairs or the depth limit.
  std::vector<Point> zig;
  for (int i = 0; i < 200; ++i) zig.push_back({static_cast<double>(i), (i % 2) ? 1.0 : -1.0});
  std::vector<Cubic> out;
  fit_cubic(zig, out, 0, {1, 0}, {-1, 0}, 0.0);
  EXPECT_GE(out.size(), 1u);
  // Each cubic spans at least one step between neighbouring points, so 200 points give 199 cubics
  // at most.
  EXPECT_LE(out.size(), zig.size() - 1);
  EXPECT_EQ(out.front()[0], zig.front());
  EXPECT_EQ(out.back()[3], zig.back());
  for (std::size_t i = 1; i < out.size(); ++i) EXPECT_EQ(out[i][0], out[i - 1][3]);

  // At the depth limit the ends are joined with handles a third of the chord long.
  out.clear();
  fit_cubic(zig, out, 41, {0, 1}, {0, -1}, 0.0);
  ASSERT_EQ(out.size(), 1u);
  // The zigzag runs from (0, −1) to (199, 1), a chord of about 199.01, so each handle is about
  // 66.34 long and follows the tangent passed in, not the chord.
  const double third = std::hypot(199.0, 2.0) / 3;
  EXPECT_EQ(out[0], (Cubic{zig.front(), Point{0, -1 + third}, Point{199, 1 - third}, zig.back()}));

  // NaN points and a NaN error still end.
  std::vector<Point> bad(50, Point{static_cast<double>(kNaN), 1});
  out.clear();
  // No ordered comparison with NaN holds, so the end of the recursion cannot depend on an error
  // becoming small enough.
  fit_cubic(bad, out, 0, {1, 0}, {-1, 0}, static_cast<double>(kNaN));
  EXPECT_GE(out.size(), 1u);
}

// Points sampled every half pixel along a closed polygon.
std::vector<Point> dense(std::vector<Point> vertices) {
  std::vector<Point> out;
  for (std::size_t e = 0; e < vertices.size(); ++e) {
    const Point a = vertices[e], b = vertices[(e + 1) % vertices.size()];
    // An edge of length 4 gives 8 points. Other lengths are rounded to a whole number of steps, so
    // the spacing is only close to a half: 18.87 gives 38 steps of about 0.497. The edge's end is
    // left for the next edge to add.
    const int steps = static_cast<int>(std::lround(2 * std::hypot(b.x - a.x, b.y - a.y)));
    for (int i = 0; i < steps; ++i)
      out.push_back({a.x + (b.x - a.x) * i / steps, a.y + (b.y - a.y) * i / steps});
  }
  return out;
}

TEST(TraceFit, EquallySharpNeighboursKeepTheFirstGoingForwards) {
  // The one-pixel step makes four points in a row turn equally sharply over 1.5 pixels: (−0.5, 0),
  // (0, 0), (0, −1) and (0.5, −1). The square corners turn by 90 degrees at one point each.
  const std::vector<Point> contour = dense({{-4, 0}, {0, 0}, {0, -1}, {4, -1}, {4, 4}, {-4, 4}});
  const Subpath s = fit_closed(contour, 0.25);
  std::vector<Point> corners;
  for (const Knot& k : s.knots)
    if (!k.smooth) corners.push_back(k.anchor);
  // Of the four tied points only the first in contour order, (−0.5, 0), stays a corner, next to
  // the four corners of the square.
  EXPECT_EQ(corners, (std::vector<Point>{{-4, 0}, {-0.5, 0}, {4, -1}, {4, 4}, {-4, 4}}));
}

TEST(TraceFit, FitClosedOnTinyContours) {
  EXPECT_TRUE(fit_closed({}, 1.0).knots.empty());
  const std::vector<Point> one = {{3, 4}};
  const Subpath s = fit_closed(one, 1.0);
  ASSERT_EQ(s.knots.size(), 1u);
  EXPECT_EQ(s.knots[0], Knot::corner({3, 4}));
  // A densely sampled triangle keeps exactly its three vertices as corners.
  const Point v[] = {{0, 0}, {20, 0}, {10, 16}};
  const std::vector<Point> tri = dense({v[0], v[1], v[2]});
  const Subpath t = fit_closed(tri, 0.25);
  EXPECT_TRUE(t.closed);
  std::vector<Point> corners;
  for (const Knot& k : t.knots)
    if (!k.smooth) corners.push_back(k.anchor);
  EXPECT_EQ(corners, (std::vector<Point>{v[0], v[1], v[2]}));
}

}  // namespace
}  // namespace ostrel::vector::trace
