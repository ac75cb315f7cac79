#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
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

Effect blue_overlay() {
  return Effect::make<EffectKind::ColorOverlay>(
      doc::effects::ColorOverlay{{}, color::Color{color::ColorMode::Rgb, {0, 0, 1, 0}, 1}});
}

struct Styled {
  Styled() {
    doc::Document d("Doc", 16, 16, color::ColorMode::Rgb, color::SampleType::U8);
    doc::Layer a = test::painted_layer("A", geom::Rect{2, 2, 6, 6});
    a.effects.items.push_back(blue_overlay());
    a.opacity = 0.5f;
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
  doc::Layer a = test::painted_layer("A", geom::Rect{0, 0, 1000, 1000});
  a.effects.items.push_back(blue_overlay());
  d.layers.push_back(std::move(a));
  session.add_document(std::move(d), std::nullopt);
  test::expect_refused_by_budget(session, "layer.rasterize.layerStyle", Value::object(), "Rasterize Layer Style");
}

TEST(RasterizeLayerStyle, BakesTheStyleAndKeepsOpacity) {
  Styled s;
  s.state().selected = {s.id("A"), s.id("Plain")};
  s.state().active = s.id("Plain");
  auto r = s.session.execute("layer.rasterize.layerStyle", Value::object());
  ASSERT_EQ(error_of(r), "");
  EXPECT_EQ(*r, (Value{{"layer", s.id("A").value}, {"layers", Value::array({s.id("A").value})}}));
  const doc::Layer& a = *s.document().layer(s.id("A"));
  EXPECT_TRUE(a.effects.items.empty());
  EXPECT_EQ(a.opacity, 0.5f);
  EXPECT_EQ(a.fill_opacity, 1.0f);
  EXPECT_EQ(test::pixel(*a.content.raster(), 3, 3), (std::vector<float>{0, 0, 1, 1}));
  EXPECT_EQ(test::pixel(*a.content.raster(), 8, 8)[3], 0.0f);
  EXPECT_EQ(s.state().history.current_label(), "Rasterize Layer Style");
}

TEST(RasterizeLayerStyle, AFailingTargetLeavesEveryTargetAndTheHistory) {
  Styled s;
  s.state().selected = {s.id("A"), s.id("F")};
  const auto before = s.state().doc;
  const std::size_t steps = s.state().history.undo_entries().size();
  EXPECT_EQ(error_of(s.session.execute("layer.rasterize.layerStyle", Value::object())),
            "the layer could not be rasterized");
  EXPECT_EQ(*s.state().doc, *before);
  EXPECT_EQ(s.state().history.undo_entries().size(), steps);
}

TEST(RasterizeLayerStyle, LayersWithoutVisibleEffectsAreSkipped) {
  Styled s;
  EXPECT_EQ(error_of(s.session.execute("layer.rasterize.layerStyle", Value{{"layer", "Plain"}})),
            "the layer has no layer effects");
  auto d = std::make_shared<doc::Document>(s.document());
  d->layer_mut(s.id("A"))->effects.enabled = false;
  s.state().doc = d;
  s.state().selected = {s.id("A"), s.id("Plain")};
  s.state().active = s.id("Plain");
  EXPECT_EQ(s.session.disabled_reason_with("layer.rasterize.layerStyle", Value::object()).value_or(""),
            "no selected layer has layer effects to rasterize");
}

}  // namespace
}  // namespace ostrel::engine
