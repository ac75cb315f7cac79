/*
 * Runs the merge and flatten commands by id through a Session and checks what they leave behind.
 * Each test builds a document in memory from small flat-coloured layers, opens it in a fresh
 * Session, then reads back the layer list, pixels, active layer or history, or the text of a
 * refusal. The layers vector runs from bottom to top, so index 0 is the lowest layer. Ids that a
 * test needs later are read before the layer or document is moved away.
 */
#include "merge_cmds.hpp"

#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using namespace cmds;

using base::json::Value;
using color::ColorMode;
using color::SampleType;
using doc::LayerId;
using geom::Rect;

// The vector is sized to the surface's channel count, so with RGB and alpha index 3 is the alpha.
std::vector<float> pixel(const raster::Surface& surface, std::int32_t x, std::int32_t y) {
  std::vector<float> out(surface.format().channels());
  surface.read_pixel(x, y, out);
  return out;
}

// A success gives an empty string, so a test that expects a refusal text also fails when the
// command goes through.
std::string error_of(const EngineResult<Value>& r) {
  return r ? "" : r.error().message();
}

// The active document is dereferenced unchecked, so one must be open before this is called.
const doc::Document& document(const Session& s) {
  return s.active_doc()->document();
}

// The rectangle holds edges, not a size: {10, 10, 24, 24} covers x and y from 10 up to, but not
// including, 24. It may reach past the canvas.
doc::Layer filled(std::string name, const Rect& rect, std::array<float, 4> rgba) {
  doc::Layer layer = test::pixel_layer(std::move(name));
  layer.content.raster()->fill_rect(rect, rgba);
  return layer;
}

// With no `active` the session's own choice of layer stands. Tests that then run a command without
// a `layer` parameter rely on that choice.
void open(Session& s, doc::Document d, std::optional<LayerId> active = std::nullopt) {
  s.add_document(std::move(d), std::nullopt);
  if (active) {
    EXPECT_TRUE(s.select_layer(*active));
  }
}

doc::Document blank(std::uint32_t w = 16, std::uint32_t h = 16) {
  return doc::Document("Untitled", w, h, ColorMode::Rgb, SampleType::U8);
}

// The lower layer gives the result its identity (id, name, blend mode, label), while the upper
// layer's opacity is spent on the pixels and must not survive as a property.
TEST(MergeDown, BakesTheUpperLayerIntoTheLowerOnesPlace) {
  doc::Document d = blank();
  doc::Layer lower = filled("Lower", {0, 0, 16, 16}, {1, 1, 1, 1});
  lower.blend = color::blend::BlendMode::Multiply;
  lower.label = doc::LabelColor::Red;
  const LayerId lower_id = lower.id;
  doc::Layer upper = filled("Upper", {0, 0, 16, 16}, {0, 0, 0, 1});
  upper.opacity = 0.5f;
  d.layers = {std::move(lower), std::move(upper)};
  Session s;
  open(s, std::move(d));
  ASSERT_TRUE(s.execute("layer.mergeDown", Value()));
  ASSERT_EQ(document(s).layers.size(), 1u);
  const doc::Layer& merged = document(s).layers[0];
  EXPECT_EQ(merged.id, lower_id);
  EXPECT_EQ(merged.name, "Lower");
  EXPECT_EQ(merged.blend, color::blend::BlendMode::Multiply);
  EXPECT_EQ(merged.opacity, 1.0f);
  EXPECT_EQ(merged.label, doc::LabelColor::Red);
  const std::vector<float> px = pixel(*merged.content.raster(), 4, 4);
  // Black at half opacity over white is 0.5, or 127.5 in 8 bits, which has no exact byte; one
  // 8-bit step of tolerance admits either neighbour.
  EXPECT_NEAR(px[0], 0.5f, 1.0f / 255.0f);
  EXPECT_EQ(px[3], 1.0f);
  EXPECT_EQ(s.active_doc()->active, lower_id);
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Merge Down");
}

// The upper layer reaches 8 pixels past the 16 x 16 canvas. The pixel at 12,12 is inside and is
// merged in both runs; 20,20 is outside and must survive only in an ordinary layer.
TEST(MergeDown, KeepsPixelsBeyondTheCanvasExceptOnTheBackground) {
  for (bool background : {false, true}) {
    doc::Document d = blank();
    doc::Layer lower = filled("Lower", {0, 0, 16, 16}, {1, 1, 1, 1});
    // Locked transparency together with locked position is what makes the lower layer a Background
    // in the second run.
    lower.locks.transparency = lower.locks.position = background;
    doc::Layer upper = filled("Upper", {10, 10, 24, 24}, {1, 0, 0, 1});
    d.layers = {std::move(lower), std::move(upper)};
    Session s;
    open(s, std::move(d));
    ASSERT_TRUE(s.execute("layer.mergeDown", Value()));
    const raster::Surface& merged = *document(s).layers[0].content.raster();
    EXPECT_EQ(pixel(merged, 12, 12), (std::vector<float>{1, 0, 0, 1}));
    EXPECT_EQ(pixel(merged, 20, 20)[3], background ? 0.0f : 1.0f) << background;
  }
}

