/*
 * Bakes layer effects into pixels and checks that the picture, the layer settings and the history
 * come out right. One group of tests uses a small fixture with a styled pixel layer, a plain one
 * and a styled fill layer; another creates type, shape and fill layers by command and compares
 * renders from before and after. Two tests restrict memory to show that a refused run changes
 * nothing, even when earlier targets had been converted. The rest cover layers whose effects are
 * missing or switched off.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ostrel/base/json.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/fill.hpp"
#include "ostrel/engine/session.hpp"
#include "budget_fixture.hpp"
#include "result_readers.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using doc::LayerId;
using doc::effects::Effect;
using doc::effects::EffectKind;
using test::error_of;

// An opaque overlay hides the colour under it, so a styled pixel reads as pure blue, (0, 0, 1),
// whatever the layer was painted with.
Effect blue_overlay() {
  return Effect::make<EffectKind::ColorOverlay>(
      doc::effects::ColorOverlay{{}, color::Color{color::ColorMode::Rgb, {0, 0, 1, 0}, 1}});
}

// Holds a session with one 16 × 16 document of three layers: "A" with an overlay, "Plain" without
// effects, and the fill layer "F" with an overlay. The accessors go to the session each time, so
// they follow commands, undo and a replaced document. Layer ids are looked up by name and need the
// layer to exist.
struct Styled {
  Styled() {
    doc::Document d("Doc", 16, 16, color::ColorMode::Rgb, color::SampleType::U8);
    doc::Layer a = test::painted_layer("A", geom::Rect{2, 2, 6, 6});
    a.effects.items.push_back(blue_overlay());
    a.opacity = 0.5f;
    // Zero fill opacity hides the layer's own pixels while its effects still draw, so everything
    // visible of "A" comes from the overlay.
    a.fill_opacity = 0;
    d.layers.push_back(std::move(a));
    d.layers.push_back(test::painted_layer("Plain", geom::Rect{0, 0, 2, 2}));
    doc::Layer fill("F", doc::LayerContent(doc::Fill(color::Color{color::ColorMode::Rgb, {0, 1, 0, 0}, 1})));
    fill.effects.items.push_back(blue_overlay());
    d.layers.push_back(std::move(fill));
    session.add_document(std::move(d), std::nullopt);
  }
  DocState& state() { return *session.active_doc(); }
  const doc::Document& document() { return state().document(); }
  LayerId id(std::string_view n) { return test::id_of(document(), n); }
  Session session;
};

// The layer's render with its effects and its new tiles are weighed against the memory budget.
TEST(RasterizeLayerStyle, ALayerPastTheMemoryBudgetIsRefused) {
  Session session;
  doc::Document d("Doc", 1000, 1000, color::ColorMode::Rgb, color::SampleType::U8);
  // The layer fills the canvas, so its 8-bit RGBA pixels alone come to 1000 × 1000 × 4 bytes,
  // about 4 MB, before any effect is rendered.
  doc::Layer a = test::painted_layer("A", geom::Rect{0, 0, 1000, 1000});
  a.effects.items.push_back(blue_overlay());
  d.layers.push_back(std::move(a));
  session.add_document(std::move(d), std::nullopt);
  test::expect_refused_by_budget(session, "layer.rasterize.layerStyle", Value::object(), "Rasterize Layer Style");
}

TEST(RasterizeLayerStyle, BakesTheStyleAndKeepsOpacity) {
  Styled s;
  s.state().selected = {s.id("A"), s.id("Plain")};
  // The active layer is the one without effects. It is skipped, so the result has to name "A"
  // instead, the layer that was really converted.
  s.state().active = s.id("Plain");
  auto r = s.session.execute("layer.rasterize.layerStyle", Value::object());
  ASSERT_EQ(error_of(r), "");
  EXPECT_EQ(*r, (Value{{"layer", s.id("A").value}, {"layers", Value::array({s.id("A").value})}}));
  const doc::Layer& a = *s.document().layer(s.id("A"));
  EXPECT_TRUE(a.effects.items.empty());
  EXPECT_EQ(a.opacity, 0.5f);
  // Fill opacity is already accounted for in the baked pixels. Left at 0, it would now hide them
  // and the layer would vanish.
  EXPECT_EQ(a.fill_opacity, 1.0f);
  // Alpha is 1, not 0.5, since the layer's opacity stays live. Had it been baked in too, the layer
  // would show at 0.5 × 0.5 = 0.25.
  EXPECT_EQ(test::pixel(*a.content.raster(), 3, 3), (std::vector<float>{0, 0, 1, 1}));
  EXPECT_EQ(test::pixel(*a.content.raster(), 8, 8)[3], 0.0f);
  EXPECT_EQ(s.state().history.current_label(), "Rasterize Layer Style");
}

// A render as an 8-bit document shows it: the baked pixels hold what the live layer drew, at the
// document's depth.
std::vector<std::uint8_t> eight_bit(const compose::Buffer& b) {
  // The live render holds floats finer than an 8-bit layer can store, so both renders are rounded
  // to stored levels before they are compared. For example 0.5 becomes 127.5 and then 128, and
  // values outside 0–1 are clamped first.
  std::vector<std::uint8_t> out;
  for (const auto& px : b.pixels) {
    for (const float v : px) out.push_back(static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)));
  }
  return out;
}

// Type, shape and fill layers with a stroke become pixel layers showing the very picture they
// showed live, in one step named by their conversion, which one undo takes back whole.
TEST(RasterizeLayerStyle, LiveContentBecomesPixelsShowingItsPicture) {
  // The label is the history name expected after baking, and the commands in make run in order to
  // create the layer. The fill case selects a rectangle first, so that its fill does not cover the
  // canvas.
  struct Case {
    const char* label;
    std::vector<std::pair<const char*, Value>> make;
  };
  const Case cases[] = {
      {"Rasterize Type", {{"type.create", Value{{"x", 6}, {"y", 40}, {"text", "Sog"}, {"size", 30}}}}},
      {"Rasterize Shape",
       {{"shape.create", Value{{"kind", "ellipse"}, {"rect", Value::array({10, 8, 50, 34})}, {"fill", "#20a040"}}}}},
      {"Rasterize Fill Content",
       {{"select.rect", Value{{"x", 12}, {"y", 10}, {"width", 44}, {"height", 28}}},
        {"layer.newFillLayer.solidColor", Value{{"color", "#a02080"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Session session;
    doc::Document d("Doc", 80, 56, color::ColorMode::Rgb, color::SampleType::U8);
    // An opaque layer below means that partly transparent edges blend with something, so wrong
    // edge alpha shows up in the comparison.
    d.layers.push_back(test::painted_layer("Under", geom::Rect{0, 0, 80, 56}));
    session.add_document(std::move(d), std::nullopt);
    for (const auto& [command, params] : c.make) ASSERT_EQ(error_of(session.execute(command, params)), "");
    ASSERT_EQ(error_of(session.execute("layer.layerStyle.stroke", Value{{"size", 3}, {"color", "#ff0000"}})), "");
    DocState& state = *session.active_doc();
    // The creating command leaves its new layer active. The stroke above relied on that, and so
    // does the baking command, which gets no layer parameter.
    const doc::LayerId id = *state.active;
    // Holding this pointer keeps the document from before the bake: a command gives the session a
    // new document rather than changing this one. It is needed for the first render and again to
    // check the undo.
    const std::shared_ptr<const doc::Document> live = state.doc;
    const geom::Rect canvas{0, 0, 80, 56};
    auto shown = compose::render_tiled(*live, canvas, 256);
    ASSERT_TRUE(shown);
    const std::size_t steps = state.history.undo_entries().size();

    auto r = session.execute("layer.rasterize.layerStyle", Value::object());
    ASSERT_EQ(error_of(r), "");
    EXPECT_EQ(*r, (Value{{"layer", id.value}, {"layers", Value::array({id.value})}}));
    const doc::Layer& baked = *state.document().layer(id);
    ASSERT_TRUE(baked.content.raster());
    EXPECT_TRUE(baked.effects.items.empty());
    auto now = compose::render_tiled(state.document(), canvas, 256);
    ASSERT_TRUE(now);
    EXPECT_EQ(eight_bit(*now), eight_bit(*shown));
    EXPECT_EQ(state.history.undo_entries().size(), steps + 1);
    // The step takes its name from the conversion of the content, not from the layer style command
    // that was run.
    EXPECT_EQ(state.history.current_label(), c.label);

    ASSERT_TRUE(session.undo());
    EXPECT_EQ(*state.doc, *live);
  }
}

// A target refused past the memory budget takes the run's step with it, so that the targets before
// it, a fill layer converted to pixels among them, and the history are as they were.
TEST(RasterizeLayerStyle, AFailingTargetLeavesEveryTargetAndTheHistory) {
  Styled s;
  // The session's document is const, so the test edits a copy and swaps it in. That bypasses the
  // history, which is why the step count is taken afterwards.
  auto d = std::make_shared<doc::Document>(s.document());
  doc::Layer wide = test::painted_layer("Wide", geom::Rect{0, 0, 16, 16});
  doc::effects::StrokeFx stroke;
  // The stroke is far wider than the 16 × 16 canvas, which makes this layer much more expensive to
  // render than the other two.
  stroke.size = 250;
  wide.effects.items.push_back(Effect::make<EffectKind::Stroke>(stroke));
  d->layers.push_back(std::move(wide));
  s.state().doc = d;
  // "Wide" is the topmost layer and comes last, so "A" and "F" are converted before the refusal
  // and have to be restored.
  s.state().selected = {s.id("A"), s.id("F"), s.id("Wide")};
  const auto before = s.state().doc;
  const std::size_t steps = s.state().history.undo_entries().size();
  test::leave_room(s.session, 1);
  const std::string refused = error_of(s.session.execute("layer.rasterize.layerStyle", Value::object()));
  // Just the start of the message is compared, as the rest may depend on the amounts of memory
  // involved.
  EXPECT_TRUE(refused.starts_with("not enough memory for Rasterize Layer Style")) << refused;
  EXPECT_EQ(*s.state().doc, *before);
  EXPECT_EQ(s.state().history.undo_entries().size(), steps);
}

TEST(RasterizeLayerStyle, LayersWithoutVisibleEffectsAreSkipped) {
  Styled s;
  EXPECT_EQ(error_of(s.session.execute("layer.rasterize.layerStyle", Value{{"layer", "Plain"}})),
            "the layer has no layer effects");
  auto d = std::make_shared<doc::Document>(s.document());
  // Effects that are present but switched off count as none, so after this neither selected layer
  // qualifies.
  d->layer_mut(s.id("A"))->effects.enabled = false;
  s.state().doc = d;
  s.state().selected = {s.id("A"), s.id("Plain")};
  s.state().active = s.id("Plain");
  // An available command gives no reason, which value_or turns into an empty string, so the
  // comparison then fails clearly instead of reading an empty optional.
  EXPECT_EQ(s.session.disabled_reason_with("layer.rasterize.layerStyle", Value::object()).value_or(""),
            "no selected layer has layer effects to rasterize");
}

}  // namespace
}  // namespace ostrel::engine
