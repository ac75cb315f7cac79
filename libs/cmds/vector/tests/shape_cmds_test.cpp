/*
 * Runs the shape layer commands through a Session: creating shapes, adding to them, editing,
 * inspecting and rasterizing them. Each test checks the returned info, the layer in the active
 * document and often single rendered pixels, so that parameters, stored shape and drawing are seen
 * to agree. Layer ids taken from one result are passed to later commands, and without a `layer`
 * parameter a command works on the active layer, so the order of calls matters within a test.
 * Where the commands can't set up a state, the test edits a copy of the document and commits it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "session_fixture.hpp"
#include "vector_test_docs.hpp"

namespace ostrel::engine {
namespace {

using namespace test;

using base::json::Value;
using test::id_of;

// Needs an active document. Fetch it again after a command rather than keeping the reference,
// since edits commit a new document.
const doc::Document& document(const Session& s) {
  return s.active_doc()->document();
}

// A 64 × 64 RGB document with one pixel layer "Layer 1", active; foreground red.
void open(Session& s) {
  s.add_document(test::document_with({"Layer 1"}), std::nullopt);
  // A failed ASSERT returns only from this helper, not from the test that called it. The colour
  // matters because new shapes take the foreground as their default paint.
  ASSERT_TRUE(s.execute("tools.setColors", Value{{"foreground", "#ff0000"}}));
}

// Nothing is checked on the way, so `id` must name an existing shape layer.
const doc::vector::ShapeLayer& shape_of(const Session& s, std::uint64_t id) {
  return *document(s).layer(doc::LayerId{id})->content.shape();
}

// The straight RGBA of one pixel of a layer's pixels.
std::array<float, 4> pixel(const Session& s, std::uint64_t id, std::int32_t x, std::int32_t y) {
  const raster::Surface* surface = document(s).layer(doc::LayerId{id})->surface();
  // The region's right and bottom edges are exclusive, so this reads exactly one pixel.
  std::vector<float> v = surface->read_region({x, y, x + 1, y + 1});
  return {v[0], v[1], v[2], v[3]};
}

// Corners run from (x0, y0) through (x1, y0), which makes knot 2 the one opposite the start.
// Without a `closed` key the subpath is closed.
Value rect_path(double x0, double y0, double x1, double y1, const char* op = "combine") {
  return Value{{"subpaths", Value::array({Value{{"op", op},
                                                {"knots", Value::array({Value::array({x0, y0}), Value::array({x1, y0}),
                                                                        Value::array({x1, y1}), Value::array({x0, y1})})}}})}};
}

TEST(ShapeLayers, CreateNamesPlacesAndRendersTheShape) {
  Session s;
  open(s);
  // With no `kind`, `fill` or `stroke` given, the result is a rectangle filled with the foreground
  // colour and without a stroke. `rect` is x, y, width, height, so this one spans 10 to 30 across
  // and 10 to 20 down.
  const Value info = run(s, "shape.create", Value{{"rect", {10, 10, 20, 10}}});
  const doc::Layer& layer = document(s).layers.back();
  EXPECT_EQ(std::string(layer.name), "Rectangle 1");
  EXPECT_EQ(info["layer"], layer.id.value);
  EXPECT_EQ(info["kind"], "rect");
  EXPECT_EQ(info["fill"], "#ff0000");
  EXPECT_TRUE(info["stroke"].is_null());
  EXPECT_EQ(info["bounds"], Value::array({10, 10, 20, 10}));
  EXPECT_EQ(info["live"], Value::parse(R"({"kind":"rect","rect":[10.0,10.0,20.0,10.0],"radii":[0.0,0.0,0.0,0.0]})"));
  EXPECT_EQ(s.active_doc()->active, layer.id);
  EXPECT_EQ(s.active_doc()->history.entries().back(), "New Shape Layer");
  EXPECT_EQ(pixel(s, layer.id.value, 15, 15), (std::array<float, 4>{1, 0, 0, 1}));
  EXPECT_EQ(pixel(s, layer.id.value, 5, 5)[3], 0);
  EXPECT_EQ(layer.surface()->format(), (color::PixelFormat{color::ColorMode::Rgb, color::SampleType::U8, true}));

  // `kind` is the value the command reports, which can differ from the one requested: "roundRect"
  // comes back as "roundedRect".
  struct Named {
    Value params;
    const char* name;
    const char* kind;
  };
  // Automatic names are numbered separately for each kind of shape. "Rectangle 2" relies on the
  // rectangle made above, while the other kinds start at 1 and a given name is used as it is.
  const Named more[] = {
      {Value{{"rect", {0, 0, 8, 8}}}, "Rectangle 2", "rect"},
      {Value{{"kind", "roundRect"}, {"rect", {0, 0, 40, 40}}}, "Rounded Rectangle 1", "roundedRect"},
      {Value{{"kind", "path"}, {"path", rect_path(1, 1, 5, 5)}}, "Shape 1", "path"},
      {Value{{"kind", "star"}, {"rect", {0, 0, 40, 40}}, {"name", "Sun"}}, "Sun", "star"},
      {Value{{"kind", "line"}, {"from", {0, 0}}, {"to", {30, 30}}}, "Line 1", "line"},
  };
  for (const Named& n : more) {
    const Value r = run(s, "shape.create", n.params);
    EXPECT_EQ(r["name"], n.name);
    EXPECT_EQ(r["kind"], n.kind);
  }
  // Nothing names a layer here, so the info describes the active one, the line created last.
  EXPECT_TRUE(shape_of(s, run(s, "shape.info", Value::object())["layer"].get<std::uint64_t>()).live);
}

TEST(ShapeLayers, CreateRefusals) {
  Session s;
  open(s);
  struct Case {
    Value params;
    const char* message;
  };
  // An empty request counts as a rectangle, hence the complaint about `rect`. Kinds are matched
  // with case, so "Ellipse" fails where "ellipse" would pass.
  const Case cases[] = {
      {Value::object(), "`rect`: [x, y, w, h] is required"},
      {Value{{"kind", "path"}}, "kind \"path\" needs `path`"},
      {Value{{"kind", "Ellipse"}, {"rect", {0, 0, 1, 1}}}, "unknown kind `Ellipse`"},
      {Value{{"rect", {0, 0, 1, 1}}, {"fill", "red"}}, "unrecognised fill \"red\""},
      {Value{{"rect", {0, 0, 1, 1}}, {"stroke", true}}, "stroke must be an object or null"},
      {Value{{"rect", {0, 0, 2e6, 1}}}, "shape coordinates must be finite and within ±1000000 px"},
      {Value{{"rect", {0, 0, 1, 1}}, {"addTo", 1}, {"op", "cut"}}, "unknown `op`"},
  };
  const std::size_t layers = document(s).layers.size();
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(s, "shape.create", c.params), std::string("invalid parameters for `shape.create`: ") + c.message)
        << c.params.dump();
  }
  EXPECT_EQ(document(s).layers.size(), layers);
}

TEST(ShapeLayers, OutlineOnlyAndAddTo) {
  Session s;
  open(s);
  // A null `fill` means no fill, which differs from leaving `fill` out and getting the foreground
  // colour. The stroke gives only a width, so its alignment and paint are defaults.
  const Value outline = run(s, "shape.create", Value{{"rect", {10, 10, 40, 40}}, {"fill", nullptr}, {"stroke", {{"width", 2}}}});
  EXPECT_TRUE(outline["fill"].is_null());
  EXPECT_EQ(outline["stroke"]["width"], 2.0);
  EXPECT_EQ(outline["stroke"]["align"], "center");
  EXPECT_EQ(outline["stroke"]["fill"], "#ff0000");
  const std::uint64_t id = outline["layer"].get<std::uint64_t>();
  EXPECT_EQ(pixel(s, id, 30, 30)[3], 0);  // inside: no fill
  // Centred on the edge at x = 10, a stroke 2 wide covers 9 to 11, so pixel 10 is fully covered.
  EXPECT_EQ(pixel(s, id, 10, 30)[3], 1);  // on the outline

  const std::size_t layers = document(s).layers.size();
  // Adding to a shape appends a subpath to the target layer. The combined outline can no longer be
  // described by rectangle parameters, so the live shape goes and the kind becomes "path".
  const Value cut = run(s, "shape.create", Value{{"rect", {20, 20, 10, 10}}, {"addTo", id}, {"op", "subtract"}});
  EXPECT_EQ(document(s).layers.size(), layers);
  EXPECT_EQ(cut["layer"], id);
  EXPECT_EQ(cut["path"]["subpaths"].size(), 2u);
  EXPECT_EQ(cut["path"]["subpaths"][1]["op"], "subtract");
  EXPECT_EQ(cut["kind"], "path");
  EXPECT_TRUE(cut["live"].is_null());
  EXPECT_EQ(cut["stroke"]["width"], 2.0);  // the target keeps its own paint
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Add Shape");

  // A text id is no layer id: a new layer is made.
  run(s, "shape.create", Value{{"rect", {0, 0, 4, 4}}, {"addTo", std::to_string(id)}});
  EXPECT_EQ(document(s).layers.size(), layers + 1);

  const std::uint64_t pixels = id_of(document(s), "Layer 1").value;
  // The parameter is well formed but names the wrong kind of layer, so the message has no "invalid
  // parameters" prefix.
  EXPECT_EQ(error_of(s, "shape.create", Value{{"rect", {0, 0, 4, 4}}, {"addTo", pixels}}),
            "layer " + std::to_string(pixels) + " is a Pixel layer, not a shape layer");
}

TEST(ShapeLayers, EditRegeneratesKeepsOrDropsTheLiveShape) {
  Session s;
  open(s);
  const std::uint64_t rect = run(s, "shape.create", Value{{"rect", {0, 0, 10, 10}}})["layer"].get<std::uint64_t>();
  const std::uint64_t ellipse =
      run(s, "shape.create", Value{{"kind", "ellipse"}, {"rect", {0, 0, 10, 10}}})["layer"].get<std::uint64_t>();
  const std::uint64_t free = run(s, "shape.create", Value{{"kind", "path"}, {"path", rect_path(0, 0, 5, 5)}})["layer"]
                                 .get<std::uint64_t>();

  // With no `kind`, the layer's current one is kept and the path is rebuilt from the new `rect`.
  // Knot 2 is the far corner, so it shows the new size.
  EXPECT_EQ(run(s, "shape.edit", Value{{"layer", rect}, {"rect", {0, 0, 20, 20}}})["path"]["subpaths"][0]["knots"][2]["anchor"],
            Value::array({20.0, 20.0}));
  EXPECT_EQ(run(s, "shape.edit", Value{{"layer", ellipse}, {"rect", {0, 0, 20, 20}}})["kind"], "ellipse");
  EXPECT_EQ(error_of(s, "shape.edit", Value{{"layer", free}, {"rect", {0, 0, 20, 20}}}),
            "invalid parameters for `shape.edit`: this shape has no live-shape parameters; pass `kind` or `path`");
  // shape.create accepts "path" as a kind, but here `kind` must name a live shape; a free outline
  // is set through `path`.
  EXPECT_EQ(error_of(s, "shape.edit", Value{{"layer", free}, {"kind", "path"}}),
            "invalid parameters for `shape.edit`: unknown kind `path`");

  // Changing the kind keeps the current rectangle, 20 by 20 from the edit above. A star has an
  // outer and an inner knot per point, so 6 sides give 12 knots.
  const Value star = run(s, "shape.edit", Value{{"layer", rect}, {"kind", "star"}, {"sides", 6}});
  EXPECT_EQ(star["kind"], "star");
  EXPECT_EQ(star["live"]["rect"], Value::parse("[0.0, 0.0, 20.0, 20.0]"));
  EXPECT_EQ(star["path"]["subpaths"][0]["knots"].size(), 12u);

  // Repeating the current parameters keeps the path and the Photoshop data read with it.
  auto raw = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
  {
    // Puts marker data on the layer through a committed copy, so the next edits show whether it
    // survives.
    doc::Document d = document(s);
    d.layer_mut(doc::LayerId{rect})->content.shape()->psd_raw = raw;
    ASSERT_TRUE(s.commit_edit("test", std::move(d), s.active_doc()->active));
  }
  run(s, "shape.edit", Value{{"layer", rect}, {"kind", "star"}, {"sides", 6}});
  // Comparing shared pointers compares addresses, so this passes only if the very same data was
  // kept, not an equal copy.
  EXPECT_EQ(shape_of(s, rect).psd_raw, raw);
  run(s, "shape.edit", Value{{"layer", rect}, {"sides", 7}});
  EXPECT_EQ(shape_of(s, rect).psd_raw, nullptr);

  // A single "radius" rounds all four corners, when the shape is made and when it is edited.
  const Value rounded = run(s, "shape.create", Value{{"kind", "roundedRect"}, {"rect", {0, 0, 40, 40}}, {"radius", 4}});
  EXPECT_EQ(rounded["live"]["radii"], Value::parse("[4.0, 4.0, 4.0, 4.0]"));
  const Value rerounded = run(s, "shape.edit", Value{{"layer", rounded["layer"]}, {"radius", 6}});
  EXPECT_EQ(rerounded["live"]["radii"], Value::parse("[6.0, 6.0, 6.0, 6.0]"));

  // An explicit `path` replaces the ellipse outright, and its live parameters go with it.
  const Value replaced = run(s, "shape.edit", Value{{"layer", ellipse}, {"path", rect_path(1, 1, 2, 2)}});
  EXPECT_TRUE(replaced["live"].is_null());
  EXPECT_EQ(replaced["kind"], "path");
}

TEST(ShapeLayers, EditOperationsRulesPaintAndName) {
  Session s;
  open(s);
  Value three = rect_path(0, 0, 30, 30);
  three["subpaths"].push_back(rect_path(5, 5, 10, 10)["subpaths"][0]);
  three["subpaths"].push_back(rect_path(15, 15, 20, 20)["subpaths"][0]);
  const std::uint64_t id = run(s, "shape.create", Value{{"kind", "path"}, {"path", three}})["layer"].get<std::uint64_t>();
  const auto ops = [&](const Value& info) {
    std::vector<std::string> out;
    for (const Value& sp : info["path"]["subpaths"]) out.push_back(sp["op"]);
    return out;
  };
  // Without `subpath`, the operation goes to every subpath but the first. The next edit names
  // subpath 0 and changes that one alone.
  EXPECT_EQ(ops(run(s, "shape.edit", Value{{"layer", id}, {"op", "exclude"}})),
            (std::vector<std::string>{"combine", "exclude", "exclude"}));
  EXPECT_EQ(ops(run(s, "shape.edit", Value{{"layer", id}, {"op", "intersect"}, {"subpath", 0}})),
            (std::vector<std::string>{"intersect", "exclude", "exclude"}));
  EXPECT_EQ(error_of(s, "shape.edit", Value{{"layer", id}, {"op", "exclude"}, {"subpath", 3}}),
            "invalid parameters for `shape.edit`: no such subpath");
  EXPECT_EQ(error_of(s, "shape.edit", Value{{"layer", id}, {"op", "cut"}}),
            "invalid parameters for `shape.edit`: unknown op `cut`");

  EXPECT_EQ(run(s, "shape.edit", Value{{"layer", id}, {"fillRule", "EvenOdd"}})["path"]["fillRule"], "evenodd");
  // Letter case is ignored in "EvenOdd", but the hyphenated spelling isn't recognised: it raises
  // no error and sets the rule to nonzero.
  EXPECT_EQ(run(s, "shape.edit", Value{{"layer", id}, {"fillRule", "even-odd"}})["path"]["fillRule"], "nonzero");

  run(s, "shape.edit", Value{{"layer", id}, {"stroke", {{"color", "#00ff00"}, {"dashes", {2, 1}}}}});
  // A stroke object is merged into the existing stroke, so giving only a width keeps the colour
  // and dashes set just before.
  const Value wider = run(s, "shape.edit", Value{{"layer", id}, {"stroke", {{"width", 5}}}});
  EXPECT_EQ(wider["stroke"]["fill"], "#00ff00");
  EXPECT_EQ(wider["stroke"]["dashes"], Value::parse("[2.0, 1.0]"));
  EXPECT_TRUE(run(s, "shape.edit", Value{{"layer", id}, {"stroke", false}})["stroke"].is_null());
  EXPECT_TRUE(run(s, "shape.edit", Value{{"layer", id}, {"fill", nullptr}})["fill"].is_null());
  // With neither fill nor stroke nothing is painted, so there are no bounds, although the path
  // still has its subpaths.
  EXPECT_TRUE(run(s, "shape.info", Value{{"layer", id}})["bounds"].is_null());

  const std::size_t steps = s.active_doc()->history.entries().size();
  // The name is valid and the fill is not. The edit is all or nothing, so the layer must keep the
  // name "Shape 1" and no step may be recorded.
  EXPECT_EQ(error_of(s, "shape.edit", Value{{"layer", id}, {"name", "New"}, {"fill", 5}}),
            "invalid parameters for `shape.edit`: unrecognised fill 5");
  EXPECT_EQ(std::string(document(s).layer(doc::LayerId{id})->name), "Shape 1");
  EXPECT_EQ(s.active_doc()->history.entries().size(), steps);
  run(s, "shape.edit", Value{{"layer", id}});
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Edit Shape");
  EXPECT_EQ(run(s, "shape.edit", Value{{"layer", id}, {"move", {3, 4}}})["path"]["subpaths"][0]["knots"][0]["anchor"],
            Value::parse("[3.0, 4.0]"));
}

// The built-in Grid pattern is 16 × 16 white with a grey (0.55) top row and left column, so a
// pattern-filled shape shows grid lines every 16 pixels from its top-left corner.
TEST(ShapeLayers, PatternFillsAndStrokesDrawTheDocumentsCopy) {
  Session s;
  open(s);
  ASSERT_TRUE(document(s).patterns.empty());
  const Value info = run(s, "shape.create", Value{{"rect", {3, 5, 40, 30}}, {"fill", {{"pattern", "Grid"}}}});
  const std::uint64_t id = info["layer"].get<std::uint64_t>();
  EXPECT_EQ(info["fill"], Value::parse(R"({"pattern":"Grid","scale":100.0})"));
  // The library's pattern was copied into the document, as pattern fill layers copy theirs.
  ASSERT_EQ(document(s).patterns.size(), 1u);
  EXPECT_EQ(document(s).patterns[0].name, "Grid");
  // The layer stores 8-bit samples, so 0.55 is rounded to 140 / 255 before the exact comparison;
  // 0.55f itself would never match.
  const float line = std::round(0.55f * 255.0f) / 255.0f;
  for (std::int32_t y = 5; y < 35; ++y) {
    for (std::int32_t x = 3; x < 43; ++x) {
      // Counting starts at the shape's corner (3, 5), so the lines fall on x = 3, 19 and 35 and on
      // y = 5 and 21.
      const float want = ((x - 3) % 16 == 0 || (y - 5) % 16 == 0) ? line : 1.0f;
      // ASSERT stops at the first wrong pixel; otherwise a shifted pattern could report hundreds
      // of failures from the 1200 checked.
      ASSERT_EQ(pixel(s, id, x, y), (std::array<float, 4>{want, want, want, 1})) << x << "," << y;
    }
  }
  // The pattern moves with the shape.
  run(s, "shape.edit", Value{{"layer", id}, {"move", {2, 0}}});
  // After the move the left edge is at x = 5, so the line is there and x = 6 is white. Row 10 is
  // used because no horizontal line crosses it.
  EXPECT_EQ(pixel(s, id, 5, 10)[0], line);
  EXPECT_EQ(pixel(s, id, 6, 10)[0], 1.0f);
  // A canvas change draws the shape again with its pattern, not empty.
  run(s, "image.canvasSize", Value{{"width", 120}, {"height", 90}, {"anchor", "topLeft"}});
  // The canvas grew from its top-left corner, so the shape keeps its coordinates and the same
  // pixels can be checked again.
  EXPECT_EQ(pixel(s, id, 5, 10)[0], line);
  EXPECT_EQ(pixel(s, id, 6, 10), (std::array<float, 4>{1, 1, 1, 1}));

  // A stroke painted with a pattern draws it too; a name nothing holds draws nothing.
  run(s, "shape.edit", Value{{"layer", id}, {"fill", nullptr}, {"stroke", {{"width", 4}, {"fill", {{"pattern", "Grid"}}}}}});
  EXPECT_EQ(pixel(s, id, 5, 6)[3], 1.0f);
  // Using the pattern again finds the copy already in the document instead of adding a second one.
  EXPECT_EQ(document(s).patterns.size(), 1u);
  // The edit itself succeeds with an unknown pattern name; only the drawing comes out empty, so
  // alpha is the thing to check.
  run(s, "shape.edit", Value{{"layer", id}, {"stroke", {{"fill", {{"pattern", "No Such Pattern"}}}}}});
  EXPECT_EQ(pixel(s, id, 5, 6)[3], 0.0f);
}

TEST(ShapeLayers, WrongKindsAndLocks) {
  Session s;
  doc::Document d = test::document_with({"Layer 1"});
  d.layers.push_back(test::group_layer("Group 1", {}));
  s.add_document(std::move(d), std::nullopt);
  const std::uint64_t pixels = id_of(document(s), "Layer 1").value;
  const std::uint64_t group = id_of(document(s), "Group 1").value;
  EXPECT_EQ(error_of(s, "shape.info", Value{{"layer", pixels}}),
            "layer " + std::to_string(pixels) + " is a Pixel layer, not a shape layer");
  EXPECT_EQ(error_of(s, "shape.edit", Value{{"layer", group}}),
            "layer " + std::to_string(group) + " is a Group layer, not a shape layer");
  // With a group active, the clipboard commands are unavailable whatever `layer` says.
  EXPECT_EQ(s.disabled_reason_with("path.style.copyFill", Value::object()), "active layer is not a shape layer");

  // Creating the shape also makes it active. That is why the next disabled reason is about its
  // missing stroke and no longer about the layer type.
  const std::uint64_t id = run(s, "shape.create", Value{{"rect", {0, 0, 10, 10}}})["layer"].get<std::uint64_t>();
  EXPECT_EQ(s.disabled_reason_with("path.style.copyStroke", Value::object()), "shape has no stroke");
  {
    doc::Document locked = document(s);
    // Only the pixel lock is set, and it is enough to block both editing the shape and adding
    // another shape to it.
    locked.layer_mut(doc::LayerId{id})->locks.pixels = true;
    ASSERT_TRUE(s.commit_edit("lock", std::move(locked), s.active_doc()->active));
  }
  EXPECT_EQ(error_of(s, "shape.edit", Value{{"layer", id}, {"rect", {0, 0, 5, 5}}}), "shape layer is locked");
  EXPECT_EQ(error_of(s, "shape.create", Value{{"rect", {0, 0, 5, 5}}, {"addTo", id}}), "shape layer is locked");
  // Rasterizing consults no lock.
  EXPECT_EQ(run(s, "shape.rasterize", Value::object()), (Value{{"layer", id}}));
  EXPECT_TRUE(document(s).layer(doc::LayerId{id})->content.raster());
}

}  // namespace
}  // namespace ostrel::engine
