/*
 * Exercises the recording of measurements, the ruler calculations, the ruler tool and
 * straightening. Most tests send JSON commands to a session holding the 100 × 80 fixture document,
 * set selections or marks directly where no command is needed, and then compare values and history
 * steps. The ruler calculations are tested as a plain function without any session. Within a test
 * the order counts, since row ids, label numbers and the ruler carry over from one call to the
 * next.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "analysis_cmds.hpp"
#include "analysis_test_support.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using doc::analysis::Ruler;
using test::parse;

class Record : public test::AnalysisSession {
 protected:
  // Keeps the rows of the result and drops the rest.
  Value record(std::string_view params = "{}") { return ok("image.analysis.recordMeasurements", params)["rows"]; }
};

TEST_F(Record, WithoutAnythingTheWholeCanvasIsOneFeature) {
  // The date text is passed in and comes back unchanged, so the test does not depend on the clock.
  const Value rows = record(R"({"dateTime":"any text"})");
  ASSERT_EQ(rows.size(), 1u);
  const Value& v = rows[0]["values"];
  EXPECT_EQ(v["label"], "Measurement 1");
  EXPECT_EQ(v["dateTime"], "any text");
  EXPECT_EQ(v["source"], "Selection");
  EXPECT_EQ(v["count"], 1);
  EXPECT_EQ(v["width"], 100.0);
  EXPECT_EQ(v["height"], 80.0);
  EXPECT_EQ(v["grayMean"], 255.0);
  // All 100 × 80 = 8000 pixels are white and fall into the last bin.
  EXPECT_EQ(v["histogram"][255], 8000);
  // Recording reads the document and must not add an undo step.
  EXPECT_EQ(steps(), 1u);
}

TEST_F(Record, SeparateRegionsGiveASummaryAndOneRowEach) {
  test::select(session, {10, 10, 20, 20});
  change([](doc::Document& d) {
    const float on[1] = {1};
    d.selection->fill_rect({50, 50, 60, 70}, on);
  });
  const Value rows = record();
  ASSERT_EQ(rows.size(), 3u);
  // The first row sums up both regions: 10 × 10 plus 10 × 20 gives an area of 300.
  EXPECT_EQ(rows[0]["values"]["count"], 2);
  EXPECT_EQ(rows[0]["values"]["area"], 300.0);
  EXPECT_EQ(rows[1]["values"]["label"], "Feature 1");
  EXPECT_EQ(rows[2]["values"]["label"], "Feature 2");
  EXPECT_EQ(rows[2]["values"]["height"], 20.0);
  // Ids count from 1 and the summary row takes the first, so Feature 1 has id 2.
  EXPECT_EQ(rows[1]["id"], 2);
}

TEST_F(Record, AScaledSquare) {
  ok("image.analysis.setMeasurementScale", R"({"pixelLength":100,"logicalLength":2.54,"units":"cm"})");
  test::select(session, {0, 0, 10, 10});
  const Value v = record()[0]["values"];
  // One pixel is 0.0254 cm, so 100 square pixels are 0.064516, rounded to four places.
  EXPECT_EQ(v["area"], 0.0645);
  // This is about 38.83 px and not 40, so the measured outline is a little shorter than the four
  // sides of the square.
  EXPECT_EQ(v["perimeter"], 0.9862);
  EXPECT_EQ(v["width"], 0.254);
  // Fits 4π × area / perimeter² taken from unrounded values; the rounded area and perimeter above
  // would give 0.8334.
  EXPECT_EQ(v["circularity"], 0.8335);
  EXPECT_EQ(v["scale"], "100 pixels = 2.5400 cm");
}

TEST_F(Record, SourcesAndTheirFailures) {
  // A selection of strength 0.4 throughout counts as empty.
  test::select(session, {0, 0, 10, 10}, 0.4f);
  EXPECT_EQ(error("image.analysis.recordMeasurements"), "the selection is empty");
  // This rectangle lies wholly outside the 100 × 80 canvas, so nothing of it can be measured.
  test::select(session, {200, 200, 210, 210});
  EXPECT_EQ(error("image.analysis.recordMeasurements", R"({"source":"selection"})"), "the selection is empty");
  EXPECT_EQ(error("image.analysis.recordMeasurements", R"({"source":"ruler"})"), "no ruler line to measure");
  EXPECT_EQ(error("image.analysis.recordMeasurements", R"({"source":"Selection"})"),
            "invalid parameters for `image.analysis.recordMeasurements`: unknown source `Selection` (auto|selection|ruler|count)");
  // Having no count markers is not an error: the row is recorded with a count of 0.
  EXPECT_EQ(record(R"({"source":"count"})")[0]["values"]["count"], 0);
  // Failures use up no label number.
  EXPECT_EQ(record(R"({"source":"count"})")[0]["values"]["label"], "Measurement 2");
  ok("image.analysis.selectDataPoints", R"({"ruler":[]})");
  change([](doc::Document& d) { d.measurement.ruler = Ruler{{0, 0}, {3, 4}, std::nullopt}; });
  // With every ruler data point switched off, a row is still recorded, just without values.
  EXPECT_EQ(record(R"({"source":"ruler"})")[0]["values"], Value::object());
  // Two count rows and one ruler row; the failed attempts left nothing in the log.
  EXPECT_EQ(ok("image.analysis.info")["logRows"], 3);
}

TEST(RulerInfo, AnglesAndLengths) {
  const doc::analysis::MeasurementScale pixels;
  struct Case {
    Ruler ruler;
    double angle;
    Value l2;
  };
  // Image y grows downwards, so a line ending at (0,-10) points up and reads 90. With a protractor
  // point the angle is the one between the two arms at the start point, and `l2` is the length of
  // the second arm. In the last case the arms lie 5.7106° on either side of the negative x axis,
  // and the result is the short way round, 11.4212, not the remaining 348.5788.
  const Case cases[] = {
      {{{0, 0}, {10, 0}, std::nullopt}, 0, nullptr},
      {{{0, 0}, {0, -10}, std::nullopt}, 90, nullptr},
      {{{0, 0}, {0, 10}, std::nullopt}, -90, nullptr},
      {{{0, 0}, {-10, 0}, std::nullopt}, 180, nullptr},
      {{{0, 0}, {10, 0}, geom::Point{0, -10}}, 90, 10.0},
      {{{0, 0}, {10, 0}, geom::Point{-10, 1}}, 174.2894, 10.0499},
      {{{0, 0}, {-10, -1}, geom::Point{-10, 1}}, 11.4212, 10.0499},
  };
  for (const Case& c : cases) {
    const Value info = cmds::analysis::ruler_info(c.ruler, pixels);
    // Exact comparison of doubles works because the expected values have at most four decimals,
    // like the rounded results.
    EXPECT_EQ(info["angle"].get<double>(), c.angle) << info.dump();
    EXPECT_EQ(info["l2"], c.l2);
  }
  const doc::analysis::MeasurementScale mm{100, 2.5, "mm"};
  const Value mm_info = cmds::analysis::ruler_info({{0, 0}, {40, 0}, std::nullopt}, mm);
  // `length` is in scale units, 40 × 0.025 = 1 mm, while `l1`, `w` and `h` stay in pixels.
  EXPECT_EQ(mm_info, parse(R"({"angle":0.0,"h":0.0,"l1":40.0,"l2":null,"length":1.0,"protractor":false,"units":"mm","w":40.0,"x":0.0,"y":0.0})"));
  // A pixel length of 0 makes the factor 1, so the length equals the pixel count.
  EXPECT_EQ(cmds::analysis::ruler_info({{0, 0}, {40, 0}, std::nullopt}, {0, 2.5, "mm"})["length"], 40.0);
}

class RulerTool : public test::AnalysisSession {};

TEST_F(RulerTool, ChangesKeepACleanDocumentCleanAndRecordNoStep) {
  EXPECT_EQ(ok("image.analysis.rulerTool"), parse(R"({"ruler":null})"));
  // A protractor point without a ruler line to attach to is ignored, not refused.
  EXPECT_EQ(ok("image.analysis.rulerTool", R"({"protractor":[1,2]})"), parse(R"({"ruler":null})"));
  const Value set = ok("image.analysis.rulerTool", R"({"clear":false,"start":[0,0],"end":[10,0]})");
  EXPECT_EQ(set["ruler"], parse(R"({"end":[10.0,0.0],"protractor":null,"start":[0.0,0.0]})"));
  const std::uint64_t revision = session.active_doc()->revision;
  ok("image.analysis.rulerTool", R"({"start":[0,0],"end":[10,0]})");
  // Setting the same line again must not move the revision on.
  EXPECT_EQ(session.active_doc()->revision, revision);
  // Given by itself, the protractor point joins the existing line, and null on the next line takes
  // it off again.
  EXPECT_EQ(ok("image.analysis.rulerTool", R"({"protractor":[0,-10]})")["info"]["angle"], 90.0);
  EXPECT_EQ(ok("image.analysis.rulerTool", R"({"protractor":null})")["ruler"]["protractor"], Value());
  EXPECT_EQ(ok("image.analysis.rulerTool", R"({"clear":true})"), parse(R"({"ruler":null})"));
  EXPECT_FALSE(session.active_doc()->dirty());
  EXPECT_EQ(steps(), 1u);
  const std::string prefix = "invalid parameters for `image.analysis.rulerTool`: ";
  // `[1]` is not a pair of coordinates, so `start` counts as missing.
  EXPECT_EQ(error("image.analysis.rulerTool", R"({"start":[1],"end":[5,5]})"), prefix + "pass both `start` and `end`");
  EXPECT_EQ(error("image.analysis.rulerTool", R"({"start":[1,1],"end":[5,5],"protractor":"x"})"),
            prefix + "`protractor` must be an array or null, not \"x\"");
}

TEST_F(RulerTool, StraightenTurnsTheActiveLayerOrTheCanvas) {
  EXPECT_EQ(error("image.analysis.straightenLayer"), "command `image.analysis.straightenLayer` is not available right now: no ruler line");
  ok("image.analysis.rulerTool", R"({"start":[0,0],"end":[10,0]})");
  // A level line needs no turning: the answer is the bare angle, and the ruler stays in place.
  EXPECT_EQ(ok("image.analysis.straightenLayer"), parse(R"({"angle":0.0})"));
  EXPECT_TRUE(document().measurement.ruler);
  // A line 10° up from level, on a layer that is not the Background: the layer turns in place.
  change([](doc::Document& d) { d.layers.back() = test::filled("L", {20, 20, 60, 40}, {1, 0, 0, 1}); });
  ASSERT_TRUE(session.select_layer(document().layers.back().id));
  // 100 × tan 10° is 17.6327, and the negative y makes the line rise by 10°.
  ok("image.analysis.rulerTool", R"({"start":[0,0],"end":[100,-17.632698070846498]})");
  const Value turned = ok("image.analysis.straightenLayer");
  EXPECT_EQ(turned, parse(R"({"angle":10.0,"cropped":false,"height":80,"width":100})"));
  // Unlike the level case, a real turn uses up the ruler line.
  EXPECT_FALSE(document().measurement.ruler);
  // The turn and the removal of the ruler together make one step, so one undo is enough to return
  // to the start.
  EXPECT_EQ(steps(), 2u);
  EXPECT_EQ(session.active_doc()->history.current_label(), "Straighten");
  ASSERT_TRUE(session.undo());
  EXPECT_EQ(steps(), 1u);
  // The Background turns the whole canvas, cropped back to the picture.
  ASSERT_TRUE(session.select_layer(document().layers.front().id));
  ok("image.analysis.rulerTool", R"({"start":[0,0],"end":[100,-17.632698070846498]})");
  const Value cropped = ok("image.analysis.straightenLayer");
  EXPECT_EQ(cropped["cropped"], true);
  // Turning the canvas leaves empty corners, and cropping them away makes the picture narrower
  // than its original 100 px.
  EXPECT_LT(cropped["width"].get<int>(), 100);
  EXPECT_EQ(steps(), 2u);
  // The journal ends with the command that was called, not with one of the commands it ran inside.
  EXPECT_EQ(session.journal.back().id, "image.analysis.straightenLayer");
}

}  // namespace
}  // namespace ostrel::engine
