// paint.stroke and paint.pencil through the session: points, targets, labels, erasing, symmetry,
// live commits, auto-erase, the block eraser and the stroke budget.

#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/testing/processor_clock.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "result_readers.hpp"
#include "session_fixture.hpp"
#include "stroke.hpp"

namespace {

using namespace ostrel;
using base::json::Value;
using engine::Session;
using engine::test::error_of;
using engine::test::parse;
using engine::test::pixel;
namespace bc = cmds::brush_cmds;

// A 64 × 64 document with one transparent pixel layer, active.
void canvas(Session& s, std::uint32_t size = 64) {
  doc::Document d("Untitled", size, size, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(engine::test::pixel_layer("Layer 1"));
  s.add_document(std::move(d), std::nullopt);
}

// Needs an open document whose active layer holds pixels. The result refers to the document of the
// moment, so the tests fetch it again after each command.
const raster::Surface& layer_pixels(const Session& s) {
  const engine::DocState& state = *s.active_doc();
  return *state.document().layer(*state.active)->content.raster();
}

// Columns of row y that hold paint: the damage may reach past the painted pixels by the dab's margin.
int painted_columns(const Session& s, std::int32_t y) {
  const auto row = layer_pixels(s).read_region({0, y, 64, y + 1});
  int n = 0;
  // Four floats make a pixel, with alpha at 4x + 3. The layer starts transparent, so any alpha
  // above 0 is paint.
  for (std::size_t x = 0; x < 64; ++x) n += row[4 * x + 3] > 0.0f;
  return n;
}

std::string last_label(const Session& s) {
  return s.active_doc()->history.current_label();
}

TEST(StrokePoints, ReadingAndRefusals) {
  auto p = bc::parse_points(
      parse(R"({"points": [[10, 10], [20, 20, 0.5], {"x": 1, "y": 2, "wheel": 0.25}]})"), "id");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->size(), 3u);
  EXPECT_EQ((*p)[1].pressure, 0.5f);
  EXPECT_EQ((*p)[0].pressure, 1.0f);
  EXPECT_EQ((*p)[2].wheel, 0.25f);
  // Unusable entries are skipped one by one: text as a coordinate, a bare number and an object
  // without `x` all drop out, which leaves one point. In that one the text pressure becomes 1, the
  // entry at index 6 goes to the third field, and index 7 is the wheel.
  p = bc::parse_points(parse(R"({"points": [[10, "a"], [5, 5, "x", 3, 4, 5, 6, 0.5], 7, {"y": 1}]})"), "id");
  ASSERT_EQ(p->size(), 1u);
  EXPECT_EQ((*p)[0], (ostrel::paint::StrokePoint{5, 5, 6, 1.0f, 3, 4, 5, 0.5f}));
  // A list whose entries all drop out is treated like an empty one, and `points` that isn't an
  // array like a missing one. A coordinate out of range refuses the whole call instead of being
  // skipped.
  const std::pair<const char*, const char*> refusals[] = {
      {R"({"points": []})", "`points` is empty"},
      {R"({"points": ["a"]})", "`points` is empty"},
      {"{}", "missing `points`"},
      {R"({"points": {"x": 1}})", "missing `points`"},
      {R"({"points": [[2000000, 0]]})", "point coordinates must be finite and within ±1000000"},
      {R"({"points": [[0, -1000001]]})", "point coordinates must be finite and within ±1000000"},
  };
  for (const auto& [params, message] : refusals) {
    EXPECT_EQ(error_of(bc::parse_points(parse(params), "paint.stroke")),
              std::string("invalid parameters for `paint.stroke`: ") + message)
        << params;
  }
  // The limit itself is still allowed, in both directions.
  EXPECT_TRUE(bc::parse_points(parse(R"({"points": [[1000000, -1000000]]})"), "id"));
}

TEST(PaintStroke, PaintsOneHistoryStepWithItsDamage) {
  Session s;
  canvas(s);
  const std::uint64_t revision = s.active_doc()->revision;
  auto r = s.execute("paint.stroke",
                     parse(R"({"points": [[10, 32], [50, 32]], "size": 8, "color": "#ff0000", "seed": 1})"));
  ASSERT_TRUE(r) << error_of(r);
  const auto& damage = (*r)["damage"];
  ASSERT_EQ(damage.size(), 4u);
  // Size 8 reaches 4 pixels past the end points, from 10 − 4 = 6 to 50 + 4 = 54. Damage may extend
  // further, so these are bounds and not exact values.
  EXPECT_LE(damage[0].get<int>(), 6);
  EXPECT_GE(damage[0].get<int>() + damage[2].get<int>(), 54);
  EXPECT_EQ(pixel(layer_pixels(s), 30, 32), (std::vector<float>{1, 0, 0, 1}));
  EXPECT_EQ(pixel(layer_pixels(s), 30, 10)[3], 0.0f);
  EXPECT_EQ(last_label(s), "Brush Tool");
  EXPECT_GT(s.active_doc()->revision, revision);
  // The document stores damage as corners and the reply as position and size, but both begin with
  // the same left edge.
  EXPECT_EQ(s.active_doc()->damage.rect.x0, damage[0].get<int>());
  // The session's brush is not the stroke's.
  EXPECT_EQ(s.tools.brush, brush::BrushSettings{});
}

TEST(PaintStroke, ErasingLabelsAndTargets) {
  Session s;
  canvas(s);
  const float red[4] = {1, 0, 0, 1};
  {
    // The session holds its document as const, so the test fills a copy and swaps it in. This
    // bypasses the commands and leaves no history step of its own.
    doc::Document d = s.active_doc()->document();
    d.layers[0].content.raster()->fill_rect({0, 0, 64, 64}, red);
    s.active_doc()->doc = std::make_shared<const doc::Document>(std::move(d));
  }
  // "clear" erases under the brush's own label.
  ASSERT_TRUE(
      s.execute("paint.stroke", parse(R"({"points": [[5, 5], [20, 5]], "size": 6, "mode": "CLEAR"})")));
  EXPECT_EQ(pixel(layer_pixels(s), 12, 5)[3], 0.0f);
  EXPECT_EQ(last_label(s), "Brush Tool");
  ASSERT_TRUE(
      s.execute("paint.stroke", parse(R"({"points": [[5, 40], [20, 40]], "size": 6, "erase": true})")));
  EXPECT_EQ(pixel(layer_pixels(s), 12, 40)[3], 0.0f);
  EXPECT_EQ(last_label(s), "Eraser");

  // An erasing brush on a mask paints the background colour into it.
  ASSERT_TRUE(s.execute("layer.layerMask.revealAll", Value())) << "a mask to paint";
  // The new mask is 1 throughout, so a background of 0 makes the painted spot stand out from the
  // untouched one at (35, 40).
  s.tools.background = {0.0f, 0.0f, 0.0f, 1.0f};
  auto r = s.execute("paint.stroke", parse(R"({"points": [[30, 20], [40, 20]], "size": 6, "erase": true,
                                               "target": "mask"})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(last_label(s), "Eraser");
  const engine::DocState& state = *s.active_doc();
  const auto& mask = state.document().layer(*state.active)->mask->surface;
  EXPECT_EQ(pixel(mask, 35, 20)[0], 0.0f);
  EXPECT_EQ(pixel(mask, 35, 40)[0], 1.0f);

  // A target that doesn't exist at the moment is refused with its own message; the stroke doesn't
  // fall back to the layer's pixels.
  EXPECT_EQ(error_of(s.execute("paint.stroke", parse(R"({"points": [[1, 1]], "target": "quickMask"})"))),
            "not in Quick Mask mode");
  EXPECT_EQ(error_of(s.execute("paint.stroke", parse(R"({"points": [[1, 1]], "target": {"channel": 3}})"))),
            "no alpha channel 3 (document has 0)");
}

TEST(PaintStroke, SymmetryMergesPassesByMaximum) {
  // A soft, partly transparent stroke is needed here: with a hard, opaque one, overlapping passes
  // would look the same however they are merged.
  const char* stroke =
      R"({"points": [[20, 32], [44, 32]], "size": 10, "hardness": 0, "opacity": 0.6, "seed": 3})";
  Session plain;
  canvas(plain);
  ASSERT_TRUE(plain.execute("paint.stroke", parse(stroke)));
  // The mirror of a line across an axis through its middle is the line itself: never darker.
  Session mirrored;
  canvas(mirrored);
  ASSERT_TRUE(mirrored.execute("paint.setSymmetry", parse(R"({"mode": "vertical", "center": [32, 0]})")));
  ASSERT_TRUE(mirrored.execute("paint.stroke", parse(stroke)));
  // The axis at x = 32 lies between columns 31 and 32, so column x mirrors to 63 − x, for example
  // 16 to 47.
  for (int x = 16; x < 48; x += 3) {
    const auto a = pixel(layer_pixels(plain), x, 32);
    const auto b = pixel(layer_pixels(mirrored), 64 - 1 - x, 32);
    EXPECT_NEAR(pixel(layer_pixels(mirrored), x, 32)[3], std::max(a[3], b[3]), 1.0f / 255.0f) << x;
    // Taking the maximum keeps the overlap at the stroke's opacity. Laying one pass over the other
    // would give 1 − 0.4 × 0.4 = 0.84.
    EXPECT_LE(pixel(layer_pixels(mirrored), x, 32)[3], 0.6f + 1.0f / 255.0f);
  }
  // A vertical stroke on the axis itself is painted once, exactly as without symmetry.
  const char* on_axis = R"({"points": [[32, 10], [32, 50]], "size": 7, "seed": 5})";
  Session a;
  canvas(a);
  Session b;
  canvas(b);
  ASSERT_TRUE(b.execute("paint.setSymmetry", parse(R"({"mode": "vertical", "center": [32, 0]})")));
  auto ra = a.execute("paint.stroke", parse(on_axis));
  auto rb = b.execute("paint.stroke", parse(on_axis));
  // Both the reply and every pixel must agree exactly, so the mirrored pass may neither widen the
  // damage nor deepen the paint.
  EXPECT_EQ(*ra, *rb);
  EXPECT_EQ(layer_pixels(a).read_region({0, 0, 64, 64}), layer_pixels(b).read_region({0, 0, 64, 64}));
  // Dual symmetry paints all four quadrants.
  Session dual;
  canvas(dual);
  ASSERT_TRUE(dual.execute("paint.setSymmetry", parse(R"({"mode": "dual"})")));
  ASSERT_TRUE(dual.execute("paint.stroke", parse(R"({"points": [[10, 10], [12, 10]], "size": 4})")));
  // No centre was given, so the axes cross in the middle of the canvas: column 10 mirrors to 63 −
  // 10 = 53, and row 10 to row 53.
  EXPECT_GT(pixel(layer_pixels(dual), 53, 10)[3], 0.0f);
  EXPECT_GT(pixel(layer_pixels(dual), 11, 53)[3], 0.0f);
  EXPECT_EQ(pixel(layer_pixels(dual), 53, 53)[3], 0.0f);  // no reflection across both axes
}

TEST(PaintStroke, SamePixelsForOneAndEightThreads) {
  // Size jitter is on and no seed is given, so equal pixels also require that the jitter depends
  // on neither the run nor the number of threads.
  const char* stroke = R"({"points": [[3, 3, 0.2], [200, 90, 1], [120, 250, 0.6], [10, 240, 0.9]], "size": 40,
                           "hardness": 0.3, "spacing": 0.05, "color": "#3366cc",
                           "brush": {"shapeDynamics": {"enabled": true, "size": {"jitter": 0.5}}}})";
  std::vector<float> pixels[2];
  std::size_t threads[2] = {1, 8};
  for (int k = 0; k < 2; ++k) {
    // Lives until the end of the loop body, so the whole stroke is painted under this limit.
    base::WorkerLimit limit(threads[k]);
    Session s;
    canvas(s, 256);
    ASSERT_TRUE(s.execute("paint.setSymmetry", parse(R"({"mode": "diagonal", "rotation": 10})")));
    ASSERT_TRUE(s.execute("paint.stroke", parse(stroke)));
    pixels[k] = layer_pixels(s).read_region({0, 0, 256, 256});
  }
  EXPECT_EQ(pixels[0], pixels[1]);
  // Two blank canvases would be equal as well; this makes sure that something was painted.
  EXPECT_NE(std::ranges::count(pixels[0], 0.0f), static_cast<std::ptrdiff_t>(pixels[0].size()));
}

TEST(PaintStroke, LiveCommitsAreUsedOnlyWhenTheyMatch) {
  Session s;
  canvas(s);
  const Value params = parse(R"({"points": [[10, 10], [20, 20]], "size": 5, "color": "#00ff00", "seed": 9})");
  const engine::DocState& state = *s.active_doc();
  // The blue corner marks the live rendering. A green stroke of size 5 from (10, 10) can't reach
  // pixel (1, 1), so that pixel tells which of the two was committed.
  raster::Surface rendered = layer_pixels(s);
  const float blue[4] = {0, 0, 1, 1};
  rendered.fill_rect({0, 0, 4, 4}, blue);
  // Builds a commit that fits the current document and revision, so each case below differs from a
  // valid one only in what it changes on purpose.
  const auto live = [&](Value with) {
    return engine::LiveCommit{"paint.stroke",
                              9,
                              *bc::parse_points(with, "x"),
                              rendered,
                              engine::JsonBox(with),
                              state.document().id,
                              state.revision,
                              geom::Rect{0, 0, 4, 4}};
  };
  // Another key besides the points and the seed: rendered again.
  s.live_commit =
      live(parse(R"({"points": [[10, 10], [20, 20]], "size": 6, "color": "#00ff00", "seed": 9})"));
  auto r = s.execute("paint.stroke", params);
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_FALSE(r->contains("fromLive"));
  // A commit that doesn't match is discarded too, so it can't be picked up by a later stroke.
  EXPECT_FALSE(s.live_commit);
  EXPECT_EQ(pixel(layer_pixels(s), 1, 1)[3], 0.0f);

  // The same members, written in another order: committed from the live rendering.
  s.live_commit =
      live(parse(R"({"seed": 9, "color": "#00ff00", "size": 5, "points": [[10, 10], [20, 20]]})"));
  s.live_commit->revision = s.active_doc()->revision;
  r = s.execute("paint.stroke", params);
  ASSERT_TRUE(r) << error_of(r);
  // The damage is the rectangle stored with the commit, not one worked out from the points, which
  // lie outside it.
  EXPECT_EQ(*r, parse(R"({"damage": [0, 0, 4, 4], "fromLive": true})"));
  EXPECT_EQ(pixel(layer_pixels(s), 1, 1), (std::vector<float>{0, 0, 1, 1}));

  // A stale revision is not used.
  s.live_commit = live(params);
  // The parameters match completely here. Being one revision behind is enough, since the rendering
  // was made from pixels that may have changed since.
  s.live_commit->revision = s.active_doc()->revision - 1;
  r = s.execute("paint.stroke", params);
  EXPECT_FALSE(r->contains("fromLive"));
}

TEST(PaintStroke, AHugeStrokeIsRefusedAtOnce) {
  Session s;
  canvas(s);
  const auto started = ostrel::test_support::ProcessorClock::now();
  auto r = s.execute("paint.stroke",
                     parse(R"({"points": [[0, 0], [100000, 100000]], "size": 5000, "spacing": 0.01})"));
  // The bound is generous and only has to catch a stroke that is worked through before it is
  // refused.
  EXPECT_LT(ostrel::test_support::ProcessorClock::now() - started, std::chrono::seconds(20));
  // rfind from position 0 checks how the text begins. The inner reason may end in any way, and the
  // closing assurance is searched for separately.
  EXPECT_EQ(error_of(r).rfind("not enough memory for painting the stroke (not enough memory for ", 0), 0u)
      << error_of(r);
  EXPECT_NE(error_of(r).find("; the document was not changed"), std::string::npos);
  EXPECT_EQ(s.active_doc()->history.undo_entries().size(), 0u);
  // The same with symmetry: every pass counts.
  ASSERT_TRUE(s.execute("paint.setSymmetry", parse(R"({"mode": "dual"})")));
  EXPECT_FALSE(s.execute("paint.stroke", parse(R"({"points": [[0, 0], [100000, 100000]], "size": 5000,
                                                   "spacing": 0.01})")));
}

TEST(Pencil, HardEdgesBlockModeAndLabels) {
  Session s;
  canvas(s);
  // The session's brush is made soft on purpose: the pencil has to ignore this hardness, or the
  // edge pixels below would have alphas between 0 and 1.
  s.tools.brush.hardness = 0.2f;
  auto r = s.execute("paint.pencil", parse(R"({"points": [[10, 10], [30, 10]], "size": 5})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(last_label(s), "Pencil");
  // Aliased and hard: every touched pixel is fully painted.
  const auto row = layer_pixels(s).read_region({0, 10, 64, 11});
  for (std::size_t x = 0; x < 64; ++x) EXPECT_TRUE(row[4 * x + 3] == 0.0f || row[4 * x + 3] == 1.0f) << x;

  // The block: 16 document pixels at zoom 1, whatever the size says.
  Session b;
  canvas(b);
  // Size, opacity and mode are all given and all have to be ignored: the block is 16 wide and
  // fully opaque.
  r = b.execute("paint.pencil", parse(R"({"points": [[32, 32]], "block": true, "size": 2, "opacity": 0.1,
                                          "mode": "multiply"})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(painted_columns(b, 32), 16);
  EXPECT_GE((*r)["damage"][2], 16);
  EXPECT_GE((*r)["damage"][3], 16);
  EXPECT_EQ(pixel(layer_pixels(b), 32, 32)[3], 1.0f);
  // The values are pasted into the JSON as text, so the quoted 2 arrives as a string. A null zoom
  // is refused as well and doesn't stand for 1.
  for (const char* zoom : {"0", "-1", R"("2")", "null"}) {
    EXPECT_EQ(error_of(b.execute(
                  "paint.pencil",
                  parse(std::string(R"({"points": [[1, 1]], "block": true, "zoom": )") + zoom + "}"))),
              "invalid parameters for `paint.pencil`: `zoom` must be a positive number")
        << zoom;
  }
  // The side is 16 / zoom in whole pixels and at least 1: 16 / 3 = 5.33 gives 5, 16 / 32 = 0.5
  // gives 1, and 16 / 0.5 gives 32.
  const std::pair<const char*, int> sizes[] = {{"3", 5}, {"32", 1}, {"0.5", 32}};
  for (const auto& [zoom, side] : sizes) {
    Session z;
    canvas(z);
    r = z.execute("paint.pencil",
                  parse(std::string(R"({"points": [[32, 32]], "block": true, "zoom": )") + zoom + "}"));
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(painted_columns(z, 32), side) << zoom;
  }
  // Erasing labels: "clear" keeps the pencil's, `erase` is the Eraser.
  ASSERT_TRUE(b.execute("paint.pencil", parse(R"({"points": [[32, 32]], "block": true, "mode": "clear"})")));
  EXPECT_EQ(last_label(b), "Pencil");
  EXPECT_EQ(pixel(layer_pixels(b), 32, 32)[3], 0.0f);
  // Nothing has been painted at (5, 5), yet the stroke still becomes a history step with the
  // Eraser's label.
  ASSERT_TRUE(b.execute("paint.pencil", parse(R"({"points": [[5, 5]], "erase": true})")));
  EXPECT_EQ(last_label(b), "Eraser");
}

TEST(Pencil, AutoEraseStartingOnThePaintColour) {
  Session s;
  canvas(s);
  // Neither colour is transparent black, so a pixel shows which of the two was used or that
  // nothing was painted.
  s.tools.foreground = {1, 0, 0, 1};
  s.tools.background = {0, 0, 1, 1};
  ASSERT_TRUE(s.execute("paint.pencil", parse(R"({"points": [[10, 10], [40, 10]], "size": 4})")));
  // Starting on the foreground: the whole stroke paints the background.
  ASSERT_TRUE(
      s.execute("paint.pencil", parse(R"({"points": [[20, 10], [20, 40]], "size": 4, "autoErase": true})")));
  // Row 30 was blank before the stroke. It still turns blue, because the colour is chosen once, at
  // the first point on the red line, and not pixel by pixel.
  EXPECT_EQ(pixel(layer_pixels(s), 20, 30), (std::vector<float>{0, 0, 1, 1}));
  // Starting on a transparent pixel: the paint colour.
  ASSERT_TRUE(
      s.execute("paint.pencil", parse(R"({"points": [[50, 50], [50, 60]], "size": 4, "autoErase": true})")));
  EXPECT_EQ(pixel(layer_pixels(s), 50, 55), (std::vector<float>{1, 0, 0, 1}));
}

}  // namespace
