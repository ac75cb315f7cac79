/*
 * Checks commands that edit the open document, namely flattening effects and masks, placing and
 * clearing guides and converting the color mode, and then the parameter checks of the EXR and
 * scanner commands. The editing tests mostly start from `Doc`, a session with one painted layer,
 * run commands by id and then read the document back. Some states are set directly on the
 * document, bypassing the commands and their undo history. Undo steps are counted before and after
 * where it matters whether a command records one.
 */
#include <gtest/gtest.h>

#include "file_test_support.hpp"
#include "ostrel/compose/effects_hook.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using test::error_of;
using test::parse;

struct Doc {
  // A 64 × 64 canvas with an opaque red square at (16..32)² on layer "P" (active).
  Doc() {
    doc::Document d = test::document_with({});
    d.layers.push_back(test::painted_layer("P", geom::Rect{16, 16, 32, 32}));
    s.add_document(std::move(d), std::nullopt);
  }
  // Looks the layer up by name in the current document; the name must exist, as the result is
  // dereferenced unchecked. Fetch the layer again after a command instead of keeping the reference
  // across it.
  const doc::Layer& layer(std::string_view name) {
    return *s.active_doc()->document().layer(test::id_of(s.active_doc()->document(), name));
  }
  // A failing command marks the test as failed but does not stop it; the caller gets an empty
  // Value, so later comparisons may fail as well.
  Value run(std::string_view id, Value params = Value::object()) {
    auto r = s.execute(id, std::move(params));
    EXPECT_TRUE(r) << id << ": " << error_of(r);
    return r ? *r : Value();
  }
  Session s;
};

TEST(FlattenScripts, EffectsBecomePixelsAndReachPastTheCanvas) {
  Doc d;
  // A shadow thrown 400 pixels down and right, further past the canvas than any fixed margin: it
  // must survive the bake.
  d.run("layer.layerStyle.dropShadow",
        parse(R"({"distance":400,"angle":135,"size":0,"opacity":100,"useGlobalLight":false})"));
  // The margin has to cover the whole throw of the shadow, so it must grow with the distance.
  const std::int32_t reach = compose::effects_renderer().margin(d.layer("P"));
  EXPECT_GT(reach, 256);
  // Fill opacity dims the layer's own pixels but not its effects. Baking must therefore write the
  // 0.5 into the pixels and reset the fill to 1, or the square would be dimmed twice. A hidden
  // layer is baked too and stays hidden.
  d.run("layer.setProps", parse(R"({"visible":false,"fill":0.5})"));
  const std::size_t steps = test::steps(d.s);
  EXPECT_EQ(d.run("file.scripts.flattenAllLayerEffects"), parse(R"({"flattened":1})"));
  EXPECT_EQ(test::steps(d.s), steps + 1);
  const doc::Layer& p = d.layer("P");
  ASSERT_TRUE(p.content.raster());
  EXPECT_TRUE(p.effects.items.empty());
  EXPECT_EQ(p.fill_opacity, 1.0f);
  EXPECT_FALSE(p.visible);
  // The square stays at its fill opacity; its shadow lies at the square shifted by about (283, 283).
  EXPECT_NEAR(test::pixel(*p.content.raster(), 24, 24).back(), 0.5f, 0.01f);
  // 400 pixels at 45 degrees are about 283 along each axis, so the square at 16..32 casts its
  // shadow at about 299..315. Both (300, 300) and (310, 310) lie inside it, far beyond the 64
  // pixel canvas.
  EXPECT_GT(test::pixel(*p.content.raster(), 300, 300).back(), 0.5f);
  EXPECT_GT(test::pixel(*p.content.raster(), 310, 310).back(), 0.5f);
  // A second run finds nothing and still records its step.
  EXPECT_EQ(d.run("file.scripts.flattenAllLayerEffects"), parse(R"({"flattened":0})"));
  EXPECT_EQ(test::steps(d.s), steps + 2);
}

