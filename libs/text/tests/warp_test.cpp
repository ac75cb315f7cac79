#include "ostrel/text/warp.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "ostrel/text/render.hpp"

namespace ostrel::text::warp {
namespace {

using doc::text::TextShape;
using doc::text::TextWarp;
using doc::vector::Knot;
using doc::vector::Subpath;
using geom::Point;

TextShape along(std::vector<Point> anchors, float start = 0, bool flip = false) {
  Subpath sp;
  for (auto p : anchors) sp.knots.push_back(Knot::corner(p));
  return TextShape::Path{sp, start, flip};
}

TEST(TextWarp, KeywordsFromTypedNames) {
  struct Case {
    const char* name;
    std::optional<std::string_view> keyword;
  } cases[] = {
      {"twist", "warpTwist"},       {"TwIsT", "warpTwist"},      {"WARPTWIST", "warpTwist"},
      {"arcLower", "warpArcLower"}, {"warpnone", "warpNone"},    {"None", "warpNone"},
      {"custom", std::nullopt},     {"arc lower", std::nullopt}, {"", std::nullopt},
  };
  for (auto c : cases) EXPECT_EQ(psd_style(c.name), c.keyword) << c.name;
}

TEST(TextWarp, OnlyTheExactKeywordBendsText) {
  const std::array<float, 4> box{0, 0, 200, 50};
  auto arc = Warp::make(TextWarp{"warpArc", 50, 0, 0, true}, box);
  ASSERT_TRUE(arc);
  ASSERT_TRUE(arc->style());
  // The deformation is the envelope warp's own formula over the box.
  auto expected = arc->style()->apply(100, 0);
  auto got = arc->apply(100, 0);
  EXPECT_EQ(got[0], expected.x);
  EXPECT_EQ(got[1], expected.y);
  EXPECT_NE(got[1], 0.0);  // the top middle of an arc rises or falls
  for (const char* style : {"arc", "WarpArc", "warpNone", "custom", "bogus"})
    EXPECT_FALSE(Warp::make(TextWarp{style, 50, 0, 0, true}, box)) << style;
  EXPECT_FALSE(Warp::make(TextWarp{"warpArc", 0, 0, 0, true}, box));
  EXPECT_FALSE(Warp::make(TextWarp{"warpArc", 50, 0, 0, true}, {0, 0, 0, 50}));
  EXPECT_TRUE(Warp::make(TextWarp{"warpTwist", 0, 30, 0, false}, box));
}

TEST(TextWarp, PathFramesAndPoints) {
  // An L: 10 pixels right, then 10 down, with the text starting 5 pixels in.
  auto l = Warp::on_path(along({{0, 0}, {10, 0}, {10, 10}}, 5));
  ASSERT_TRUE(l && l->path());
  EXPECT_NEAR(l->path()->frame.length(), 20, 1e-9);
  struct Case {
    double x, y, ex, ey;
  } cases[] = {
      {0, 0, 5, 0},      // baseline on the path at the start offset
      {0, -3, 5, -3},    // glyph tops on the left of the direction of travel
      {10, 2, 8, 5},     // second leg heads down: the normal points to -x
      {-15, 0, -10, 0},  // before the start the first leg goes on straight
      {20, 0, 10, 15},   // past the end, the last
  };
  for (auto c : cases) {
    auto p = l->apply(c.x, c.y);
    EXPECT_NEAR(p[0], c.ex, 1e-9) << c.x << "," << c.y;
    EXPECT_NEAR(p[1], c.ey, 1e-9) << c.x << "," << c.y;
  }

  // Flipped: the text starts at the path's end and runs back towards its start.
  auto flipped = Warp::on_path(along({{0, 0}, {100, 0}}, 0, true));
  ASSERT_TRUE(flipped);
  auto p = flipped->apply(10, -2);
  EXPECT_NEAR(p[0], 90, 1e-9);
  EXPECT_NEAR(p[1], 2, 1e-9);

  // Flattening: at least 4 points per short segment, at most 128 per long one.
  EXPECT_EQ(Warp::on_path(along({{0, 0}, {3, 0}}))->path()->frame.points().size(), 5u);
  EXPECT_EQ(Warp::on_path(along({{0, 0}, {5000, 0}}))->path()->frame.points().size(), 129u);
}

TEST(TextWarp, PathsWithoutLengthLayTextFlat) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(Warp::on_path(along({{4, 4}})));
  EXPECT_FALSE(Warp::on_path(along({{4, 4}, {4, 4}, {4, 4}})));
  EXPECT_FALSE(Warp::on_path(along({{0, 0}, {nan, 3}})));
  // Past the segments that are flattened too.
  std::vector<Point> long_path;
  for (int i = 0; i <= 5000; ++i) long_path.push_back({double(i), 0});
  ASSERT_TRUE(Warp::on_path(along(long_path)));
  long_path.back().y = nan;
  EXPECT_FALSE(Warp::on_path(along(long_path)));
  EXPECT_FALSE(Warp::on_path(along({{0, 0}, {10, 0}}, std::numeric_limits<float>::infinity())));
  EXPECT_FALSE(Warp::on_path(TextShape::Box{0, 0, 10, 10}));
  EXPECT_FALSE(Warp::on_path(TextShape{}));
}

struct Pieces : raster::LineSink {
  std::vector<std::array<double, 4>> lines;
  void line(double x0, double y0, double x1, double y1) override { lines.push_back({x0, y0, x1, y1}); }
};

TEST(TextWarp, WarpSinkCutsSegmentsByTheStep) {
  auto path = Warp::on_path(along({{0, 0}, {100, 0}}, 0));
  ASSERT_TRUE(path);
  Pieces out;
  render::WarpSink sink(out, *path, raster::Affine{1, 0, 0, 1, 7, 0});
  sink.line(0, 0, 10, 0);
  ASSERT_EQ(out.lines.size(), 5u);
  EXPECT_EQ(out.lines.front()[0], 7);
  EXPECT_NEAR(out.lines.back()[2], 17, 1e-9);
  // Pieces join end to end.
  for (std::size_t i = 1; i < out.lines.size(); ++i) EXPECT_EQ(out.lines[i][0], out.lines[i - 1][2]);

  auto arc = Warp::make(TextWarp{"warpArc", 20, 0, 0, true}, {0, 0, 1000, 64});
  ASSERT_TRUE(arc);
  Pieces warped;
  render::WarpSink arc_sink(warped, *arc, raster::Affine{});
  arc_sink.line(0, 10, 10, 10);
  EXPECT_EQ(warped.lines.size(), 5u);
  warped.lines.clear();
  arc_sink.line(0, 0, 1e6, 0);  // never more than 256 pieces
  EXPECT_EQ(warped.lines.size(), 256u);
}

}  // namespace
}  // namespace ostrel::text::warp
