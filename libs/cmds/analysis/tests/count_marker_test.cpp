/*
 * Runs the count commands and the scale marker command on a test session, passing parameters as
 * JSON and comparing results, exact error messages and the number of history steps. Each test is
 * one running story on one session: later expectations depend on the markers, groups and scale
 * that earlier lines left behind, so lines cannot be moved freely. The count tests use the small
 * document of the shared fixture, while the marker tests add a larger one whose size gives round
 * bar lengths.
 */
#include <gtest/gtest.h>

#include "analysis_cmds.hpp"
#include "analysis_test_support.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using test::parse;

class Count : public test::AnalysisSession {};

TEST_F(Count, MarkersGoIntoGroupsAndAreFoundAgain) {
  EXPECT_EQ(ok("image.analysis.countTool"), parse(R"({"activeGroup":0,"groups":[],"total":0})"));
  const Value added = ok("count.add", R"({"x":10,"y":20})");
  EXPECT_EQ(added["number"], 1);
  EXPECT_EQ(added["groups"][0]["name"], "Count Group 1");
  EXPECT_EQ(added["groups"][0]["color"], parse("[1.0,0.0,0.0]"));
  EXPECT_EQ(ok("count.add", R"({"point":[3,4]})")["number"], 2);
  EXPECT_EQ(error("count.add", R"({"x":3})"), "invalid parameters for `count.add`: pass `x` and `y`");
  const Value second = ok("count.newGroup", R"({"name":"Cells"})");
  EXPECT_EQ(second["activeGroup"], 1);
  // There is no group 7. The marker still goes in, and lands in group 1, which at this point is
  // both the active and the last group.
  EXPECT_EQ(ok("count.add", R"({"x":1,"y":1,"group":7})")["groups"][1]["count"], 1);
  const Value third = ok("count.newGroup", R"({"color":"no colour"})");
  // The default name counts by position, so the third group is number 3 even though the second has
  // a name of its own. A colour that cannot be read falls back to red.
  EXPECT_EQ(third["groups"][2]["name"], "Count Group 3");
  EXPECT_EQ(third["groups"][2]["color"], parse("[1.0,0.0,0.0]"));
  // The nearest visible marker within the radius; the first of equally near ones.
  ok("count.add", R"({"x":8,"y":5,"group":0})");
  ok("count.add", R"({"x":5,"y":8,"group":1})");
  // Markers (8,5) and (5,8) both lie exactly 3 px from (8,8). The one in group 0 goes, which
  // leaves that group's first two points.
  EXPECT_EQ(ok("count.remove", R"({"x":8,"y":8})")["groups"][0]["points"], parse("[[10.0,20.0],[3.0,4.0]]"));
  // The closest marker, (5,8), is 6.5 px away, so this holds as long as the default radius is
  // smaller than that.
  EXPECT_EQ(error("count.remove", R"({"x":5,"y":14.5})"), "no count marker there");
  EXPECT_EQ(error("count.move", R"({"index":9,"group":0,"to":[0,0]})"), "invalid parameters for `count.move`: no marker 9");
  EXPECT_EQ(error("count.move", R"({"index":0})"), "invalid parameters for `count.move`: pass `to`: [x, y]");
  ok("count.setGroup", R"({"group":1,"visible":false})");
  // The point is exactly on a marker, but its group has just been hidden, and hidden markers are
  // not found by position.
  EXPECT_EQ(error("count.remove", R"({"x":5,"y":8,"radius":1})"), "no count marker there");
  // Removal by index does reach into the hidden group, leaving one of its two markers.
  EXPECT_EQ(ok("count.remove", R"({"index":0,"group":1})")["groups"][1]["count"], 1);
  EXPECT_EQ(ok("count.clear", R"({"group":"all"})")["total"], 0);
  EXPECT_EQ(session.active_doc()->history.current_label(), "Clear Count");
}

TEST_F(Count, GroupOptionsAndDeletion) {
  EXPECT_EQ(error("count.clear"), "invalid parameters for `count.clear`: no such count group");
  for (int k = 0; k < 3; ++k) ok("count.newGroup");
  EXPECT_EQ(ok("count.setGroup", R"({"group":0})")["activeGroup"], 0);
  const std::size_t before = steps();
  ok("count.setGroup", R"({"group":0})");
  // Choosing the group that is already active must not add an undo step.
  EXPECT_EQ(steps(), before);
  // A whole number that is too large is held at the limit, 20 becoming 10, while the fraction 2.5
  // below is refused.
  EXPECT_EQ(ok("count.setGroup", R"({"group":2,"markerSize":20,"labelSize":9.0})")["groups"][2]["markerSize"], 10);
  EXPECT_EQ(error("count.setGroup", R"({"markerSize":2.5})"),
            "invalid parameters for `count.setGroup`: `markerSize` = 2.5 must be a whole number (1..=10)");
  EXPECT_EQ(error("count.setGroup", R"({"labelSize":"big"})"),
            "invalid parameters for `count.setGroup`: `labelSize` must be a number, not \"big\"");
  ok("count.setGroup", R"({"group":2})");
  // With the last of three groups active, deleting it moves the active group to the one before.
  EXPECT_EQ(ok("count.deleteGroup")["activeGroup"], 1);
  // The 0.6 is stored as a 32-bit float, and widening it to a double for JSON shows the extra
  // digits.
  EXPECT_EQ(ok("image.analysis.countTool")["groups"][1]["color"], parse("[0.0,0.6000000238418579,1.0]"));
}

