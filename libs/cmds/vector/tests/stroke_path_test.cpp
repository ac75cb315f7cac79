#include <gtest/gtest.h>

#include <cmath>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/vector/path_json.hpp"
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

TEST(StrokePoints, ClosedPolylinesComeBackAndTaperingRisesAndFalls) {
  const std::vector<geom::Point> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const std::vector<PathSample> plain = stroke_points(square, true, false);
  ASSERT_EQ(plain.size(), 5u);  // the closing side is painted too
  EXPECT_EQ(plain.back(), (PathSample{0, 0, 1}));
  for (const PathSample& p : plain) EXPECT_EQ(p.pressure, 1.0f);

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
  EXPECT_EQ(long_line.size(), 200001u);
  // Without length there is nothing to taper along: every point at full pressure.
  EXPECT_EQ(stroke_points({{3, 3}, {3, 3}}, false, true), (std::vector<PathSample>{{3, 3, 1}, {3, 3, 1}}));
  EXPECT_TRUE(stroke_points({}, true, true).empty());
}

Value square_path() {
  return Value{{"subpaths", Value::array({Value{{"knots", Value::array({Value::array({4, 4}), Value::array({20, 4}),
                                                                       Value::array({20, 20}),
                                                                       Value::array({4, 20})})}}})}};
}

// "Layer 1" (pixels, active), "Locked" (pixel lock) and "Shape"; the work path a square.
void open(Session& s, bool empty_path = false) {
  doc::Document d = test::document_with({"Layer 1", "Locked"});
  d.layers.back().locks.pixels = true;
  doc::vector::ShapeLayer shape;
  shape.path = *doc::vector::parse_path(square_path());
  d.layers.emplace_back("Shape", std::move(shape));
  d.work_path = empty_path ? doc::vector::Path{} : *doc::vector::parse_path(square_path());
  s.add_document(std::move(d), std::nullopt);
  ASSERT_TRUE(s.select_layer(id_of(document(s), "Layer 1")));
}

TEST(StrokePath, RefusalsComeInOrderAndChangeNothing) {
  Session s;
  open(s);
  const std::string locked = std::to_string(id_of(document(s), "Locked").value);
  const std::string shape = std::to_string(id_of(document(s), "Shape").value);
  const std::string bad = "invalid parameters for `path.stroke`: ";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"name":"nowhere"})", "no path named \"nowhere\""},
      {R"({"simulatePressure":"yes","tool":"nope"})", bad + "`simulatePressure` must be true or false"},
      {R"({"simulatePressure":1})", bad + "`simulatePressure` must be true or false"},
      {R"({"tool":"airbrush"})",
       bad + "unknown tool `airbrush` (brush|pencil|eraser|backgroundEraser|cloneStamp|patternStamp|healingBrush|"
             "spotHealingBrush|historyBrush|blur|sharpen|smudge|dodge|burn|sponge|colorReplacement|mixerBrush)"},
      {R"({"size":6000,"layer":999999})", bad + "brush size must be finite and at most 5000 px"},
      {R"({"tool":5,"size":6000})", bad + "brush size must be finite and at most 5000 px"},
      {R"({"layer":999999})", "no such layer 999999"},
      {R"({"tool":"pencil","layer":)" + locked + "}",
       "Could not complete your request because the layer \"Locked\" is locked"},
      {R"({"tool":"eraser","simulatePressure":null,"layer":)" + shape + "}", "Stroke Path needs a pixel layer"},
      // The tools' own commands are not in this build; the first stroke's refusal is the answer.
      {R"({"tool":"blur"})", "command `paint.blur` is not available right now: not available in this build"},
      {R"({"size":"huge"})", "not available in this build"},
  };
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