// The stack is Base, Clipped, then a group holding Inside. Inside is the lowest layer of its
// group, so it has nothing to merge into even though Clipped lies under the group.
TEST(MergeDown, ClippingAndItsRefusals) {
  doc::Document d = blank();
  d.layers.push_back(filled("Base", {0, 0, 4, 4}, {1, 1, 1, 1}));
  doc::Layer clipped = filled("Clipped", {0, 0, 4, 4}, {1, 0, 0, 1});
  clipped.clipped = true;
  d.layers.push_back(std::move(clipped));
  d.layers.push_back(test::group_layer("Group", {test::pixel_layer("Inside")}));
  const LayerId inside = test::id_of(d, "Inside");
  const LayerId base = d.layers[0].id;
  Session s;
  open(s, std::move(d), inside);
  EXPECT_EQ(error_of(s.execute("layer.mergeDown", Value())), "no layer below to merge into");
  EXPECT_EQ(error_of(s.execute("layer.mergeDown", Value{{"layer", base.value}})),
            "no layer below to merge into");
  // The layer can be given by name as well as by numeric id.
  ASSERT_TRUE(s.execute("layer.mergeDown", Value{{"layer", "Clipped"}}));
  // The result takes Base's place, so the upper layer's clipping flag goes away with it.
  EXPECT_FALSE(document(s).layers[0].clipped);
  EXPECT_EQ(document(s).layers.size(), 2u);
  // The two refusals before the successful merge leave no step in the history.
  EXPECT_EQ(s.active_doc()->history.entries(), (std::vector<std::string>{"Open", "Merge Down"}));
}

// The group's 0.4 opacity stays on the merged layer, so its pixels must be composited at full
// alpha. Baking it in as well would apply it twice, giving 0.16.
TEST(MergeGroup, CompositesTheGroupAtFullStrength) {
  doc::Document d = blank();
  doc::Layer group = test::group_layer("Group", {filled("A", {0, 0, 8, 8}, {0, 0, 1, 1})});
  group.opacity = 0.4f;
  const LayerId gid = group.id;
  d.layers.push_back(std::move(group));
  d.layers.push_back(filled("Pixels", {0, 0, 2, 2}, {1, 1, 1, 1}));
  const LayerId pixels = d.layers.back().id;
  Session s;
  // The group is selected explicitly because another layer lies above it.
  open(s, std::move(d), gid);
  auto r = s.execute("layer.mergeGroup", Value());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["layer"], gid.value);
  const doc::Layer& merged = document(s).layers[0];
  EXPECT_EQ(merged.id, gid);
  EXPECT_EQ(merged.opacity, 0.4f);
  EXPECT_EQ(merged.blend, color::blend::BlendMode::Normal);  // Pass Through becomes Normal
  ASSERT_TRUE(merged.content.raster());
  EXPECT_EQ(pixel(*merged.content.raster(), 3, 3), (std::vector<float>{0, 0, 1, 1}));
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Merge Group");

  EXPECT_EQ(error_of(s.execute("layer.mergeGroup", Value{{"layer", pixels.value}})),
            "Merge Group needs a group");
  // An id that matches no layer gets the same message as a layer that is not a group.
  EXPECT_EQ(error_of(s.execute("layer.mergeGroup", Value{{"layer", 999999}})), "Merge Group needs a group");
}

TEST(MergeGroup, RefusesAHiddenGroup) {
  doc::Document d = blank();
  doc::Layer group = test::group_layer("Group", {test::pixel_layer("A")});
  group.visible = false;
  d.layers.push_back(std::move(group));
  Session s;
  open(s, std::move(d));
  EXPECT_EQ(error_of(s.execute("layer.mergeGroup", Value())), "the group is hidden");
  // The one entry is the opening of the document.
  EXPECT_EQ(s.active_doc()->history.entries().size(), 1u);
}

// One layer is empty and the other is hidden, so nothing visible covers the canvas. The red of the
// hidden layer must not show, and the result is white.
TEST(FlattenImage, GivesOneOpaqueBackground) {
  doc::Document d = blank(20, 10);
  d.layers.push_back(test::pixel_layer("Empty"));
  doc::Layer hidden = filled("Hidden", {0, 0, 20, 10}, {1, 0, 0, 1});
  hidden.visible = false;
  d.layers.push_back(std::move(hidden));
  Session s;
  open(s, std::move(d));
  ASSERT_TRUE(s.execute("layer.flattenImage", Value()));
  ASSERT_EQ(document(s).layers.size(), 1u);
  const doc::Layer& bg = document(s).layers[0];
  EXPECT_EQ(bg.name, "Background");
  EXPECT_TRUE(bg.locks.transparency);
  EXPECT_TRUE(bg.locks.position);
  EXPECT_FALSE(bg.locks.pixels);
  // This is the last pixel of the 20 x 10 canvas, which shows that the white reaches the far
  // corner.
  EXPECT_EQ(pixel(*bg.content.raster(), 19, 9), (std::vector<float>{1, 1, 1, 1}));
  EXPECT_EQ(s.active_doc()->active, bg.id);
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Flatten Image");
}

// The mode belongs to the document and the pixel format to the layer: after flattening, the layer
// holds 8-bit RGB with alpha while the document is still Indexed.
TEST(FlattenImage, AnIndexedDocumentGetsAnRgbLayerAndStaysIndexed) {
  doc::Document d("Indexed", 8, 8, ColorMode::Indexed, SampleType::U8);
  d.layers.push_back(filled("Layer", {0, 0, 8, 8}, {1, 0, 0, 1}));
  Session s;
  open(s, std::move(d));
  ASSERT_TRUE(s.execute("layer.flattenImage", Value()));
  EXPECT_EQ(document(s).mode, ColorMode::Indexed);
  EXPECT_EQ(document(s).layers[0].content.raster()->format(),
            (color::PixelFormat{ColorMode::Rgb, SampleType::U8, true}));
}

}  // namespace
}  // namespace ostrel::engine
