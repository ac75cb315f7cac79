// Liquify: the stroke record, how strokes lay dabs, what each tool does to the field, and the
// renderer's shared tiles, edges, transparency and thread counts.
#include <gtest/gtest.h>

#include <cmath>

#include "filters/support.hpp"
#include "ostrel/algo/liquify.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::liquify {
namespace {

using geom::Rect;

LiquifyStroke stroke(LiquifyTool tool, std::vector<std::vector<double>> points, double size = 20) {
  LiquifyStroke s;
  s.tool = tool;
  s.size = size;
  s.points = std::move(points);
  return s;
}

TEST(LiquifyStroke, ReadAndValidate) {
  const auto read =
      base::json::read<LiquifyStroke>(base::json::Value::parse(R"({"points":[[1,2],[3,4,0.5]],"x":1})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->tool, LiquifyTool::ForwardWarp);
  EXPECT_EQ(read->size, 100);
  EXPECT_FALSE(read->validate());
  const auto bad_tool = base::json::read<LiquifyStroke>(base::json::Value::parse(R"({"tool":"melt"})"));
  ASSERT_FALSE(bad_tool);
  EXPECT_NE(bad_tool.error().message().find("`invertFreeze`"), std::string::npos)
      << bad_tool.error().message();
  const auto as_array = base::json::read<LiquifyStroke>(base::json::Value::parse(R"(["bloat", 40])"));
  ASSERT_TRUE(as_array);
  EXPECT_EQ(as_array->tool, LiquifyTool::Bloat);
  EXPECT_EQ(as_array->size, 40);

  struct Case {
    double size;
    std::vector<std::vector<double>> points;
    const char* message;
  };
  const Case cases[] = {
      {0.5, {}, "brush size 0.5 out of range 1..15000"},
      {15001, {}, "brush size 15001 out of range 1..15000"},
      {std::nan(""), {}, "brush size NaN out of range 1..15000"},
      {1, {{1, 2, 3, 4}}, "stroke points are [x, y] or [x, y, pressure]"},
      {15000, {{1}}, "stroke points are [x, y] or [x, y, pressure]"},
      {50, {{1, std::numeric_limits<double>::infinity()}}, "stroke points are [x, y] or [x, y, pressure]"},
  };
  for (const Case& c : cases) {
    LiquifyStroke s;
    s.size = c.size;
    s.points = c.points;
    EXPECT_EQ(s.validate().value_or(""), c.message);
  }
}

TEST(LiquifyField, GridAndWholeFieldTools) {
  const LiquifyField narrow({0, 0, 0, 10}, 0.25);
  EXPECT_EQ(narrow.spacing(), 1);
  EXPECT_EQ(narrow.cols(), 2u);
  EXPECT_EQ(LiquifyField({0, 0, 100, 100}, 100).spacing(), 64);
  EXPECT_EQ(LiquifyField::node_count({0, 0, 100, 50}, 2), 52u * 27u);

  LiquifyField f({0, 0, 64, 64}, 2);
  f.apply_stroke(stroke(LiquifyTool::Bloat, {{32, 32}}, 30));
  const float before = f.max_displacement();
  ASSERT_GT(before, 0);
  LiquifyStroke half = stroke(LiquifyTool::ReconstructAll, {});
  half.amount = 50;
  f.apply_stroke(half);
  EXPECT_NEAR(f.max_displacement(), before / 2, 1e-5);
  // Frozen nodes keep theirs; lassoMask with amount 0.5 thaws, without amount freezes.
  f.apply_stroke(stroke(LiquifyTool::FreezeAll, {}));
  f.apply_stroke(stroke(LiquifyTool::ReconstructAll, {}));
  EXPECT_NEAR(f.max_displacement(), before / 2, 1e-5);
  LiquifyStroke thaw = stroke(LiquifyTool::LassoMask, {{0, 0}, {64, 0}, {64, 64}, {0, 64}});
  thaw.amount = 0.5;
  EXPECT_EQ(f.apply_stroke(thaw), (Rect{0, 0, 64, 64}));
  EXPECT_EQ(f.frozen()[16 * f.cols() + 16], 0.0f);
  thaw.amount = 0.6;
  f.apply_stroke(thaw);
  EXPECT_EQ(f.frozen()[16 * f.cols() + 16], 1.0f);
  EXPECT_EQ(f.apply_stroke(stroke(LiquifyTool::LassoMask, {{0, 0}, {64, 64}})), Rect{});
  f.apply_stroke(stroke(LiquifyTool::InvertFreeze, {}));
  EXPECT_EQ(f.frozen()[16 * f.cols() + 16], 0.0f);
  f.apply_stroke(stroke(LiquifyTool::ReconstructAll, {}));
  EXPECT_TRUE(f.all_zero());
}

TEST(LiquifyField, DabsAlongStrokes) {
  // One point: a stationary tool lays one dab of factor 1, a motion tool nothing.
  LiquifyField still({0, 0, 100, 100}, 2), moved({0, 0, 100, 100}, 2);
  EXPECT_FALSE(still.apply_stroke(stroke(LiquifyTool::TwirlCw, {{50, 50}})).is_empty());
  EXPECT_FALSE(still.all_zero());
  EXPECT_TRUE(moved.apply_stroke(stroke(LiquifyTool::ForwardWarp, {{50, 50}})).is_empty());
  // Repeating the point adds a dab per repeat for a stationary tool.
  LiquifyField twice({0, 0, 100, 100}, 2);
  twice.apply_stroke(stroke(LiquifyTool::Pucker, {{50, 50}, {50, 50}}));
  LiquifyField once({0, 0, 100, 100}, 2);
  once.apply_stroke(stroke(LiquifyTool::Pucker, {{50, 50}}));
  EXPECT_GT(twice.max_displacement(), once.max_displacement());

  // A drag pushes content along it: the node ahead shows what was behind.
  LiquifyField push({0, 0, 100, 100}, 1);
  push.apply_stroke(stroke(LiquifyTool::ForwardWarp, {{40, 50}, {60, 50}}, 30));
  const Vec& at = push.displacement()[50 * push.cols() + 55];
  EXPECT_LT(at.dx, -1);
  EXPECT_NEAR(at.dy, 0, 1e-3);

  // A drag beyond the grid's reach changes nothing, yet the stroke state reaches the segment's end.
  LiquifyField far({0, 0, 50, 50}, 2);
  EXPECT_TRUE(
      far.stroke_segment(stroke(LiquifyTool::ForwardWarp, {}), 1000, 1000, 1, 1200, 1000, 1).is_empty());
  EXPECT_TRUE(far.all_zero());
  const LiquifyStroke drag = stroke(LiquifyTool::ForwardWarp, {}, 20);
  // Continuing from that end lays dabs as soon as the drag comes in reach.
  EXPECT_FALSE(far.stroke_segment(drag, 1200, 1000, 1, 25, 25, 1).is_empty());
  EXPECT_FALSE(far.all_zero());

  // A frozen field is changed by no dab tool but freeze and thaw.
  LiquifyField frozen({0, 0, 100, 100}, 2);
  frozen.apply_stroke(stroke(LiquifyTool::FreezeAll, {}));
  for (LiquifyTool t :
       {LiquifyTool::ForwardWarp, LiquifyTool::Bloat, LiquifyTool::TwirlCcw, LiquifyTool::PushLeft}) {
    frozen.apply_stroke(stroke(t, {{20, 20}, {60, 70}}));
  }
  EXPECT_TRUE(frozen.all_zero());
  frozen.apply_stroke(stroke(LiquifyTool::Thaw, {{50, 50}}, 40));
  EXPECT_LT(frozen.frozen()[25 * frozen.cols() + 25], 1.0f);
}

TEST(LiquifyRender, OnlyMovedTilesChangeAndPixelsMatchAnyThreadCount) {
  const Rect canvas{0, 0, 700, 600};
  const raster::Surface s = test::make_surface(test::kRgba8, canvas, true);
  const LiquifyField none(canvas, 2);
  const raster::Surface same = apply_liquify(s, none);
  EXPECT_TRUE(same == s);

  LiquifyField f(canvas, 2);
  f.apply_stroke(stroke(LiquifyTool::TwirlCw, {{100, 100}, {120, 110}}, 60));
  std::vector<std::uint8_t> base;
  for (std::size_t threads : {8u, 1u}) {
    base::WorkerLimit limit(threads);
    const raster::Surface out = apply_liquify(s, f);
    // Tiles far from the dab keep the input's tiles.
    EXPECT_EQ(out.tiles().at({2, 2}).get(), s.tiles().at({2, 2}).get());
    const auto bytes = out.to_interleaved(canvas);
    if (base.empty()) {
      base = bytes;
      EXPECT_NE(bytes, s.to_interleaved(canvas));
    } else {
      EXPECT_TRUE(bytes == base);
    }
  }
}

TEST(LiquifyRender, EdgesRepeatAndTransparencyCarriesNoColour) {
  // Half the area opaque red, half transparent green; a pull across the boundary and beyond the area.
  const Rect area{0, 0, 40, 20};
  raster::Surface s(test::kRgbaF32);
  const float red[4] = {1, 0, 0, 1}, clear_green[4] = {0, 1, 0, 0};
  s.fill_rect({0, 0, 20, 20}, red);
  s.fill_rect({20, 0, 40, 20}, clear_green);
  LiquifyField f(area, 1);
  LiquifyStroke pull = stroke(LiquifyTool::ForwardWarp, {{30, 10}, {5, 10}}, 30);
  pull.density = 100;
  f.apply_stroke(pull);
  const raster::Surface out = apply_liquify(s, f);
  std::vector<float> px(4);
  for (std::int32_t x = 0; x < 40; ++x) {
    out.read_pixel(x, 10, px);
    if (px[3] == 0) { EXPECT_EQ(px[0] + px[1] + px[2], 0.0f) << x; }
    for (float v : px) EXPECT_TRUE(v >= 0 && v <= 1) << x;
  }
  // A field whose area is part of the canvas never changes pixels outside it.
  const Rect canvas{0, 0, 80, 40};
  const raster::Surface wide = test::make_surface(test::kRgba8, canvas, true);
  LiquifyField inner({10, 10, 50, 30}, 1);
  inner.apply_stroke(stroke(LiquifyTool::Bloat, {{30, 20}}, 60));
  const raster::Surface done = apply_liquify(wide, inner);
  EXPECT_TRUE(done.to_interleaved({0, 0, 80, 10}) == wide.to_interleaved({0, 0, 80, 10}));
  EXPECT_TRUE(done.to_interleaved({50, 10, 80, 30}) == wide.to_interleaved({50, 10, 80, 30}));
  EXPECT_FALSE(done.to_interleaved({10, 10, 50, 30}) == wide.to_interleaved({10, 10, 50, 30}));
}

}  // namespace
}  // namespace ostrel::algo::liquify