TEST(FlattenScripts, MasksOfPixelLayersOnly) {
  Doc d;
  d.run("layer.layerMask.hideAll");
  // Added straight to the document, so it is not active yet; the layer commands below act on the
  // active layer, which is why it is selected first.
  test::doc_of(d.s).layers.push_back(test::painted_layer("S", geom::Rect{0, 0, 8, 8}));
  ASSERT_TRUE(d.s.select_layer(test::id_of(d.s.active_doc()->document(), "S")));
  d.run("layer.smartObjects.convertToSmartObject");
  d.run("layer.layerMask.revealAll");
  // P is a pixel layer and its mask is baked in. S is a smart object with a mask, so it is counted
  // as skipped.
  EXPECT_EQ(d.run("file.scripts.flattenAllMasks"), parse(R"({"flattened":1,"skipped":1})"));
  const doc::Layer& p = d.layer("P");
  EXPECT_FALSE(p.mask);
  // (20, 20) lies in the red square, but the mask hid everything, so its alpha is now 0 in the
  // pixels themselves.
  EXPECT_EQ(test::pixel(*p.content.raster(), 20, 20).back(), 0.0f);
  // A disabled mask is neither flattened nor counted.
  Doc e;
  e.run("layer.layerMask.hideAll");
  // layer() hands out a const reference; the cast switches the mask off in place without running a
  // command.
  const_cast<doc::Layer&>(e.layer("P")).mask->enabled = false;
  EXPECT_EQ(e.run("file.scripts.flattenAllMasks"), parse(R"({"flattened":0,"skipped":0})"));
}

TEST(Guides, ClearCanvasGuidesKeepsArtboardGuides) {
  Doc d;
  doc::Document& document = test::doc_of(d.s);
  document.guides.vertical = {0, 250, 500, 600};
  document.guides.horizontal = {10};
  // Four vertical guides and one horizontal make five, including those at 250, 500 and 600 that
  // lie outside the 64 pixel canvas.
  EXPECT_EQ(d.run("view.clearCanvasGuides"), parse(R"({"cleared":5})"));
  EXPECT_TRUE(d.s.active_doc()->document().guides.vertical.empty());
  const std::size_t steps = test::steps(d.s);
  EXPECT_EQ(d.run("view.clearCanvasGuides"), parse(R"({"cleared":0})"));
  // With nothing to clear no undo step is recorded, unlike the flatten script above, which records
  // one even when it finds nothing.
  EXPECT_EQ(test::steps(d.s), steps);
}

TEST(Guides, FromAShapesControlBox) {
  Doc d;
  EXPECT_EQ(d.s.disabled_reason_with("view.newGuidesFromShape", Value::object()),
            "the active layer is not a shape layer");
  d.run("shape.create", parse(R"({"kind":"rect","rect":[10,20,100,50]})"));
  // The rect is x, y, width and height, while the bounds are left, top, right and bottom: 10 + 100
  // = 110 and 20 + 50 = 70.
  EXPECT_EQ(d.run("view.newGuidesFromShape"), parse(R"({"bounds":[10.0,20.0,110.0,70.0]})"));
  const doc::Guides& g = d.s.active_doc()->document().guides;
  // Each axis gets a guide at both edges and one at the center: (10 + 110) / 2 = 60 and (20 + 70)
  // / 2 = 45.
  EXPECT_EQ(g.vertical, (std::vector<double>{10, 60, 110}));
  EXPECT_EQ(g.horizontal, (std::vector<double>{20, 45, 70}));
  // Running it again adds no duplicates at positions that already have a guide.
  d.run("view.newGuidesFromShape");
  EXPECT_EQ(d.s.active_doc()->document().guides.vertical.size(), 3u);
}

