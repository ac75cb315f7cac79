// Type set on a path, released from it, and warped: what each command stores, and every refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/text/json.hpp"
#include "ostrel/doc/vector/shape.hpp"
#include "type_doc_fixture.hpp"

namespace ostrel::cmds::type {
namespace {

using base::json::Value;
using doc::vector::Knot;
using doc::vector::Subpath;
using testing::type_layer;
using testing::TypeDoc;

// Joins the points with corner knots, whose handles sit on their anchors, so a test can expect a
// control point to equal its anchor.
Subpath line(std::vector<geom::Point> points, doc::vector::PathOp op = doc::vector::PathOp::Combine) {
  Subpath s;
  for (const geom::Point& p : points) s.knots.push_back(Knot::corner(p));
  s.op = op;
  return s;
}

doc::Layer shape_layer(std::string name, Subpath subpath) {
  doc::vector::ShapeLayer shape;
  shape.path.subpaths.push_back(std::move(subpath));
  return doc::Layer(std::move(name), doc::LayerContent(std::move(shape)));
}

TEST(AttachToPath, StoresTheSubpathInTextSpace) {
  // The shape's points are in document pixels, while the text keeps its path in its own space. The
  // offset of (10, 5) makes the two differ, and the Subtract operation shows whether the source's
  // way of combining is carried over.
  TypeDoc t({type_layer("BB", "BB", geom::Affine::translate(10, 5)),
             shape_layer("shape", line({{0, 100}, {300, 100}}, doc::vector::PathOp::Subtract))});
  const std::uint64_t id = t.id("BB").value;
  const Value got = t.run("type.attachToPath",
                          Value{{"layer", id}, {"shape", t.id("shape").value}, {"start", 12.7}, {"flip", true}});
  // The start is stored as a float and answered as a double, so 12.7 comes back as the nearest
  // float value.
  EXPECT_EQ(got, (Value{{"layer", id}, {"start", 12.699999809265137}, {"flip", true}}));
  const doc::text::TextShape::Path* path = t.text("BB").shape.as_path();
  ASSERT_TRUE(path);
  // The inverse of the layer's transform is applied: (0, 100) less (10, 5) is (-10, 95), and (300,
  // 100) becomes (290, 95). Handles go through it as well as anchors.
  EXPECT_EQ(path->path.knots[0].anchor, (geom::Point{-10, 95}));
  EXPECT_EQ(path->path.knots[1].out_ctrl, (geom::Point{290, 95}));
  EXPECT_EQ(path->path.op, doc::vector::PathOp::Combine) << "whatever the source subpath combined by";
  EXPECT_TRUE(path->flip);
  EXPECT_EQ(t.layer("shape").content.shape()->path.subpaths[0].op, doc::vector::PathOp::Subtract)
      << "the source path is left as it was";
  EXPECT_EQ(t.label(), "Type on a Path");
  EXPECT_EQ(t.layer("BB").name.str(), "BB");

  // Null keys are absent keys: the work path, subpath 0, start 0, no flip.
  t.session.edit("path", [](doc::Document& d, std::optional<doc::LayerId>&) -> engine::EngineResult<void> {
    // The two subpaths have two and three knots, so the knot count alone tells which one was
    // attached.
    d.work_path = doc::vector::Path{{line({{0, 0}, {50, 0}}), line({{0, 0}, {0, 50}, {50, 50}})}};
    return {};
  });
  // The layer already holds a start of 12.7 and a flip from the first call. Both go back to their
  // defaults, so a new attachment does not inherit settings from the one it replaces.
  EXPECT_EQ(t.run("type.attachToPath", Value{{"layer", id}, {"shape", nullptr}, {"subpath", nullptr}, {"start", nullptr},
                                             {"flip", nullptr}}),
            (Value{{"layer", id}, {"start", 0.0}, {"flip", false}}));
  EXPECT_EQ(t.text("BB").shape.as_path()->path.knots.size(), 2u);
  t.run("type.attachToPath", Value{{"layer", id}, {"subpath", 1}});
  EXPECT_EQ(t.text("BB").shape.as_path()->path.knots.size(), 3u) << "attaching again replaces the subpath";
}

TEST(AttachToPath, RefusesWhatCannotCarryText) {
  Subpath many;
  // One anchor above the limit; the next subpath has exactly 100,000 and must be accepted at the
  // end of the test.
  many.knots.assign(100'001, Knot::corner({1, 1}));
  Subpath enough;
  enough.knots.assign(100'000, Knot::corner({1, 1}));
  std::vector<doc::Layer> layers;
  layers.push_back(type_layer("text", "BB"));
  // A vertical scale of zero flattens the text to a line, so its transform has no inverse and a
  // path cannot be brought into text space.
  layers.push_back(type_layer("flat", "BB", geom::Affine::scale(1, 0)));
  layers.push_back(type_layer("locked", "BB"));
  layers.back().locks.all = true;
  layers.push_back(engine::test::pixel_layer("pixels"));
  layers.push_back(shape_layer("one knot", line({{0, 0}})));
  layers.push_back(shape_layer("many", many));
  layers.push_back(shape_layer("enough", enough));
  layers.push_back(shape_layer("line", line({{0, 0}, {9, 9}})));
  TypeDoc t(std::move(layers));
  // Takes the parameters by value, so each case gets its own copy with the layer id added. It
  // looks ids up in the document and so has to follow its construction.
  const auto on = [&](const char* layer, Value extra) {
    extra["layer"] = t.id(layer).value;
    return extra;
  };
  const std::string bad = "invalid parameters for `type.attachToPath`: ";
  const std::uint64_t shape = t.id("line").value;
  struct Case {
    Value params;
    std::string message;
  };
  // Bad parameters carry the command's prefix. A locked layer or a flat transform is a fault of
  // the layer, so those messages stand without it, and a layer of the wrong kind is turned away as
  // the command being unavailable. The id 4.0 is refused although its value is whole: a layer id
  // must be an integer.
  const Case cases[] = {
      {on("text", {{"shape", shape}, {"start", "5"}}), bad + "\"start\" must be a finite number of pixels"},
      {on("text", {{"shape", shape}, {"flip", 1}}), bad + "\"flip\" must be true or false"},
      {on("text", Value::object()),
       bad + "the document has no work path; draw a path or pass \"shape\":layerId"},
      {on("text", {{"shape", 4.0}}), bad + "\"shape\" must be a layer id"},
      {on("text", {{"shape", t.id("pixels").value}}), bad + "\"shape\" is not a shape layer"},
      {on("text", {{"shape", shape}, {"subpath", -1}}), bad + "\"subpath\" must be a non-negative index"},
      {on("text", {{"shape", shape}, {"subpath", 1}}), bad + "the path has no such subpath"},
      {on("text", {{"shape", t.id("one knot").value}}), bad + "the subpath needs at least two anchor points"},
      {on("text", {{"shape", t.id("many").value}}), bad + "the subpath has too many anchor points"},
      {on("locked", {{"shape", shape}}), "the type layer is locked"},
      {on("flat", {{"shape", shape}}), "the type layer's transform cannot be inverted"},
      {on("pixels", {{"shape", shape}}),
       "command `type.attachToPath` is not available right now: the active layer is not a type layer"},
  };
  for (const Case& c : cases) EXPECT_EQ(t.error("type.attachToPath", c.params), c.message) << c.params.dump();
  // Has to be checked before the next line, where the one accepted call changes the document.
  EXPECT_EQ(t.steps(), 0u);
  EXPECT_EQ(t.run("type.attachToPath", on("text", {{"shape", t.id("enough").value}}))["layer"], t.id("text").value);
}

TEST(DetachFromPath, LeavesPointTextWhereItsAnchorSatOnThePath) {
  doc::Layer layer = type_layer("t", "BB", geom::Affine::translate(10, 20));
  // The path runs along the x axis of text space and the text starts 30 pixels into it, which puts
  // its anchor at (30, 0).
  layer.content.text()->shape = doc::text::TextShape::Path{line({{0, 0}, {100, 0}}), 30, false};
  TypeDoc t({std::move(layer), type_layer("point", "BB")});
  // The first call has no parameters and falls back to the active layer; the second names the same
  // layer. Both are refused alike, since point text has no path to leave.
  t.activate("point");
  EXPECT_EQ(t.error("type.detachFromPath"), "command `type.detachFromPath` is not available right now: the type layer is not on a path");
  EXPECT_EQ(t.error("type.detachFromPath", Value{{"layer", "point"}}),
            "command `type.detachFromPath` is not available right now: the type layer is not on a path");
  t.activate("t");
  EXPECT_EQ(t.run("type.detachFromPath"), (Value{{"layer", t.id("t").value}}));
  EXPECT_TRUE(t.text("t").shape.is_point());
  // The anchor's place on the path is moved into the transform: (30, 0) under a translation of
  // (10, 20) is (40, 20). Without this the text would jump back to the path's origin.
  EXPECT_EQ(t.text("t").transform, geom::Affine::translate(40, 20)) << "30 pixels along the path";
  EXPECT_EQ(t.label(), "Release Type from Path");
}

TEST(WarpText, StoresTheStyleClampedAndRemovesItWithNone) {
  TypeDoc t({type_layer("a", "BB"), type_layer("b", "BB")});
  const std::uint64_t a = t.id("a").value;
  // Adds the layer to its own copy of the parameters and returns just the warp from the answer,
  // which is null once the warp is gone.
  const auto warp = [&](Value params) {
    params["layer"] = a;
    return t.run("type.warpText", params)["warp"];
  };
  // Values of the wrong type are refused, not converted, even a string that spells a number. The
  // check after the loop shows that none of them left a warp behind.
  for (const auto& [key, value, message] :
       {std::tuple{"horizontalDistortion", Value("10"), "`horizontalDistortion` must be a number, not \"10\""},
        std::tuple{"bend", Value("10"), "`bend` must be a number, not \"10\""},
        std::tuple{"style", Value(7), "`style` must be a string, not 7"}}) {
    EXPECT_EQ(t.error("type.warpText", Value{{"layer", a}, {key, value}}),
              std::string("invalid parameters for `type.warpText`: ") + message);
  }
  EXPECT_FALSE(t.text("a").warp);
  // The style is matched in any case and stored under its "warp" name, and a bend of 250 is held
  // at 100. The orientation is matched exactly: "Vertical" with a capital leaves the warp
  // horizontal, while "vertical" in the next call turns it.
  EXPECT_EQ(warp(Value{{"style", "FLAG"}, {"bend", 250}, {"orientation", "Vertical"}}),
            (Value{{"style", "warpFlag"}, {"value", 100}, {"horizontal_distortion", 0}, {"vertical_distortion", 0},
                   {"horizontal", true}}));
  EXPECT_EQ(t.text("a").warp, (doc::text::TextWarp{"warpFlag", 100, 0, 0, true}));
  // Style and bend are absent here and come out as the defaults, warpArc and 50, not as the flag
  // and 100 stored a moment ago. A call describes the whole warp and does not amend the old one.
  // The distortion of -101 is held at -100.
  EXPECT_EQ(warp(Value{{"verticalDistortion", -101}, {"orientation", "vertical"}}),
            (Value{{"style", "warpArc"}, {"value", 50}, {"horizontal_distortion", 0}, {"vertical_distortion", -100},
                   {"horizontal", false}}));
  EXPECT_EQ(warp(Value{{"style", "NONE"}}), Value(nullptr));
  EXPECT_FALSE(t.text("a").warp);
  EXPECT_EQ(t.label(), "Warp Text");
  EXPECT_EQ(t.error("type.warpText", Value{{"layer", a}, {"style", "wobble"}}),
            "invalid parameters for `type.warpText`: unknown warp style \"wobble\"");

  // With "layers" in place of "layer" one call warps several layers.
  t.run("type.warpText", Value{{"layers", {a, t.id("b").value}}, {"style", "wave"}});
  EXPECT_EQ(t.text("a").warp->style, "warpWave");
  EXPECT_EQ(t.text("b").warp->style, "warpWave");
}

}  // namespace
}  // namespace ostrel::cmds::type
