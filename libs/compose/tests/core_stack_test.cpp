#include <gtest/gtest.h>

#include <cmath>

#include "core_fixtures.hpp"
#include "ostrel/color/blend.hpp"
#include "ostrel/compose/blend.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/effects_hook.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/stack.hpp"
#include "ostrel/compose/stack_mix.hpp"

namespace ostrel::compose {
namespace {

using color::blend::BlendMode;
using doc::Layer;
using testing::adjustment_layer;
using testing::at;
using testing::document;
using testing::expect_near;
using testing::group_layer;
using testing::render_all;
using testing::solid_layer;

constexpr geom::Rect kAll{0, 0, 64, 64};
const Rgba kBack{0.2f, 0.5f, 0.8f, 1.0f};
const Rgba kTop{0.9f, 0.3f, 0.6f, 0.8f};

TEST(CoreStack, EveryBlendModeThroughALayerStack) {
  for (std::size_t m = 0; m < color::blend::BLEND_MODE_COUNT; ++m) {
    const auto mode = static_cast<BlendMode>(m);
    Layer top = solid_layer(kTop, {16, 0, 64, 64});
    top.blend = mode;
    top.opacity = 0.7f;
    const auto d = document(64, 64, {solid_layer(kBack, {0, 0, 48, 64}), top});
    const Buffer b = render_all(d, 32);
    SCOPED_TRACE(color::blend::label(mode));
    if (mode == BlendMode::Dissolve) {
      // Each pixel is either the layer's colour at full coverage or the backdrop.
      const Rgba p = at(b, 20, 5);
      EXPECT_TRUE(p == kBack || p == Rgba({kTop[0], kTop[1], kTop[2], 1}));
      continue;
    }
    EXPECT_EQ(at(b, 5, 5), kBack);
    EXPECT_EQ(at(b, 20, 5), psblend::composite(mode, kBack, kTop, 0.7f));
    // Over transparency every mode shows the layer's own colour.
    expect_near(at(b, 56, 5), {kTop[0], kTop[1], kTop[2], kTop[3] * 0.7f});
  }
}

TEST(CoreStack, ClippingChains) {
  // A clipped layer takes its base's alpha and never widens it.
  Layer base = solid_layer({0, 0, 1, 0.5f}, {0, 0, 32, 64});
  Layer red = solid_layer({1, 0, 0, 1}, kAll);
  red.clipped = true;
  Buffer b = render_all(document(64, 64, {base, red}));
  expect_near(at(b, 10, 10), {1, 0, 0, 0.5f});
  EXPECT_EQ(at(b, 40, 10), Rgba({0, 0, 0, 0}));

  // An invisible base hides its visible clipped layers.
  base.visible = false;
  b = render_all(document(64, 64, {base, red}));
  EXPECT_EQ(at(b, 10, 10), Rgba({0, 0, 0, 0}));

  // A clipped layer at the bottom of a list composites as an ordinary layer.
  b = render_all(document(64, 64, {red}));
  EXPECT_EQ(at(b, 40, 10), Rgba({1, 0, 0, 1}));
}

TEST(CoreStack, ClippedLayersNotBlendedAsAGroup) {
  const Layer back = solid_layer({0.5f, 0.5f, 0.5f, 1}, kAll);
  Layer base = solid_layer({0, 0, 1, 1}, {0, 0, 32, 64});
  base.opacity = 0.5f;
  base.advanced.blend_clipped = false;
  Layer mul = solid_layer({1, 0, 0, 1}, kAll);
  mul.clipped = true;
  mul.blend = BlendMode::Multiply;
  const Buffer b = render_all(document(64, 64, {back, base, mul}));
  // The clipped layer multiplies the full backdrop (back with the base over it), then is confined to
  // the base's alpha times its opacity.
  const Rgba after_base = psblend::composite(BlendMode::Normal, {0.5f, 0.5f, 0.5f, 1}, {0, 0, 1, 1}, 0.5f);
  const Rgba multiplied = psblend::composite(BlendMode::Multiply, after_base, {1, 0, 0, 1}, 1);
  expect_near(at(b, 10, 10), interpolate_clamped(after_base, multiplied, 0.5f), 1e-6f);
  EXPECT_EQ(at(b, 40, 10), Rgba({0.5f, 0.5f, 0.5f, 1}));
}

TEST(CoreStack, OpacityAndFillOpacity) {
  const auto render_with = [](BlendMode mode, float opacity, float fill) {
    Layer top = solid_layer({0.6f, 0.6f, 0.6f, 1}, kAll);
    top.blend = mode;
    top.opacity = opacity;
    top.fill_opacity = fill;
    return at(render_all(document(64, 64, {solid_layer({0.4f, 0.4f, 0.4f, 1}, kAll), top})), 1, 1);
  };
  EXPECT_NE(render_with(BlendMode::ColorDodge, 1, 0.5f), render_with(BlendMode::ColorDodge, 0.5f, 1));
  EXPECT_EQ(render_with(BlendMode::Multiply, 1, 0.5f), render_with(BlendMode::Multiply, 0.5f, 1));
  expect_near(render_with(BlendMode::Normal, 0.5f, 0.5f), {0.45f, 0.45f, 0.45f, 1}, 1e-6f);
}

TEST(CoreStack, PassThroughGroups) {
  const Layer back = solid_layer({0.5f, 0.5f, 0.5f, 1}, kAll);
  Layer child = solid_layer({1, 0, 0, 1}, {0, 0, 32, 64});
  Layer group = group_layer({child});
  group.blend = BlendMode::PassThrough;
  group.opacity = 0.5f;
  Buffer b = render_all(document(64, 64, {back, group}));
  expect_near(at(b, 10, 10), interpolate({0.5f, 0.5f, 0.5f, 1}, {1, 0, 0, 1}, 0.5f));

  // An adjustment inside a pass-through group reaches the layers below the group: an adjustment
  // that changes nothing in Multiply mode squares the backdrop.
  Layer adj = adjustment_layer();
  adj.blend = BlendMode::Multiply;
  group = group_layer({adj});
  group.blend = BlendMode::PassThrough;
  b = render_all(document(64, 64, {back, group}, color::SampleType::F32));
  expect_near(at(b, 10, 10), {0.25f, 0.25f, 0.25f, 1});
  // With fill opacity 0.99 the group is isolated and its adjustment sees only transparency.
  group.fill_opacity = 0.99f;
  b = render_all(document(64, 64, {back, group}, color::SampleType::F32));
  expect_near(at(b, 10, 10), {0.5f, 0.5f, 0.5f, 1});
}

TEST(CoreStack, PassThroughGroupWithClippedLayers) {
  const Layer back = solid_layer({0.5f, 0.5f, 0.5f, 1}, kAll);
  Layer green = solid_layer({0, 1, 0, 1}, kAll);
  green.clipped = true;
  // Without an adjustment child the children pass through and the clipped layer acts on the group's
  // own pixels only.
  Layer child = solid_layer({1, 0, 0, 1}, {0, 0, 32, 64});
  Layer group = group_layer({child});
  group.blend = BlendMode::PassThrough;
  Buffer b = render_all(document(64, 64, {back, group, green}, color::SampleType::F32));
  expect_near(at(b, 10, 10), {0, 1, 0, 1});
  expect_near(at(b, 40, 10), {0.5f, 0.5f, 0.5f, 1});
  // With a visible adjustment child and a visible clipped layer the group renders isolated: the
  // Multiply adjustment no longer darkens the backdrop outside the child.
  Layer adj = adjustment_layer();
  adj.blend = BlendMode::Multiply;
  group = group_layer({child, adj});
  group.blend = BlendMode::PassThrough;
  b = render_all(document(64, 64, {back, group, green}, color::SampleType::F32));
  expect_near(at(b, 40, 10), {0.5f, 0.5f, 0.5f, 1});
  expect_near(at(b, 10, 10), {0, 1, 0, 1});
  green.visible = false;
  b = render_all(document(64, 64, {back, group, green}, color::SampleType::F32));
  expect_near(at(b, 40, 10), {0.25f, 0.25f, 0.25f, 1});
}

TEST(CoreStack, AdjustmentLayersQuantiseToTheDocumentDepth) {
  struct Case {
    color::SampleType depth;
    float steps;
  } cases[] = {{color::SampleType::U8, 255}, {color::SampleType::U16, 32768}, {color::SampleType::F32, 0}};
  const float v = 0.123456f;
  for (const auto& c : cases) {
    const auto d = document(8, 8, {solid_layer({v, v, v, 1}, {0, 0, 8, 8}), adjustment_layer(), adjustment_layer()},
                           c.depth);
    const Rgba p = at(render_all(d), 3, 3);
    const float want = c.steps > 0 ? std::floor(v * c.steps + 0.5f) / c.steps : v;
    EXPECT_EQ(p[0], want);
  }
}

TEST(CoreStack, KnockoutRevealsItsTarget) {
  const Layer back = solid_layer({0.5f, 0.5f, 0.5f, 1}, kAll);
  Layer inner = solid_layer({0, 0, 1, 1}, kAll);
  Layer knock = solid_layer({1, 0, 0, 1}, {0, 0, 32, 64});
  knock.advanced.knockout = doc::Knockout::Shallow;
  knock.fill_opacity = 0;
  // Inside an isolated group it reveals the group's transparent start.
  Layer group = group_layer({inner, knock});
  Buffer b = render_all(document(64, 64, {back, group}));
  EXPECT_EQ(at(b, 10, 10), Rgba({0.5f, 0.5f, 0.5f, 1}));
  EXPECT_EQ(at(b, 40, 10), Rgba({0, 0, 1, 1}));
  // Inside a pass-through group it reveals what lay below the group.
  group.blend = BlendMode::PassThrough;
  b = render_all(document(64, 64, {back, group}));
  EXPECT_EQ(at(b, 10, 10), Rgba({0.5f, 0.5f, 0.5f, 1}));
  // At opacity 0.4 the knockout gives back 60% of what it removed.
  group.content.group()->children[1].opacity = 0.4f;
  group.blend = BlendMode::Normal;
  b = render_all(document(64, 64, {group}));
  expect_near(at(b, 10, 10), {0, 0, 1, 0.6f});
}

TEST(CoreStack, ArtboardsDrawOnlyInsideTheirRectangle) {
  Layer child = solid_layer({1, 0, 0, 0.5f}, kAll);
  Layer board = group_layer({child});
  board.content.group()->artboard = doc::Artboard{{8, 8, 24, 24}, doc::ArtboardBackground::White{}, ""};
  const Buffer b = render_all(document(64, 64, {solid_layer({0, 0, 1, 1}, kAll), board}), 16);
  EXPECT_EQ(at(b, 4, 4), Rgba({0, 0, 1, 1}));
  EXPECT_EQ(at(b, 30, 30), Rgba({0, 0, 1, 1}));
  expect_near(at(b, 10, 10), {1, 0.5f, 0.5f, 1});
}

TEST(CoreStack, EmptyAndOpaqueDefaultLayers) {
  const Layer empty("empty", doc::LayerContent(raster::Surface(testing::kRgbaF)));
  EXPECT_TRUE(empty_in(empty, kAll));
  const Layer filled("filled", doc::LayerContent(raster::Surface::with_default(
                                   testing::kRgbaF, std::array<float, 4>{0, 1, 0, 1})));
  EXPECT_FALSE(empty_in(filled, kAll));
  const Buffer b = render_all(document(64, 64, {empty, filled}), 32);
  for (const Rgba& p : b.pixels) ASSERT_EQ(p, Rgba({0, 1, 0, 1}));
}

TEST(CoreStack, TextLayersBlendInTheTextGamma) {
  doc::TextLayer text;
  text.cache = testing::solid_surface({0, 0, 0, 0.5f}, kAll);
  Layer t("text", doc::LayerContent(std::move(text)));
  const Layer white = solid_layer({1, 1, 1, 1}, kAll);
  const Buffer b = render_all(document(64, 64, {white, t}));
  EXPECT_EQ(at(b, 3, 3), psblend::composite_gamma(BlendMode::Normal, {1, 1, 1, 1}, {0, 0, 0, 0.5f}, 1,
                                                   psblend::text_gamma_setting()));
  EXPECT_GT(at(b, 3, 3)[0], 0.5f);
}

TEST(CoreStack, LayerWithEffectsCompositesItsContentAloneUntilARendererIsInstalled) {
  Layer top = solid_layer({1, 0, 0, 1}, {16, 16, 48, 48});
  doc::effects::Shadow shadow;
  shadow.distance = 5;
  top.effects.items.push_back(doc::effects::Effect::make<doc::effects::EffectKind::DropShadow>(shadow));
  ASSERT_TRUE(has_enabled_effects(top));
  Layer plain = top;
  plain.effects.items.clear();
  const Buffer with = render_all(document(64, 64, {solid_layer({0, 0, 1, 1}, kAll), top}), 16);
  const Buffer without = render_all(document(64, 64, {solid_layer({0, 0, 1, 1}, kAll), plain}), 16);
  EXPECT_EQ(with.pixels, without.pixels);
}

TEST(CoreStack, MasksThroughTheStack) {
  Layer top = solid_layer({1, 0, 0, 1}, kAll);
  top.mask = testing::grey_mask(0, 1, {0, 0, 32, 64});
  top.mask->density = 0.5f;
  Buffer b = render_all(document(64, 64, {solid_layer({0, 0, 1, 1}, kAll), top}));
  EXPECT_EQ(at(b, 10, 10), Rgba({1, 0, 0, 1}));
  expect_near(at(b, 50, 10), {0.5f, 0, 0.5f, 1});
  // Feathered: the edge is soft and far from it the density still rules.
  top.mask->feather = 4;
  b = render_all(document(64, 64, {solid_layer({0, 0, 1, 1}, kAll), top}));
  expect_near(at(b, 2, 10), {1, 0, 0, 1}, 1e-3f);
  expect_near(at(b, 60, 10), {0.5f, 0, 0.5f, 1}, 1e-3f);
  EXPECT_GT(at(b, 32, 10)[0], 0.6f);
  EXPECT_LT(at(b, 32, 10)[0], 0.9f);
}

TEST(CoreStack, FillLayersDrawTheirMatchingCache) {
  doc::Fill fill(color::Color{color::ColorMode::Rgb, {0, 1, 0, 0}, 1});
  Layer f("fill", doc::LayerContent(fill));
  f.fill_cache = doc::FillCache{fill, testing::solid_surface({0, 1, 0, 1}, kAll)};
  Buffer b = render_all(document(64, 64, {f}));
  EXPECT_EQ(at(b, 7, 7), Rgba({0, 1, 0, 1}));
}

}  // namespace
}  // namespace ostrel::compose