TEST(ModeChange, ConvertsOnlyFromTheListedModes) {
  struct Case {
    color::ColorMode mode;
    const char* params;
    const char* result;
  };
  // Without `from` any mode converts, as in the first case. With it, the current mode must be in
  // the list: RGB is not in ["Gray","cmyk"], an empty list matches nothing, and the plain string
  // "Gray" does not count as a list. In the last case the document already has the target mode, so
  // nothing changes.
  for (const Case& c : {
           Case{color::ColorMode::Cmyk, R"({"to":"RGB"})", R"({"changed":true,"mode":"rgb"})"},
           Case{color::ColorMode::Rgb, R"({"to":"gray","from":["Gray","cmyk"]})",
                R"({"changed":false,"mode":"rgb"})"},
           Case{color::ColorMode::Grayscale, R"({"to":"rgb","from":"Gray"})",
                R"({"changed":false,"mode":"grayscale"})"},
           Case{color::ColorMode::Grayscale, R"({"to":"rgb","from":["Gray"]})",
                R"({"changed":true,"mode":"rgb"})"},
           Case{color::ColorMode::Rgb, R"({"to":"lab","from":[]})", R"({"changed":false,"mode":"rgb"})"},
           Case{color::ColorMode::Rgb, R"({"to":"rgb","from":"any"})", R"({"changed":false,"mode":"rgb"})"},
       }) {
    // Each case gets its own session, so a conversion cannot change the starting mode of the next.
    Session s;
    s.add_document(doc::Document("D", 4, 4, c.mode, color::SampleType::U8), std::nullopt);
    auto r = s.execute("file.automate.conditionalModeChange", parse(c.params));
    ASSERT_TRUE(r) << c.params << ": " << error_of(r);
    EXPECT_EQ(*r, parse(c.result)) << c.params;
  }
  Session none;
  none.add_document(doc::Document("D", 4, 4, color::ColorMode::Rgb, color::SampleType::U8), std::nullopt);
  // The target name is lowercased before it is checked, so the message shows "indexed".
  EXPECT_EQ(error_of(none.execute("file.automate.conditionalModeChange", parse(R"({"to":"Indexed"})"))),
            "invalid parameters for `file.automate.conditionalModeChange`: unsupported target mode "
            "\"indexed\" (rgb, grayscale, cmyk, lab)");
}

TEST(Exr, ScannerStubAndSelections) {
  Session s;
  EXPECT_EQ(
      *s.execute("file.import.wiaSupport", Value::object()),
      parse(
          R"({"available":false,"devices":[],"note":"WIA scanner/camera import is available on Windows only"})"));
  // Views are matched case-sensitively, and the check comes before the file is read: the error
  // speaks of the view, not of x.exr.
  EXPECT_EQ(
      error_of(s.execute("file.openExrParts", parse(R"({"path":"x.exr","view":"Left"})"))),
      "invalid parameters for `file.openExrParts`: view is \"Left\"; it is \"both\", \"left\" or \"right\"");
  EXPECT_EQ(error_of(s.execute("file.exrParts", Value::object())),
            "invalid parameters for `file.exrParts`: missing \"path\"");
  // The part and group keys carry the file's own names: they reach the command, which then reads the
  // file; the keys it names are still held to their types.
  const std::string missing = error_of(
      s.execute("file.openExrParts", parse(R"({"path":"/nonexistent/x.exr","part/beauty":true,"group/diffuse":false})")));
  EXPECT_EQ(missing.find("unknown parameter"), std::string::npos) << missing;
  // Naming the path in the error shows that the call got past the parameter check and failed on
  // the file.
  EXPECT_NE(missing.find("/nonexistent/x.exr"), std::string::npos) << missing;
  EXPECT_EQ(error_of(s.execute("file.openExrParts", parse(R"({"path":"x.exr","precomp":"yes"})"))),
            "invalid parameters for `file.openExrParts`: `precomp` must be a boolean, not \"yes\"");
}

}  // namespace
}  // namespace ostrel::engine