// Adds a 1000 × 800 document after the fixture's own and works on that one. A fifth of its width
// is 200, already a round bar length.
class Marker : public test::AnalysisSession {
 protected:
  void SetUp() override {
    AnalysisSession::SetUp();
    session.add_document(doc::Document::with_background("big.png", 1000, 800, color::ColorMode::Rgb, color::SampleType::U8,
                                                        color::Color{color::ColorMode::Rgb, {1, 1, 1, 0}, 1}),
                         std::nullopt);
  }
};

TEST_F(Marker, ARoundBarInTheLowerLeftCorner) {
  const std::size_t journal = session.journal.size();
  const Value m = ok("image.analysis.placeScaleMarker", R"({"displayText":false})");
  // The margin is 3% of 800, so 24, and the 12 px font gives a thickness of 3. The top is 800 - 24
  // - 3 = 773 and the right edge 24 + 200 = 224.
  EXPECT_EQ(m["barRect"], parse("[24,773,224,776]"));
  EXPECT_EQ(m["label"], "200 pixels");
  EXPECT_EQ(m["pixels"], 200.0);
  EXPECT_EQ(m["text"], Value());
  EXPECT_EQ(m["group"], document().layers.back().id.value);
  EXPECT_EQ(document().layers.back().name, "Measurement Scale Marker");
  EXPECT_EQ(document().layers.back().content.group()->children[0].name, "Scale Bar");
  // One step for the opened document and one for the marker. The journal, too, grows by a single
  // entry, although the command is built from nested work.
  EXPECT_EQ(steps(), 2u);
  EXPECT_EQ(session.journal.size(), journal + 1);
  ASSERT_TRUE(session.undo());
  EXPECT_EQ(document().layers.size(), 1u);
  ok("image.analysis.setMeasurementScale", R"({"pixelLength":100,"logicalLength":2.5,"units":"mm"})");
  // At 0.025 mm per pixel, a fifth of the width is 200 px or 5 mm, which is already a round
  // length.
  EXPECT_EQ(ok("image.analysis.placeScaleMarker", R"({"displayText":false})")["label"], "5 mm");
  // 2.5 mm divided by 0.025 mm per pixel is 100 px.
  EXPECT_EQ(ok("image.analysis.placeScaleMarker", R"({"displayText":false,"length":2.5})")["pixels"], 100.0);
}

TEST_F(Marker, ParametersAreChecked) {
  const std::string prefix = "invalid parameters for `image.analysis.placeScaleMarker`: ";
  EXPECT_EQ(error("image.analysis.placeScaleMarker", R"({"length":0})"), prefix + "length must be positive");
  EXPECT_EQ(error("image.analysis.placeScaleMarker", R"({"length":5000})"),
            prefix + "a 5000 pixels bar is 5000.0 px; it must fit the 1000 px wide image");
  EXPECT_EQ(error("image.analysis.placeScaleMarker", R"({"textPosition":"left"})"), prefix + "textPosition `left` (top|bottom)");
  // The colour words are matched with their case, so a capital letter is enough to be refused.
  EXPECT_EQ(error("image.analysis.placeScaleMarker", R"({"color":"Black"})"), prefix + "color `Black` (black|white)");
  // The default bar of 20 px fits the 100 px width, so the check that fails is the one on the
  // height.
  session.add_document(doc::Document("thin", 100, 7, color::ColorMode::Rgb, color::SampleType::U8), std::nullopt);
  EXPECT_EQ(error("image.analysis.placeScaleMarker"), prefix + "the image is 7 px tall; a scale marker needs at least 8 px");
}

TEST_F(Marker, AFailingLabelLeavesNoMarker) {
  // A font size that lays out at all is the type family's; a refused text is one that fails here.
  const std::size_t before = document().layers.size();
  // The hook refuses just the nested type.create, which runs after the bar layer has been added.
  // The test therefore covers the rollback in compound and not an early parameter check.
  session.command_hook = std::make_shared<const CommandHookFn>(
      [](std::string_view id, const Value&) -> std::expected<void, EngineError> {
        if (id == "type.create") return std::unexpected(EngineError::failed("no text here"));
        return {};
      });
  EXPECT_EQ(error("image.analysis.placeScaleMarker"), "no text here");
  EXPECT_EQ(document().layers.size(), before);
  EXPECT_EQ(steps(), 1u);
}

}  // namespace
}  // namespace ostrel::engine
