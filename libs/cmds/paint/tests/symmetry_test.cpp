// Painting symmetry: the commands and the mirrored passes.

#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/inspect.hpp"
#include "ostrel/engine/session.hpp"
#include "result_readers.hpp"
#include "session_fixture.hpp"
#include "symmetry.hpp"

namespace {

using namespace ostrel;
using base::json::Value;
using doc::vector::Knot;
using doc::vector::Path;
using doc::vector::Subpath;
using engine::Session;
using engine::test::error_of;
using engine::test::parse;
namespace sc = cmds::symmetry_cmds;

// Gives the session its active document: 8-bit RGB with a single pixel layer. The default size of
// 400 by 300 matters, because the preset test expects a centre of [200, 150] when none is given.
void with_document(Session& s, std::uint32_t w = 400, std::uint32_t h = 300) {
  doc::Document d("Untitled", w, h, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(engine::test::pixel_layer("Layer 1"));
  s.add_document(std::move(d), std::nullopt);
}

// Builds a path of one subpath with corner knots only, so each pair of neighbouring points is one
// straight span. The subpath is left open: two points count as one segment in the axis tests, with
// no closing span back to the start.
Path line(std::vector<geom::Point> points) {
  Subpath sub;
  for (const geom::Point& p : points) sub.knots.push_back(Knot::corner(p));
  return Path{{std::move(sub)}};
}

// Follows a preset from its parameters to what the document reports: defaults first, then the
// stored form of the rotation, then the two kinds of refusal.
TEST(PaintingSymmetry, PresetsAreCheckedAndNormalised) {
  Session none;
  EXPECT_EQ(error_of(none.execute("paint.setSymmetry", parse(R"({"mode": "dual"})"))),
            "command `paint.setSymmetry` is not available right now: no document open");
  Session s;
  with_document(s);
  auto r = s.execute("paint.setSymmetry", parse(R"({"mode": "dual"})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, parse(R"({"mode": "dual", "center": [200, 150], "rotation": 0})"));
  EXPECT_EQ(engine::inspect::document(*s.active_doc())["symmetry"], *r);

  // Rotations are stored within 0 up to 360: -90 becomes 270, 720 becomes 0, and 359.5 stays as it
  // is. The order of the pairs counts too, since the last one leaves the vertical preset at [1, 2]
  // with rotation 0, which the final check of this test expects to find untouched.
  const std::pair<double, double> rotations[] = {{-90, 270}, {720, 0}, {359.5, 359.5}, {-720, 0}};
  for (const auto& [given, stored] : rotations) {
    r = s.execute("paint.setSymmetry", Value{{"mode", "vertical"}, {"rotation", given}, {"center", {1, 2}}});
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ((*r)["rotation"], stored) << given;
    // A remainder of -720 by 360 is -0.0, which compares equal to 0 and would pass the check
    // above, so the sign bit is looked at separately.
    EXPECT_FALSE(std::signbit((*r)["rotation"].get<double>()));
  }
  const std::string refusal = "symmetry requires a valid mode, a finite [x,y] centre and a finite rotation";
  // Parameters of an acceptable outer type but with unusable content share one message: a mode in
  // the wrong case, no mode, a centre with one number, a text or a too distant coordinate in it. A
  // null centre is refused here as well; only leaving the key out gives the centre of the canvas.
  for (const char* bad : {R"({"mode": "Dual"})", R"({})", R"({"mode": "dual", "center": [10]})",
                          R"({"mode": "dual", "center": [10, "a"]})", R"({"mode": "dual", "center": [2000000, 0]})",
                          R"({"mode": "dual", "center": null})"}) {
    EXPECT_EQ(error_of(s.execute("paint.setSymmetry", parse(bad))), refusal) << bad;
  }
  // A value of the wrong JSON type is stopped earlier, while the parameters are read, and gets a
  // message that names the field and the value.
  const std::pair<const char*, const char*> mistyped[] = {
      {R"({"mode": "dual", "center": 10})", "`center` must be an array, not 10"},
      {R"({"mode": "dual", "rotation": "90"})", "`rotation` must be a number, not \"90\""},
  };
  for (const auto& [bad, message] : mistyped)
    EXPECT_EQ(error_of(s.execute("paint.setSymmetry", parse(bad))),
              std::string("invalid parameters for `paint.setSymmetry`: ") + message)
        << bad;
  // A refusal leaves the symmetry there was.
  EXPECT_EQ(s.active_doc()->symmetry->inspect(),
            parse(R"({"mode": "vertical", "center": [1, 2], "rotation": 0})"));
}

// Disabling works only while a symmetry is set. With none, before the first preset or after a
// successful disable, the command counts as unavailable and its own result is never reached.
TEST(PaintingSymmetry, DisableTwiceIsRefusedByItsPredicate) {
  Session s;
  with_document(s);
  EXPECT_EQ(error_of(s.execute("paint.symmetryDisable", Value())),
            "command `paint.symmetryDisable` is not available right now: no active painting symmetry");
  ASSERT_TRUE(s.execute("paint.setSymmetry", parse(R"({"mode": "horizontal"})")));
  EXPECT_EQ(s.execute("paint.symmetryDisable", Value()).value(), parse(R"({"enabled": false})"));
  // Without a symmetry the document's report holds null under this key, not an object with a flag.
  EXPECT_EQ(engine::inspect::document(*s.active_doc())["symmetry"], Value());
  EXPECT_EQ(error_of(s.execute("paint.symmetryDisable", Value())),
            "command `paint.symmetryDisable` is not available right now: no active painting symmetry");
}

TEST(PaintingSymmetry, AxesFromPaths) {
  EXPECT_EQ(sc::axis_from_path("work", line({{0, 0}, {100, 0}}))->segments,
            (std::vector<std::array<double, 4>>{{0, 0, 100, 0}}));
  // One handle on the first knot turns the single span into a curve, which is flattened into 12
  // straight segments; the same span without the handle gave one.
  Path curve = line({{0, 0}, {100, 0}});
  curve.subpaths[0].knots[0].out_ctrl = {30, 40};
  EXPECT_EQ(sc::axis_from_path("work", curve)->segments.size(), 12u);
  // Spans of no length are dropped, so three points in the same place leave nothing to mirror
  // across.
  EXPECT_EQ(sc::axis_from_path("work", line({{5, 5}, {5, 5}, {5, 5}})).error(),
            "symmetry path needs at least one nonzero segment");
  std::vector<geom::Point> many;
  // Counting from 0 to 1025 inclusive gives 1026 points and so 1025 segments, one more than is
  // allowed. Cutting the list to 1025 points leaves 1024 segments, the largest number accepted, so
  // both sides of the limit are covered.
  for (int i = 0; i <= 1025; ++i) many.push_back({static_cast<double>(i), 0});
  EXPECT_EQ(sc::axis_from_path("work", line(many)).error(), "symmetry path is too complex");
  many.resize(1025);
  EXPECT_EQ(sc::axis_from_path("work", line(many))->segments.size(), 1024u);
  EXPECT_EQ(sc::axis_from_path("work", line({{0, 0}, {2000000, 0}})).error(),
            "symmetry path coordinates must be finite and within canvas limits");

  // The axis is the horizontal line at y = 50, so a point at y = 20 lands at 2 * 50 - 20 = 80
  // while x stays 30. The six remaining fields of the stroke point must come through unchanged.
  const engine::SymmetryAxis axis = *sc::axis_from_path("work", line({{0, 50}, {100, 50}}));
  const auto mirrored = sc::reflect(axis, {30, 20, 7, 0.5f, 1, 2, 3, 0.25f});
  EXPECT_EQ(mirrored, (ostrel::paint::StrokePoint{30, 80, 7, 0.5f, 1, 2, 3, 0.25f}));
  EXPECT_EQ(sc::reflect(axis, {150, 20}).y, 80.0);  // beyond the end: across the same line
}

// Covers how the name picks the path: no name means the work path, "layer" means the vector path
// of the active layer, and other names are looked up among the saved paths. Each source is first
// tried while it is missing, and each has its own message.
TEST(PaintingSymmetry, FromThePathsOfTheDocument) {
  Session s;
  with_document(s);
  EXPECT_EQ(error_of(s.execute("paint.symmetryFromPath", Value())), "no work path");
  EXPECT_EQ(error_of(s.execute("paint.symmetryFromPath", parse(R"({"name": "layer"})"))),
            "active layer has no vector path");
  EXPECT_EQ(error_of(s.execute("paint.symmetryFromPath", parse(R"({"name": "Outline"})"))),
            "no path named `Outline`");
  // The state holds its document as a shared constant object, so the paths are added to a copy,
  // which then replaces the old one.
  doc::Document d = s.active_doc()->document();
  d.work_path = line({{0, 50}, {100, 50}});
  // Three points in an open line give the two segments that the result reports below.
  d.paths.push_back({"Outline", line({{0, 0}, {0, 10}, {10, 10}}), nullptr});
  s.active_doc()->doc = std::make_shared<const doc::Document>(std::move(d));
  // A name is a text: another value is refused, not read as the work path's.
  EXPECT_EQ(error_of(s.execute("paint.symmetryFromPath", parse(R"({"name": 5})"))),
            "invalid parameters for `paint.symmetryFromPath`: `name` must be a string, not 5");
  EXPECT_EQ(s.execute("paint.symmetryFromPath", Value()).value(),
            parse(R"({"enabled": true, "source": "work", "segments": 1})"));
  EXPECT_EQ(s.execute("paint.symmetryFromPath", parse(R"({"name": "Outline"})")).value(),
            parse(R"({"enabled": true, "source": "Outline", "segments": 2})"));
  EXPECT_EQ(s.active_doc()->symmetry->inspect(),
            parse(R"({"mode": "path", "source": "Outline", "segments": 2})"));
  // A failure keeps the symmetry there was.
  EXPECT_FALSE(s.execute("paint.symmetryFromPath", parse(R"({"name": "layer"})")));
  EXPECT_EQ(s.active_doc()->symmetry->inspect()["source"], "Outline");
}

// Checks where each preset sends a point. The passes hold only the mirrored copies, never the
// original stroke, so a single axis gives one pass.
TEST(PaintingSymmetry, PresetPasses) {
  const ostrel::paint::StrokePoint p{30, 50, 1, 0.5f, 10, 20, 30, 0.75f};
  // The vertical axis stands at x = 100, so x = 30 goes to 2 * 100 - 30 = 170 and y is kept.
  const auto vertical = sc::reflected_passes(
      {ostrel::paint::PresetSymmetry{{100, 0}, 0, ostrel::paint::SymmetryMode::Vertical}}, std::span(&p, 1));
  ASSERT_EQ(vertical.size(), 1u);
  EXPECT_NEAR(vertical[0][0].x, 170, 1e-9);
  EXPECT_NEAR(vertical[0][0].y, 50, 1e-9);
  EXPECT_EQ(vertical[0][0].tiltX, 10.0f);  // pen data is never mirrored
  // The horizontal axis lies at y = 100, so y = 50 goes to 2 * 100 - 50 = 150 and x is kept.
  const auto horizontal = sc::reflected_passes(
      {ostrel::paint::PresetSymmetry{{0, 100}, 0, ostrel::paint::SymmetryMode::Horizontal}},
      std::span(&p, 1));
  EXPECT_NEAR(horizontal[0][0].x, 30, 1e-9);
  EXPECT_NEAR(horizontal[0][0].y, 150, 1e-9);
  // Dual gives two passes in a fixed order, first mirrored in x and then in y. There is no third
  // pass mirrored in both.
  const auto dual = sc::reflected_passes(
      {ostrel::paint::PresetSymmetry{{0, 0}, 0, ostrel::paint::SymmetryMode::Dual}}, std::span(&p, 1));
  ASSERT_EQ(dual.size(), 2u);
  EXPECT_NEAR(dual[0][0].x, -30, 1e-9);
  EXPECT_NEAR(dual[0][0].y, 50, 1e-9);
  EXPECT_NEAR(dual[1][0].x, 30, 1e-9);
  EXPECT_NEAR(dual[1][0].y, -50, 1e-9);
  // The number of passes follows from the mode alone: an empty stroke still gives two passes.
  EXPECT_EQ(
      sc::reflected_passes({ostrel::paint::PresetSymmetry{{0, 0}, 0, ostrel::paint::SymmetryMode::Dual}}, {})
          .size(),
      2u);
}

}  // namespace
