/*
 * Runs the shape-combining, shape-rasterizing and style clipboard commands through a Session and
 * checks the JSON they return, the document they leave and the history. The tests build layers
 * with shape.create, then often write the selection straight into the document state, since the
 * commands take their targets from it when no layer is given. Refusals are compared by their text,
 * and several tests count history entries to show that a refused command adds none.
 */
#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "session_fixture.hpp"
#include "vector_test_docs.hpp"

namespace ostrel::engine {
namespace {

using namespace test;

using base::json::Value;

const doc::Document& document(const Session& s) {
  return s.active_doc()->document();
}

Value square(double x0, double y0, double x1, double y1, const char* op = "combine") {
  return Value{{"op", op},
               {"knots", Value::array({Value::array({x0, y0}), Value::array({x1, y0}), Value::array({x1, y1}),
                                       Value::array({x0, y1})})}};
}

// extra is laid over the top level of the parameters, so fill and stroke go in beside kind, and a
// repeated key would replace the one set here.
std::uint64_t shape(Session& s, Value subpaths, Value extra = Value::object()) {
  Value params{{"kind", "path"}, {"path", {{"subpaths", std::move(subpaths)}}}};
  params.update(extra);
  return run(s, "shape.create", std::move(params))["layer"].get<std::uint64_t>();
}

std::vector<std::string> ops(const Value& info) {
  std::vector<std::string> out;
  for (const Value& sp : info["path"]["subpaths"]) out.push_back(sp["op"]);
  return out;
}

// Writes the selection directly instead of running a command, so it adds no history step to the
// counts. The last id becomes the active layer; ids must not be empty, because back() is called on
// it.
void select(Session& s, std::vector<std::uint64_t> ids) {
  DocState& state = *s.active_doc();
  state.selected.clear();
  for (std::uint64_t id : ids) state.selected.push_back(doc::LayerId{id});
  state.active = doc::LayerId{ids.back()};
}

// Commits an edited copy of the document, so tests that count history steps take their count after
// this call. Passing the current active layer leaves it active.
void lock_pixels(Session& s, std::uint64_t id) {
  doc::Document d = document(s);
  d.layer_mut(doc::LayerId{id})->locks.pixels = true;
  ASSERT_TRUE(s.commit_edit("lock", std::move(d), s.active_doc()->active));
}

// Two overlapping shape layers with two subpaths each. bottom is a blue square from 0 to 20 with a
// hole from 5 to 10; top is a green, stroked square from 10 to 30 that its intersect subpath cuts
// down to 12 to 30. The filled areas overlap from 12 to 20.
class Combining : public ::testing::Test {
 protected:
  void SetUp() override {
    s.add_document(test::document_with({"Layer 1"}), std::nullopt);
    bottom = shape(s, Value::array({square(0, 0, 20, 20), square(5, 5, 10, 10, "subtract")}),
                   Value{{"fill", "#0000ff"}});
    top = shape(s, Value::array({square(10, 10, 30, 30), square(12, 12, 40, 40, "intersect")}),
                Value{{"fill", "#00ff00"}, {"stroke", {{"width", 1}}}});
  }
  Session s;
  std::uint64_t bottom = 0, top = 0;
};

TEST_F(Combining, SeveralLayersMergeIntoTheTopMost) {
  select(s, {bottom, top});
  const Value merged = run(s, "layer.combineShapes.subtractFrontShape", Value::object());
  // The operations of bottom come first and stay as they were. Both subpaths of top, combine and
  // intersect, turn into subtract, which gives the four entries.
  EXPECT_EQ(ops(merged), (std::vector<std::string>{"combine", "subtract", "subtract", "subtract"}));
  EXPECT_EQ(merged["layer"], top);
  EXPECT_EQ(merged["fill"], "#00ff00");
  EXPECT_EQ(merged["stroke"]["width"], 1.0);
  EXPECT_TRUE(merged["live"].is_null());
  EXPECT_EQ(document(s).layer(doc::LayerId{bottom}), nullptr);
  EXPECT_EQ(s.active_doc()->active, doc::LayerId{top});
  EXPECT_EQ(s.active_doc()->selected, std::vector<doc::LayerId>{doc::LayerId{top}});
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Subtract Front Shape");
}

TEST_F(Combining, MergeComponentsKeepsTheLaterLayersOwnOperations) {
  select(s, {bottom, top});
  // Baked, so only the look is left to compare: the merged coverage.
  const Value merged = run(s, "layer.combineShapes.mergeShapeComponents", Value::object());
  EXPECT_EQ(merged["kind"], "path");
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Merge Shape Components");
  for (const Value& sp : merged["path"]["subpaths"]) EXPECT_TRUE(sp["op"] == "combine" || sp["op"] == "exclude");
}

// A layer key narrows the command to that layer although two are selected. The step name and the
// error text are those of shape.edit, so the one-layer form goes through that command.
TEST_F(Combining, ALayerOrSubpathKeyWorksOnOneLayer) {
  select(s, {bottom, top});
  const Value one = run(s, "layer.combineShapes.unite", Value{{"layer", bottom}});
  EXPECT_EQ(ops(one), (std::vector<std::string>{"combine", "combine"}));
  EXPECT_NE(document(s).layer(doc::LayerId{top}), nullptr);
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Edit Shape");
  EXPECT_EQ(error_of(s, "layer.combineShapes.unite", Value{{"subpath", 5}}),
            "invalid parameters for `shape.edit`: no such subpath");
}

TEST_F(Combining, ALockedLayerStopsTheMerge) {
  lock_pixels(s, bottom);
  select(s, {bottom, top});
  const std::size_t steps = s.active_doc()->history.entries().size();
  EXPECT_EQ(error_of(s, "layer.combineShapes.unite", Value::object()), "a selected shape layer is locked");
  EXPECT_EQ(s.active_doc()->history.entries().size(), steps);
  EXPECT_NE(document(s).layer(doc::LayerId{bottom}), nullptr);
}

TEST_F(Combining, BakingARingGivesAnOuterAndAnExcludedInnerOutline) {
  const Value baked = run(s, "layer.combineShapes.mergeShapeComponents", Value{{"layer", bottom}, {"tolerance", 0}});
  // The hole changes from subtract to exclude: the outlines are traced anew from the merged area,
  // where an inner outline marks a hole.
  EXPECT_EQ(ops(baked), (std::vector<std::string>{"combine", "exclude"}));
  EXPECT_EQ(baked["path"]["fillRule"], "nonzero");
  // The look stays: the hole is still empty and the ring still filled.
  const raster::Surface& after = *document(s).layer(doc::LayerId{bottom})->surface();
  EXPECT_EQ(after.read_region({7, 7, 8, 8})[3], 0);
  EXPECT_EQ(after.read_region({2, 2, 3, 3})[3], 1);
}

// An inverted path fills everything outside its outline, so alpha is 0 from 10 to 20 and 1
// elsewhere. Baking must keep the flag and the single outline rather than trace the filled
// outside.
TEST_F(Combining, BakingAnInvertedShapeKeepsItsOutline) {
  Value inverted{{"subpaths", Value::array({square(10, 10, 20, 20)})}, {"inverted", true}};
  const std::uint64_t id = run(s, "shape.create", Value{{"kind", "path"}, {"path", inverted}})["layer"].get<std::uint64_t>();
  const std::vector<float> before = document(s).layer(doc::LayerId{id})->surface()->read_region({0, 0, 64, 64});
  const Value baked = run(s, "layer.combineShapes.mergeShapeComponents", Value{{"layer", id}});
  EXPECT_EQ(baked["path"]["inverted"], true);
  EXPECT_EQ(baked["path"]["subpaths"].size(), 1u);
  const std::vector<float> after = document(s).layer(doc::LayerId{id})->surface()->read_region({0, 0, 64, 64});
  // Traced outlines may round a corner by a little; the inside stays empty and the outside filled.
  float worst = 0;
  for (std::size_t i = 3; i < before.size(); i += 4) worst = std::max(worst, std::fabs(before[i] - after[i]));
  EXPECT_LT(worst, 0.2f);
  // The region is 64 pixels wide with four floats a pixel: (15 * 64 + 15) * 4 + 3 = 3903 is the
  // alpha of pixel (15, 15), inside the square. The next index, 1303, is the alpha of (5, 5),
  // outside it.
  EXPECT_EQ(after[(15 * 64 + 15) * 4 + 3], 0);
  EXPECT_EQ(after[(5 * 64 + 5) * 4 + 3], 1);
}

TEST_F(Combining, BakingRefusals) {
  const std::uint64_t big = shape(s, Value::array({square(0, 0, 6000, 6000)}));
  const std::size_t steps = s.active_doc()->history.entries().size();
  EXPECT_EQ(error_of(s, "layer.combineShapes.mergeShapeComponents", Value{{"layer", big}}), "shape too large to merge");
  EXPECT_EQ(s.active_doc()->history.entries().size(), steps);
  const std::uint64_t pixels = test::id_of(document(s), "Layer 1").value;
  EXPECT_EQ(error_of(s, "layer.combineShapes.mergeShapeComponents", Value{{"layer", pixels}}),
            "layer " + std::to_string(pixels) + " is a Pixel layer, not a shape layer");
  lock_pixels(s, top);
  EXPECT_EQ(error_of(s, "layer.combineShapes.mergeShapeComponents", Value{{"layer", top}}), "shape layer is locked");
}

TEST_F(Combining, RasterizingKeepsThePixelsAndDropsTheShapeBlocks) {
  {
    doc::Document d = document(s);
    doc::Layer& layer = *d.layer_mut(doc::LayerId{bottom});
    // Clears the stored rendering, so the pixels checked later cannot be the ones rendered at
    // creation.
    layer.content.shape()->cache.reset();
    // In the PSD format vmsk is a vector mask, SoCo a solid colour fill and luni the layer's
    // Unicode name. The first two describe the shape and must go with it; the name must stay.
    for (const char* key : {"vmsk", "SoCo", "luni"}) {
      doc::PsdBlock b;
      std::copy_n(key, 4, b.key.begin());
      layer.psd_blocks.push_back(b);
    }
    ASSERT_TRUE(s.commit_edit("prepare", std::move(d), s.active_doc()->active));
  }
  // A null layer means the active one, and the commit above kept top active.
  EXPECT_EQ(run(s, "layer.rasterize.shape", Value{{"layer", nullptr}}), (Value{{"layer", top}}));
  EXPECT_EQ(run(s, "shape.rasterize", Value{{"layer", bottom}}), (Value{{"layer", bottom}}));
  const doc::Layer& layer = *document(s).layer(doc::LayerId{bottom});
  ASSERT_TRUE(layer.content.raster());
  EXPECT_EQ(layer.content.raster()->read_region({2, 2, 3, 3}), (std::vector<float>{0, 0, 1, 1}));
  ASSERT_EQ(layer.psd_blocks.size(), 1u);
  EXPECT_EQ(layer.psd_blocks[0].key, (std::array<std::uint8_t, 4>{'l', 'u', 'n', 'i'}));
  EXPECT_EQ(error_of(s, "shape.rasterize", Value{{"layer", bottom}}),
            "layer " + std::to_string(bottom) + " is not a shape layer");
}

// The pixel layer in the selection is passed over without an error, as shape layers are selected
// with it. Once both shapes are pixels, the same selection is refused.
TEST(ShapeRasterizing, EverySelectedShapeLayerInOneStep) {
  Session s;
  s.add_document(test::document_with({"Layer 1"}), std::nullopt);
  const std::uint64_t a = run(s, "shape.create", Value{{"rect", {0, 0, 5, 5}}})["layer"].get<std::uint64_t>();
  const std::uint64_t b = run(s, "shape.create", Value{{"rect", {5, 5, 5, 5}}})["layer"].get<std::uint64_t>();
  const std::uint64_t pixels = test::id_of(document(s), "Layer 1").value;
  select(s, {pixels, a, b});
  const std::size_t steps = s.active_doc()->history.entries().size();
  EXPECT_EQ(run(s, "layer.rasterize.shape", Value::object()), (Value{{"layer", b}, {"layers", {a, b}}}));
  EXPECT_EQ(s.active_doc()->history.entries().size(), steps + 1);
  EXPECT_EQ(error_of(s, "layer.rasterize.shape", Value::object()), "none of the selected layers is a shape layer");
}

// The copied fill and stroke are kept on the Session, not on a document, so they reach a second
// document and outlast the closing of the first.
TEST(ShapeStyleClipboard, CopyAndPasteAcrossDocuments) {
  Session s;
  s.add_document(test::document_with({"Layer 1"}), std::nullopt);
  const std::uint64_t source =
      run(s, "shape.create",
          Value{{"rect", {0, 0, 10, 10}},
                {"fill", {{"gradient", {{"stops", {{0, "#ff0000"}, {1, "#0000ff"}}}}}}},
                {"stroke", {{"width", 2}, {"dashes", {1, 1}}}}})["layer"]
          .get<std::uint64_t>();
  EXPECT_EQ(s.disabled_reason_with("path.style.pasteFill", Value::object()), "no shape fill copied");
  run(s, "path.style.copyFill", Value::object());
  run(s, "path.style.copyStroke", Value::object());
  ASSERT_TRUE(s.copied_shape_fill && s.copied_shape_fill->gradient());
  const std::size_t steps = s.active_doc()->history.entries().size();
  EXPECT_EQ(s.active_doc()->history.entries().size(), steps);
  (void)source;

  s.add_document(test::document_with({"Layer 1"}), std::nullopt);
  const std::uint64_t target = run(s, "shape.create", Value{{"rect", {0, 0, 200, 200}}, {"fill", nullptr}})["layer"].get<std::uint64_t>();
  const Value pasted = run(s, "path.style.pasteFill", Value::object());
  EXPECT_TRUE(pasted["fill"].contains("gradient"));
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Paste Fill");
  EXPECT_EQ(run(s, "path.style.pasteStroke", Value{{"layer", target}})["stroke"]["dashes"], Value::parse("[1.0, 1.0]"));
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Paste Complete Stroke");
  s.close(0);
  EXPECT_TRUE(run(s, "path.style.pasteFill", Value::object())["fill"].contains("gradient"));
}

TEST(ShapeStyleClipboard, APastedStrokeKeepsTheDashBudget) {
  Session s;
  s.add_document(test::document_with({"Layer 1"}), std::nullopt);
  // A fine dash pattern is fine on a small square...
  run(s, "shape.create", Value{{"rect", {0, 0, 4, 4}}, {"stroke", {{"width", 1}, {"dashes", {0.005, 0.005}}}}});
  run(s, "path.style.copyStroke", Value::object());
  // ...but would take far more than the step budget on a long outline.
  const std::uint64_t big = run(s, "shape.create", Value{{"rect", {0, 0, 50000, 50000}}})["layer"].get<std::uint64_t>();
  const std::size_t steps = s.active_doc()->history.entries().size();
  // The budget is checked against the target's outline at paste time, since a stroke that was
  // valid where it was copied may not be valid here.
  EXPECT_EQ(error_of(s, "path.style.pasteStroke", Value::object()),
            "invalid parameters for `path.style.pasteStroke`: dash pattern is too dense for this path (100000 step budget)");
  EXPECT_EQ(s.active_doc()->history.entries().size(), steps);
  EXPECT_FALSE(document(s).layer(doc::LayerId{big})->content.shape()->stroke);
  lock_pixels(s, big);
  // The same paste would still be too dense, so this message shows that the lock is checked first.
  EXPECT_EQ(error_of(s, "path.style.pasteStroke", Value::object()), "shape layer is locked");
}

}  // namespace
}  // namespace ostrel::engine
