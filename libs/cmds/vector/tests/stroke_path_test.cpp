/*
 * Checks the path.stroke command and stroke_points, the sampler behind it. The command flattens
 * the path, turns each subpath into pressure samples and paints them either with the stroke
 * renderer (brush, pencil, eraser) or by running the chosen tool's own command. The tests reach
 * the expected pixels by a second road, calling the renderer directly or running the tool's
 * command by hand in another session, and demand equal pixels. They also check that a whole path
 * leaves one history step, which a single undo takes back, and that a refusal or a late failure
 * changes nothing.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/vector/path_json.hpp"
#include "ostrel/paint/render.hpp"
#include "ostrel/vector/flatten.hpp"
#include "session_fixture.hpp"
#include "stroke_path_cmds.hpp"
#include "vector_test_docs.hpp"

namespace ostrel::engine {
namespace {

using namespace test;

using base::json::Value;
using cmds::vector_cmds::PathSample;
using cmds::vector_cmds::stroke_points;
using test::id_of;

const doc::Document& document(const Session& s) {
  return s.active_doc()->document();
}

// The second argument closes the line by repeating its first point at the end; the third tapers
// the pressure along the length. Without tapering the input points are handed on as they are, with
// no samples between them.
TEST(StrokePoints, ClosedPolylinesComeBackAndTaperingRisesAndFalls) {
  const std::vector<geom::Point> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const std::vector<PathSample> plain = stroke_points(square, true, false);
  ASSERT_EQ(plain.size(), 5u);  // the closing side is painted too
  EXPECT_EQ(plain.back(), (PathSample{0, 0, 1}));
  for (const PathSample& p : plain) EXPECT_EQ(p.pressure, 1.0f);

  // The outline is 4 * 10 = 40 px long, so there are 40 steps of 1 px and 41 samples. Pressure
  // goes from 0 at the start to 1 at sample 20, which is 20 px along at the corner (10, 10), and
  // back to 0.
  const std::vector<PathSample> tapered = stroke_points(square, true, true);
  ASSERT_EQ(tapered.size(), 41u);  // 1 px steps over 40 px, then the end point
  EXPECT_EQ(tapered.front().pressure, 0.0f);
  EXPECT_EQ(tapered.back(), (PathSample{0, 0, 0}));
  EXPECT_EQ(tapered[20], (PathSample{10, 10, 1}));  // half the length
  for (std::size_t i = 1; i < tapered.size(); ++i) {
    EXPECT_LE(std::hypot(tapered[i].x - tapered[i - 1].x, tapered[i].y - tapered[i - 1].y), 1.0 + 1e-9);
  }

  // Steps grow past 200000 px so that no segment gets more samples than that.
  const std::vector<PathSample> long_line = stroke_points({{0, 0}, {1e6, 0}}, false, true);
  // 1000000 px over 200000 steps makes each step 5 px; the end point brings the count to 200001.
  EXPECT_EQ(long_line.size(), 200001u);
  // Without length there is nothing to taper along: every point at full pressure.
  EXPECT_EQ(stroke_points({{3, 3}, {3, 3}}, false, true), (std::vector<PathSample>{{3, 3, 1}, {3, 3, 1}}));
  EXPECT_TRUE(stroke_points({}, true, true).empty());
}

Value square_path() {
  return Value{
      {"subpaths",
       Value::array({Value{{"knots", Value::array({Value::array({4, 4}), Value::array({20, 4}),
                                                   Value::array({20, 20}), Value::array({4, 20})})}}})}};
}

// "Layer 1" (pixels, active), "Locked" (pixel lock) and "Shape"; the work path a square.
void open(Session& s, bool empty_path = false) {
  doc::Document d = test::document_with({"Layer 1", "Locked"});
  // The lock has to be set before the next layer is added, while back() is still the layer named
  // Locked.
  d.layers.back().locks.pixels = true;
  doc::vector::ShapeLayer shape;
  shape.path = *doc::vector::parse_path(square_path());
  d.layers.emplace_back("Shape", std::move(shape));
  d.layers.push_back(rect_shape_layer(d, "Cached"));
  d.work_path = empty_path ? doc::vector::Path{} : *doc::vector::parse_path(square_path());
  s.add_document(std::move(d), std::nullopt);
  ASSERT_TRUE(s.select_layer(id_of(document(s), "Layer 1")));
}

TEST(StrokePath, RefusalsComeInOrderAndChangeNothing) {
  Session s;
  open(s);
  const std::string locked = std::to_string(id_of(document(s), "Locked").value);
  const std::string shape = std::to_string(id_of(document(s), "Shape").value);
  const std::string cached = std::to_string(id_of(document(s), "Cached").value);
  const std::string bad = "invalid parameters for `path.stroke`: ";
  // Rows with two faults pin the order of the checks: simulatePressure is refused before an
  // unknown tool, a tool of the wrong type before the size, and the size before a missing layer. A
  // null simulatePressure counts as not given, since the eraser row gets as far as the layer
  // check. The dodge row passes the command's own checks and fails in paint.dodge, whose text
  // comes back unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"name":"nowhere"})", "no path named \"nowhere\""},
      {R"({"simulatePressure":"yes","tool":"nope"})", bad + "`simulatePressure` must be a boolean, not \"yes\""},
      {R"({"simulatePressure":1})", bad + "`simulatePressure` must be a boolean, not 1"},
      {R"({"tool":"airbrush"})",
       bad + "unknown tool `airbrush` "
             "(brush|pencil|eraser|backgroundEraser|cloneStamp|patternStamp|healingBrush|"
             "spotHealingBrush|historyBrush|blur|sharpen|smudge|dodge|burn|sponge|colorReplacement|"
             "mixerBrush)"},
      {R"({"size":6000,"layer":999999})", bad + "brush size must be finite and at most 5000 px"},
      {R"({"tool":5,"size":6000})", bad + "`tool` must be a string, not 5"},
      {R"({"size":6000})", bad + "brush size must be finite and at most 5000 px"},
      {R"({"layer":999999})", "no such layer 999999"},
      {R"({"tool":"pencil","layer":)" + locked + "}",
       "Could not complete your request because the layer \"Locked\" is locked"},
      {R"({"tool":"eraser","simulatePressure":null,"layer":)" + shape + "}",
       "Stroke Path needs a pixel layer"},
      // A shape layer holds a rendered cache, yet it is no pixel layer to paint on.
      {R"({"layer":)" + cached + "}", "Stroke Path needs a pixel layer"},
      // The tool's own command refuses the first stroke; its refusal is the answer.
      {R"({"tool":"dodge","range":"Midtones"})",
       "invalid parameters for `paint.dodge`: unknown range `Midtones` (shadows|midtones|highlights)"},
  };
  // Both are taken once, before the loop, so a step or a change left behind by one of the refusals
  // shows at the end.
  const std::size_t steps = s.active_doc()->history.entries().size();
  const auto before = s.active_doc()->doc;
  for (const auto& [params, want] : cases) {
    // A missing layer's refusal goes on to list the document's layers.
    const std::string err = error_of(s, "path.stroke", Value::parse(params));
    EXPECT_TRUE(err == want || err.starts_with(want + "; the document's layers")) << params << ": " << err;
  }
  EXPECT_EQ(s.active_doc()->history.entries().size(), steps);
  EXPECT_EQ(s.active_doc()->doc, before);
}

// What the brush road must paint: every subpath flattened as the command flattens it, each one a
// stroke of the given brush on the layer's pixels as they were after the previous one.
struct Expected {
  raster::Surface pixels;
  geom::Rect damage;
};

// pixels is taken by value and painted on in place, so each stroke works on what the one before it
// left and the caller's surface stays as it was. The samples are untapered, as the cases below do
// not ask for simulated pressure.
Expected direct(raster::Surface pixels, const doc::vector::Path& path, const brush::BrushSettings& brush,
                const raster::Surface* selection, bool lock) {
  geom::Rect damage;
  // Must be the command's own flattening tolerance; with another one the points may differ, and
  // the exact pixel comparison would fail.
  for (const auto& line : vector::flatten::flatten_path(path, 0.1)) {
    std::vector<paint::StrokePoint> points;
    for (const PathSample& p : stroke_points(line.points, line.closed, false)) {
      paint::StrokePoint q;
      q.x = p.x;
      q.y = p.y;
      q.pressure = p.pressure;
      points.push_back(q);
    }
    if (points.empty()) continue;
    auto r = paint::render_stroke(pixels, brush, points, selection, lock, 1.0f);
    EXPECT_TRUE(r);
    // The first non-empty rectangle replaces the default one, so the empty start does not count
    // towards the union.
    if (r && !r->is_empty()) damage = damage.is_empty() ? *r : damage.union_with(*r);
  }
  return {std::move(pixels), damage};
}

TEST(StrokePath, TheBrushPaintsWhatTheStrokeRendererPaintsAlongThePath) {
  // A closed square and an open diagonal: two strokes, the square's fourth side included.
  const Value two = Value::parse(R"({"subpaths":[
      {"knots":[[4,4],[20,4],[20,20],[4,20]]},
      {"closed":false,"knots":[[30,40],{"anchor":[50,50],"in":[40,60],"out":[60,40],"smooth":false}]}]})");
  // A one-channel mask that selects x below 16. The square spans 4 to 20 and so lies across its
  // edge, while the diagonal, from x = 30 on, lies outside it.
  raster::Surface left_half(color::PixelFormat{color::ColorMode::Grayscale, color::SampleType::U8, false});
  left_half.write_region({0, 0, 16, 64}, std::vector<float>(16 * 64, 1.0f));

  // The brush function changes a copy of the session's brush into the one the command is expected
  // to build from params. The lambdas capture nothing, as a plain function pointer requires.
  struct Case {
    const char* name;
    Value params;
    bool select = false;
    bool lock = false;  // the layer's transparency lock
    // The brush the renderer must have been given, from the session's.
    void (*brush)(brush::BrushSettings&, const Session&);
  };
  // Opacity is given in percent, so 50 is 0.5 in the brush, while hardness is a fraction in both.
  // A tool given no colour uses the foreground. Under the transparency lock the eraser may not
  // lower alpha, so it paints the background colour and erase stays off.
  const Case cases[] = {
      {"brush, given colour and size",
       Value{{"color", "#ff0000"}, {"size", 6}, {"hardness", 0.5}, {"opacity", 50}}, false, false,
       [](brush::BrushSettings& b, const Session&) {
         b.color = {1, 0, 0, 1};
         b.size = 6;
         b.hardness = 0.5f;
         b.opacity = 0.5f;
       }},
      {"pencil in the foreground colour, limited by the selection", Value{{"tool", "pencil"}}, true, false,
       [](brush::BrushSettings& b, const Session& s) {
         b.color = s.tools.foreground;
         b.hardness = 1;
       }},
      {"brush under the transparency lock keeps alpha", Value{{"color", "#00ff00"}}, false, true,
       [](brush::BrushSettings& b, const Session&) {
         b.color = {0, 1, 0, 1};
       }},
      {"eraser", Value{{"tool", "eraser"}}, false, false,
       [](brush::BrushSettings& b, const Session& s) {
         b.color = s.tools.foreground;
         b.erase = true;
       }},
      {"eraser under the transparency lock paints the background colour", Value{{"tool", "eraser"}}, true,
       true, [](brush::BrushSettings& b, const Session& s) { b.color = s.tools.background; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    doc::Document d = test::document_with({"Layer 1"});
    doc::Layer& layer = d.layers.back();
    // Half-transparent grey content, so that alpha and erasing both show.
    layer.content.raster()->write_region({0, 0, 64, 64}, std::vector<float>(64 * 64 * 4, 0.5f));
    layer.locks.transparency = c.lock;
    if (c.select) d.selection = left_half;
    // A copy taken before d is moved into the session: it is both the canvas for the expected
    // strokes and the reference for undo.
    const raster::Surface before = *layer.content.raster();
    Session s;
    s.add_document(std::move(d), std::nullopt);
    s.tools.brush.size = 9;
    s.tools.brush.smoothing.amount = 0.5f;  // Stroke Path paints the path as it is, unsmoothed
    s.tools.foreground = {0.2f, 0.3f, 0.9f, 1};
    s.tools.background = {0.9f, 0.8f, 0.1f, 1};
    ASSERT_TRUE(s.execute("path.set", Value{{"name", "Two"}, {"path", two}}));

    // Copied after the session's brush and colours are set, because the case's function starts
    // from them. Smoothing is cleared to match the unsmoothed stroke.
    brush::BrushSettings want_brush = s.tools.brush;
    want_brush.smoothing.amount = 0;
    c.brush(want_brush, s);
    const Expected want =
        direct(before, *doc::vector::parse_path(two), want_brush, c.select ? &left_half : nullptr, c.lock);

    Value params = c.params;
    params["name"] = "Two";
    // Counted after path.set, so that storing the path is not taken for part of the stroke.
    const std::size_t was = steps(s);
    const Value r = run(s, "path.stroke", params);
    const raster::Surface& got = *document(s).layer(id_of(document(s), "Layer 1"))->content.raster();
    // The comparison is exact. The one after it makes sure that the stroke painted something, as
    // two untouched surfaces would be equal as well.
    EXPECT_EQ(got, want.pixels);
    EXPECT_NE(got, before);
    EXPECT_EQ(r["damage"],
              Value::array({want.damage.x0, want.damage.y0, want.damage.width(), want.damage.height()}));
    EXPECT_EQ(steps(s), was + 1);
    EXPECT_EQ(last_step(s), "Stroke Path");
    if (c.select) {
      // The square's right side at x = 20 falls in this region, and nothing of it may show.
      const geom::Rect outside{16, 0, 64, 64};
      EXPECT_EQ(got.read_region(outside), before.read_region(outside));
    }
    if (c.lock) {
      const auto px = got.read_region({0, 0, 64, 64});
      const auto was_px = before.read_region({0, 0, 64, 64});
      for (std::size_t i = 3; i < px.size(); i += 4) ASSERT_EQ(px[i], was_px[i]) << i;
    }
    ASSERT_TRUE(s.undo());
    EXPECT_EQ(*document(s).layer(id_of(document(s), "Layer 1"))->content.raster(), before);
  }
}

TEST(StrokePath, AStrokeBeyondTheRenderersBudgetIsAMemoryErrorAndChangesNothing) {
  Session s;
  open(s);
  // A 5000-pixel brush at 1 % spacing along 140000 pixels: far more dabs than a stroke may rasterise.
  s.tools.brush.size = 5000;
  // Dabs are 5000 * 0.01 = 50 px apart, which makes some 2800 of them along the line, each up to
  // 5000 by 5000 px. The size by itself is allowed, as 5000 px is the upper limit.
  s.tools.brush.spacing = 0.01f;
  const Value line = Value::parse(R"({"subpaths":[{"closed":false,"knots":[[4,4],[100000,100000]]}]})");
  ASSERT_TRUE(s.execute("path.set", Value{{"name", "Long"}, {"path", line}}));
  const std::size_t was = steps(s);
  const auto before = s.active_doc()->doc;
  const std::string err = error_of(s, "path.stroke", Value{{"name", "Long"}});
  EXPECT_TRUE(err.starts_with("not enough memory for stroking the path (")) << err;
  EXPECT_TRUE(err.ends_with("); the document was not changed")) << err;
  EXPECT_EQ(steps(s), was);
  EXPECT_EQ(s.active_doc()->doc, before);

  // The brush check of the painting commands comes first.
  s.tools.brush.size = 10;
  // A fraction, where 10 stands for 1000 %, so 11 is just over the limit.
  s.tools.brush.scattering.scatter.jitter = 11;
  EXPECT_EQ(
      error_of(s, "path.stroke", Value::object()),
      "invalid parameters for `path.stroke`: scatter amount 11 is out of range: it must be between 0 and 10 "
      "(1000 %)");
  // Put back in range so that the dual brush value is the fault that gets reported.
  s.tools.brush.scattering.scatter.jitter = 0;
  s.tools.brush.dualBrush.scatter = -1;
  EXPECT_EQ(error_of(s, "path.stroke", Value::object()),
            "invalid parameters for `path.stroke`: dual brush scatter amount -1 is out of range: it must be "
            "between "
            "0 and 10 (1000 %)");
  EXPECT_EQ(s.active_doc()->doc, before);
}

// Here brush stands for the tools painted by the renderer and blur for those run through their own
// command. Neither gets a stroke to paint, yet both succeed, report an empty damage rectangle and
// leave a step.
TEST(StrokePath, AnEmptyPathPaintsNothingOnEitherRoad) {
  Session s;
  open(s, true);
  const std::size_t steps = s.active_doc()->history.entries().size();
  for (const char* tool : {"brush", "blur"}) {
    auto r = s.execute("path.stroke", Value{{"tool", tool}});
    ASSERT_TRUE(r) << tool << ": " << r.error().message();
    EXPECT_EQ((*r)["damage"], Value::parse("[0,0,0,0]")) << tool;
    EXPECT_EQ(s.active_doc()->history.entries().back(), "Stroke Path") << tool;
  }
  EXPECT_EQ(s.active_doc()->history.entries().size(), steps + 2);
  // The tool road's step is its own: the next command does not merge into it.
  EXPECT_FALSE(s.active_doc()->last_coalesce);
  ASSERT_TRUE(s.undo());
  ASSERT_TRUE(s.undo());
  EXPECT_EQ(s.active_doc()->history.entries().size(), steps);
}

}  // namespace
}  // namespace ostrel::engine

namespace ostrel::engine {
namespace {

// The painting tools whose commands are built: each subpath runs the tool's own command along the
// flattened points, and the strokes leave one "Stroke Path" step that undoes them all.
TEST(StrokePath, PaintingToolsRunTheirCommandsAlongEachSubpath) {
  const Value two_lines =
      Value::parse(R"({"subpaths":[{"knots":[[4,10],[60,12]]},{"knots":[[4,40],[30,30],[60,44]]}]})");
  const doc::vector::Path path = *doc::vector::parse_path(two_lines);
  // Both sessions are set up by the same function, so a difference in the pixels comes from how
  // the strokes were run. The layer is painted for x below 32 and the lines run from 4 to 60, so
  // the strokes cross from painted to empty pixels.
  const auto open_painted = [&](Session& s) {
    doc::Document d = test::document_with({});
    d.layers.push_back(test::painted_layer("Layer 1", {0, 0, 32, 64}));
    d.work_path = path;
    s.add_document(std::move(d), std::nullopt);
    ASSERT_TRUE(s.select_layer(test::id_of(document(s), "Layer 1")));
    ASSERT_TRUE(s.execute("tools.setColors", Value{{"foreground", "#00ff00"}}));
  };
  const auto pixels = [](const Session& s) {
    return document(s).layer(test::id_of(document(s), "Layer 1"))->surface()->read_region({0, 0, 64, 64});
  };
  struct Tool {
    const char* tool;
    const char* command;
  };
  for (const Tool& t :
       {Tool{"mixerBrush", "paint.mixerBrush"}, Tool{"colorReplacement", "paint.colorReplacement"},
        Tool{"backgroundEraser", "paint.backgroundEraser"}}) {
    Session by_path;
    open_painted(by_path);
    const auto before = pixels(by_path);
    const std::size_t steps = by_path.active_doc()->history.entries().size();
    const Value r = run(by_path, "path.stroke", Value{{"tool", t.tool}, {"size", 9}});
    EXPECT_EQ(by_path.active_doc()->history.entries().size(), steps + 1) << t.tool;
    EXPECT_EQ(last_step(by_path), "Stroke Path") << t.tool;

    Session by_hand;
    open_painted(by_hand);
    // One command for each subpath, in path order and with the points path.stroke works out. The
    // order matters, as a later stroke reads the pixels an earlier one left.
    for (const auto& line : vector::flatten::flatten_path(path, 0.1)) {
      Value points = Value::array();
      for (const PathSample& p : stroke_points(line.points, line.closed, false)) {
        points.push_back(Value::array({p.x, p.y, p.pressure}));
      }
      run(by_hand, t.command, Value{{"size", 9}, {"points", std::move(points)}});
    }
    const auto painted = pixels(by_path);
    EXPECT_NE(painted, before) << t.tool;
    EXPECT_EQ(painted, pixels(by_hand)) << t.tool;
    EXPECT_EQ(r["damage"].size(), 4u) << t.tool;

    ASSERT_TRUE(by_path.undo()) << t.tool;
    EXPECT_EQ(pixels(by_path), before) << t.tool;
  }
}

}  // namespace
}  // namespace ostrel::engine

namespace ostrel::engine {
namespace {

// The retouch tools along a path: each subpath runs the tool's command on the same points a user
// would give it by hand, and the strokes together leave one "Stroke Path" step.
TEST(StrokePath, RetouchToolsEqualTheirCommandsRunByHand) {
  const Value two_lines =
      Value::parse(R"({"subpaths":[{"knots":[[4,10],[60,12]]},{"knots":[[4,40],[30,30],[60,44]]}]})");
  const doc::vector::Path path = *doc::vector::parse_path(two_lines);
  const auto open_painted = [&](Session& s) {
    doc::Document d = test::document_with({});
    doc::Layer layer = test::painted_layer("Layer 1", {0, 0, 32, 64});
    // A second colour for x from 32 on gives the tools an edge to blur, sharpen or smudge and a
    // different source for cloning, so that their strokes change the pixels.
    const float dim[4] = {0.3f, 0.5f, 0.7f, 1};
    layer.content.raster()->fill_rect({32, 0, 64, 64}, dim);
    d.layers.push_back(std::move(layer));
    d.work_path = path;
    s.add_document(std::move(d), std::nullopt);
    ASSERT_TRUE(s.select_layer(test::id_of(document(s), "Layer 1")));
    raster::Surface texels(test::RGBA8);
    // Each of the nine texels gets its own colour, red 0, 0.5 or 1 by column and green likewise by
    // row, so a pattern laid at the wrong offset shows.
    for (std::int32_t y = 0; y < 3; ++y)
      for (std::int32_t x = 0; x < 3; ++x)
        texels.write_pixel(x, y, std::vector<float>{x / 2.0f, y / 2.0f, 0, 1});
    // The pattern goes into the session's list, not the document's; the last check of the test
    // looks at the document's list.
    s.patterns() = {doc::Pattern("Checks", std::move(texels), 3, 3)};
  };
  const auto pixels = [](const Session& s) {
    return document(s).layer(test::id_of(document(s), "Layer 1"))->surface()->read_region({0, 0, 64, 64});
  };
  struct Tool {
    const char* tool;
    const char* command;
    Value extra;
  };
  // The extra keys go unchanged to both roads. patternStamp runs twice, once unaligned and once
  // impressionist; cloneStamp and healingBrush get an offset, so both sessions read from the same
  // place.
  const Tool tools[] = {
      {"dodge", "paint.dodge", Value{{"exposure", 100}, {"range", "highlights"}}},
      {"burn", "paint.burn", Value{{"protectTones", false}}},
      {"sponge", "paint.sponge", Value{{"mode", "saturate"}}},
      {"blur", "paint.blur", Value{{"strength", 100}}},
      {"sharpen", "paint.sharpen", Value{{"protectDetail", false}}},
      {"smudge", "paint.smudge", Value{{"strength", 80}}},
      {"patternStamp", "paint.patternStamp", Value{{"aligned", false}}},
      {"patternStamp", "paint.patternStamp", Value{{"impressionist", true}}},
      {"cloneStamp", "paint.cloneStamp", Value{{"offset", Value::array({30, 0})}}},
      {"healingBrush", "paint.healingBrush", Value{{"offset", Value::array({30, 0})}}},
  };
  for (const Tool& t : tools) {
    Value params = t.extra;
    params["size"] = 9;
    Session by_path;
    open_painted(by_path);
    const auto before = pixels(by_path);
    const std::size_t steps = by_path.active_doc()->history.entries().size();
    Value with_tool = params;
    // The tool key goes into the copy for path.stroke alone; params, which the by-hand commands
    // reuse, stays without it.
    with_tool["tool"] = t.tool;
    const Value r = run(by_path, "path.stroke", with_tool);
    EXPECT_EQ(by_path.active_doc()->history.entries().size(), steps + 1) << t.tool;
    EXPECT_EQ(last_step(by_path), "Stroke Path") << t.tool;

    Session by_hand;
    open_painted(by_hand);
    for (const auto& line : vector::flatten::flatten_path(path, 0.1)) {
      Value points = Value::array();
      for (const PathSample& p : stroke_points(line.points, line.closed, false)) {
        points.push_back(Value::array({p.x, p.y, p.pressure}));
      }
      Value one = params;
      one["points"] = std::move(points);
      run(by_hand, t.command, std::move(one));
    }
    const auto painted = pixels(by_path);
    EXPECT_NE(painted, before) << t.tool;
    EXPECT_EQ(painted, pixels(by_hand)) << t.tool;
    EXPECT_EQ(r["damage"].size(), 4u) << t.tool;

    ASSERT_TRUE(by_path.undo()) << t.tool;
    EXPECT_EQ(pixels(by_path), before) << t.tool;
    // Undo must also take back a pattern the stroke may have added to the document, so its list is
    // empty again.
    EXPECT_EQ(document(by_path).patterns.size(), 0u) << t.tool;
  }
}

}  // namespace
}  // namespace ostrel::engine

namespace ostrel::engine {
namespace {

Value two_lines_path() {
  return Value::parse(R"({"subpaths":[{"knots":[[4,10],[60,12]]},{"knots":[[4,40],[30,30],[60,44]]}]})");
}

// Makes a history with two looks: the painted layer as the document was opened, then the layer
// filled with blue by edit.fill. The fill has to be a command, because writing the pixels directly
// would leave no older state to paint back.
void open_blue_over_red(Session& s, const Value& path) {
  doc::Document d = test::document_with({});
  d.layers.push_back(test::painted_layer("Layer 1", {0, 0, 64, 64}));
  d.work_path = *doc::vector::parse_path(path);
  s.add_document(std::move(d), std::nullopt);
  ASSERT_TRUE(s.select_layer(test::id_of(document(s), "Layer 1")));
  run(s, "edit.fill", Value{{"color", "#0000ff"}});
}

std::vector<float> layer_pixels(const Session& s) {
  return document(s).layer(test::id_of(document(s), "Layer 1"))->surface()->read_region({0, 0, 64, 64});
}

// The History Brush paints the oldest state back along each subpath, as it does run by hand.
TEST(StrokePath, TheHistoryBrushPaintsTheOldStateBackAlongThePath) {
  const Value path = two_lines_path();
  Session by_path;
  open_blue_over_red(by_path, path);
  const auto before = layer_pixels(by_path);
  const std::size_t steps = by_path.active_doc()->history.entries().size();
  run(by_path, "path.stroke", Value{{"tool", "historyBrush"}, {"size", 9}, {"state", 0}});
  EXPECT_EQ(by_path.active_doc()->history.entries().size(), steps + 1);
  EXPECT_EQ(last_step(by_path), "Stroke Path");

  Session by_hand;
  open_blue_over_red(by_hand, path);
  for (const auto& line : vector::flatten::flatten_path(*doc::vector::parse_path(path), 0.1)) {
    Value points = Value::array();
    for (const PathSample& p : stroke_points(line.points, line.closed, false)) {
      points.push_back(Value::array({p.x, p.y, p.pressure}));
    }
    // State 0 counts from the oldest entry, so the steps these strokes add do not shift it, and
    // both sessions paint from the look before the blue fill.
    run(by_hand, "paint.historyBrush", Value{{"size", 9}, {"state", 0}, {"points", std::move(points)}});
  }
  EXPECT_NE(layer_pixels(by_path), before);
  EXPECT_EQ(layer_pixels(by_path), layer_pixels(by_hand));
  ASSERT_TRUE(by_path.undo());
  EXPECT_EQ(layer_pixels(by_path), before);
}

// A later stroke that fails takes the earlier strokes with it: pixels, history and journal are as
// they were before the command.
TEST(StrokePath, AFailingSecondStrokeUndoesTheFirst) {
  // The first subpath is short and cheap, while the second runs out to (100000, 100000) and needs
  // more than the stroke budget. The failure thus comes after pixels have already been changed.
  const Value path =
      Value::parse(R"({"subpaths":[{"knots":[[4,10],[60,12]]},{"knots":[[0,0],[100000,100000]]}]})");
  // Both tools run through their own commands, one command for each subpath, so the first has been
  // completed when the second fails.
  for (const char* tool : {"mixerBrush", "dodge"}) {
    Session s;
    open_blue_over_red(s, path);
    const auto before = layer_pixels(s);
    const std::vector<std::string> history = s.active_doc()->history.entries();
    const std::size_t journal = s.journal.size();
    const Value params{{"tool", tool}, {"size", 300}, {"spacing", 1}};
    // The first subpath alone paints.
    Session first;
    // Shows that the first stroke does change pixels with these parameters; without it, the
    // unchanged pixels below could mean that it never painted.
    open_blue_over_red(first, Value::parse(R"({"subpaths":[{"knots":[[4,10],[60,12]]}]})"));
    run(first, "path.stroke", params);
    EXPECT_NE(layer_pixels(first), before) << tool;
    const std::string err = error_of(s, "path.stroke", params);
    EXPECT_TRUE(err.starts_with("not enough memory")) << tool << ": " << err;
    EXPECT_EQ(layer_pixels(s), before) << tool;
    EXPECT_EQ(s.active_doc()->history.entries(), history) << tool;
    EXPECT_EQ(s.journal.size(), journal) << tool;
  }
}

}  // namespace
}  // namespace ostrel::engine
