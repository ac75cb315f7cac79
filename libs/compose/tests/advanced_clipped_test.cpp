#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core_fixtures.hpp"
#include "ostrel/compose/blend.hpp"
#include "ostrel/compose/bounds.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/effects_hook.hpp"
#include "ostrel/compose/masks.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/stack.hpp"
#include "ostrel/compose/stack_hooks.hpp"
#include "ostrel/compose/stack_mix.hpp"

namespace ostrel::compose {
namespace {

using color::ColorMode;
using color::SampleType;
using color::blend::BlendMode;
using doc::Knockout;
using doc::Layer;
using testing::at;
using testing::document;
using testing::expect_near;
using testing::render_all;
using testing::solid_layer;

constexpr geom::Rect kAll{0, 0, 32, 4};
const Rgba kGrey{0.5f, 0.5f, 0.5f, 1};
const Rgba kWhite{1, 1, 1, 1};
const Rgba kBlack{0, 0, 0, 1};

Layer clipped(Layer l) {
  l.clipped = true;
  return l;
}

Layer invert_layer() {
  return Layer("invert", doc::LayerContent(doc::adjust::Adjustment(doc::adjust::Invert{})));
}

TEST(AdvancedClipped, KnockoutInAChainRevealsTheBasesOwnPixels) {
  // Base blue over x < 16; green clipped onto it, then a knockout layer that draws nothing.
  const Layer back = solid_layer(kGrey, kAll);
  const Layer base = solid_layer({0, 0, 1, 1}, {0, 0, 16, 4});
  const Layer green = clipped(solid_layer({0, 1, 0, 1}, kAll));
  for (const Knockout k : {Knockout::Shallow, Knockout::Deep}) {
    Layer knock = clipped(solid_layer({1, 0, 0, 1}, kAll));
    knock.advanced.knockout = k;
    knock.fill_opacity = 0;
    Buffer b = render_all(document(32, 4, {back, base, green, knock}, SampleType::F32));
    EXPECT_EQ(at(b, 4, 2), Rgba({0, 0, 1, 1}));
    // Where the base is transparent nothing is drawn.
    EXPECT_EQ(at(b, 20, 2), kGrey);

    // At opacity 0.4, 60% of the green comes back.
    knock.opacity = 0.4f;
    b = render_all(document(32, 4, {back, base, green, knock}, SampleType::F32));
    expect_near(at(b, 4, 2), {0, 0.6f, 0.4f, 1});
    EXPECT_EQ(at(b, 20, 2), kGrey);
  }
}

TEST(AdvancedClipped, KnockoutOfAChainNotBlendedAsAGroupRevealsTheBackdrop) {
  // One by one, a clipped knockout layer reaches below the base to what lay under the chain,
  // still confined to the base's shape.
  const Layer back = solid_layer(kGrey, kAll);
  Layer base = solid_layer({0, 0, 1, 1}, {0, 0, 16, 4});
  Layer knock = clipped(solid_layer({1, 0, 0, 1}, kAll));
  knock.advanced.knockout = Knockout::Shallow;
  knock.fill_opacity = 0;
  Layer group = testing::group_layer({back, base, knock});
  group.blend = BlendMode::PassThrough;
  Buffer b = render_all(document(32, 4, {group}, SampleType::F32));
  EXPECT_EQ(at(b, 4, 2), Rgba({0, 0, 1, 1}));
  base.advanced.blend_clipped = false;
  group.content.group()->children[1] = base;
  b = render_all(document(32, 4, {group}, SampleType::F32));
  EXPECT_EQ(at(b, 4, 2), kGrey);
  EXPECT_EQ(at(b, 20, 2), kGrey);
}

TEST(AdvancedClipped, KnockoutNeverWidensTheBase) {
  // A half transparent base: the knockout reveals it as it was, alpha included.
  const Layer base = solid_layer({0, 0, 1, 0.5f}, {0, 0, 16, 4});
  Layer knock = clipped(solid_layer({1, 0, 0, 1}, kAll));
  knock.advanced.knockout = Knockout::Shallow;
  knock.fill_opacity = 0;
  const Buffer b =
      render_all(document(32, 4, {base, clipped(solid_layer({0, 1, 0, 1}, kAll)), knock}, SampleType::F32));
  expect_near(at(b, 4, 2), {0, 0, 1, 0.5f});
  EXPECT_EQ(at(b, 20, 2), Rgba({0, 0, 0, 0}));
}

TEST(AdvancedClipped, ClippedLayersKeepTheBasesAlpha) {
  const Layer base = solid_layer({0, 0, 1, 0.5f}, {0, 0, 16, 4});
  // A clipped red layer: red of alpha 0.5.
  Buffer b = render_all(document(32, 4, {base, clipped(solid_layer({1, 0, 0, 1}, kAll))}, SampleType::F32));
  expect_near(at(b, 4, 2), {1, 0, 0, 0.5f});
  EXPECT_EQ(at(b, 20, 2), Rgba({0, 0, 0, 0}));

  // A clipped adjustment changes only the colour of the base's pixels.
  const Layer red_base = solid_layer({1, 0.2f, 0, 0.5f}, {0, 0, 16, 4});
  b = render_all(document(32, 4, {red_base, clipped(invert_layer())}, SampleType::F32));
  expect_near(at(b, 4, 2), {0, 0.8f, 1, 0.5f});
  EXPECT_EQ(at(b, 20, 2), Rgba({0, 0, 0, 0}));

  // A masked clipped adjustment at half opacity.
  Layer inv = clipped(invert_layer());
  inv.opacity = 0.5f;
  inv.mask = testing::grey_mask(0, 1, {0, 0, 8, 4});
  b = render_all(document(32, 4, {red_base, inv}, SampleType::F32));
  expect_near(at(b, 4, 2), {0.5f, 0.5f, 0.5f, 0.5f});
  expect_near(at(b, 12, 2), {1, 0.2f, 0, 0.5f});
}

TEST(AdvancedClipped, FillOpacityIsOpacityInsideAChain) {
  const Layer base = solid_layer({0.3f, 0.4f, 0.5f, 1}, kAll);
  Layer dodge = clipped(solid_layer({0.6f, 0.2f, 0.9f, 1}, kAll));
  dodge.blend = BlendMode::ColorDodge;
  dodge.fill_opacity = 0.5f;
  const Buffer by_fill = render_all(document(32, 4, {base, dodge}, SampleType::F32));
  dodge.fill_opacity = 1;
  dodge.opacity = 0.5f;
  const Buffer by_opacity = render_all(document(32, 4, {base, dodge}, SampleType::F32));
  EXPECT_EQ(by_fill.pixels, by_opacity.pixels);
  EXPECT_NE(at(by_fill, 3, 3), at(render_all(document(32, 4, {base}, SampleType::F32)), 3, 3));
}

TEST(AdvancedClipped, ChannelRestrictionsAndBlendIfOfClippedLayers) {
  const Layer base = solid_layer({0.2f, 0.4f, 0.6f, 0.5f}, {0, 0, 16, 4});
  Layer white = clipped(solid_layer(kWhite, kAll));
  white.excluded_channels = 0b001;
  Buffer b = render_all(document(32, 4, {base, white}, SampleType::F32));
  expect_near(at(b, 4, 2), {0.2f, 1, 1, 0.5f});

  // Underlying white at 100: the base's bright half keeps its colour.
  Layer left = solid_layer({0.2f, 0.2f, 0.2f, 1}, {0, 0, 16, 4});
  Layer right = solid_layer({0.8f, 0.8f, 0.8f, 1}, {16, 0, 32, 4});
  Layer both = testing::group_layer({left, right});
  Layer red = clipped(solid_layer({1, 0, 0, 1}, kAll));
  red.blend_if.ranges = {{doc::BlendRange::full(), doc::BlendRange{{0, 0}, {100, 100}}}};
  b = render_all(document(32, 4, {both, red}, SampleType::F32));
  EXPECT_EQ(at(b, 4, 2), Rgba({1, 0, 0, 1}));
  expect_near(at(b, 20, 2), {0.8f, 0.8f, 0.8f, 1});
}

// Paints a black shadow of the content four pixels to the right, then the content over it.
class ShiftedShadow final : public EffectsRenderer {
 public:
  std::int32_t margin(const Layer&) const override { return 4; }
  std::vector<std::shared_ptr<const Layer>> effect_layers(std::span<const Layer>,
                                                          const geom::Rect&) const override {
    return {};
  }
  std::shared_ptr<const FxMaps> effect_maps(const Layer&, const geom::Rect&, const Ctx&) const override {
    return nullptr;
  }
  void composite_with_effects_prepared(const Layer& layer, const Buffer& content, Buffer& dst,
                                       const std::shared_ptr<const FxMaps>&, const geom::Rect&,
                                       const pattern::PreparedPatterns&, const color::light::ColorIntake&,
                                       std::optional<StrokePart>) const override {
    Pixels shadow(dst.pixels.size(), Rgba{0, 0, 0, 0});
    const std::size_t w = dst.width();
    for (std::size_t i = 0; i < shadow.size(); ++i) {
      if (i % w >= 4) shadow[i] = {0, 0, 0, content.pixels[i - 4][3]};
    }
    blend_into_g(dst, shadow, BlendMode::Normal, 1, 1);
    blend_layer_content(layer, dst, content.pixels, 1);
  }
  std::optional<geom::Rect> shapeless_stroke_bounds(const Layer&) const override { return std::nullopt; }
  geom::Rect effect_source_bounds(const Layer& layer, const geom::Rect& rect) const override {
    return layer_bounds(layer, rect).intersect(rect);
  }
};

struct RendererScope {
  RendererScope() { install_effects_renderer(std::make_shared<ShiftedShadow>()); }
  ~RendererScope() { install_effects_renderer(nullptr); }
};

// Red over 8 ≤ x < 16 with a drop shadow; its pixel mask hides x ≥ 12.
Layer shadowed_layer(bool mask_hides_effects) {
  Layer l = solid_layer({1, 0, 0, 1}, {8, 0, 16, 4});
  l.effects.items.push_back(doc::effects::Effect::make<doc::effects::EffectKind::DropShadow>({}));
  l.mask = testing::grey_mask(0, 1, {0, 0, 12, 4});
  l.advanced.layer_mask_hides_effects = mask_hides_effects;
  return l;
}

TEST(AdvancedClipped, LayerMaskHidesEffects) {
  const RendererScope scope;
  const Layer back = solid_layer(kWhite, kAll);
  // Flag on: the shadow is cast by the whole layer, then cut by the mask: nothing in the hidden part.
  Buffer b = render_all(document(32, 4, {back, shadowed_layer(true)}, SampleType::F32));
  EXPECT_EQ(at(b, 10, 1), Rgba({1, 0, 0, 1}));
  for (const std::int32_t x : {12, 14, 16, 18}) EXPECT_EQ(at(b, x, 1), kWhite) << x;
  // Flag off: the masked layer casts the shadow, whose edge falls into the hidden part.
  b = render_all(document(32, 4, {back, shadowed_layer(false)}, SampleType::F32));
  EXPECT_EQ(at(b, 10, 1), Rgba({1, 0, 0, 1}));
  for (const std::int32_t x : {12, 14}) EXPECT_EQ(at(b, x, 1), kBlack) << x;
  EXPECT_EQ(at(b, 18, 1), kWhite);
}

TEST(AdvancedClipped, ClippedLayerWithEffectsPaintsOnlyTheBasesColour) {
  const RendererScope scope;
  const Layer base = solid_layer({1, 1, 1, 0.5f}, {0, 0, 24, 4});
  Buffer b = render_all(document(32, 4, {base, clipped(shadowed_layer(true))}, SampleType::F32));
  expect_near(at(b, 10, 1), {1, 0, 0, 0.5f});
  for (const std::int32_t x : {13, 18}) expect_near(at(b, x, 1), {1, 1, 1, 0.5f});
  EXPECT_EQ(at(b, 26, 1), Rgba({0, 0, 0, 0}));
  b = render_all(document(32, 4, {base, clipped(shadowed_layer(false))}, SampleType::F32));
  expect_near(at(b, 13, 1), {0, 0, 0, 0.5f});
  expect_near(at(b, 18, 1), {1, 1, 1, 0.5f});
}

TEST(AdvancedClipped, HidingMaskAndEffectsSource) {
  const pattern::PreparedPatterns patterns({}, color::SampleSpace());
  const Ctx ctx(patterns, kAll);
  Layer l = shadowed_layer(true);
  l.vector_mask = doc::vector::VectorMask{};

  // Only the pixel mask hides: the source keeps its vector mask, the hiding mask is the pixel mask.
  auto src = advanced::effects_source(l);
  ASSERT_TRUE(src.owned);
  EXPECT_FALSE(src.get().mask.has_value());
  EXPECT_TRUE(src.get().vector_mask.has_value());
  auto h = advanced::hiding_mask(l, kAll, ctx);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(*h, *mask_vals(shadowed_layer(false), kAll, ctx));

  // Both hide.
  l.advanced.vector_mask_hides_effects = true;
  src = advanced::effects_source(l);
  EXPECT_FALSE(src.get().mask.has_value());
  EXPECT_FALSE(src.get().vector_mask.has_value());
  EXPECT_EQ(advanced::hiding_mask(l, kAll, ctx), mask_vals(l, kAll, ctx));

  // No hiding without enabled effects, or with the flagged masks disabled or absent.
  const struct Case {
    const char* what;
    void (*change)(Layer&);
  } none[] = {
      {"effects switched off", [](Layer& x) { x.effects.enabled = false; }},
      {"no effect enabled", [](Layer& x) { x.effects.items.clear(); }},
      {"masks disabled", [](Layer& x) { x.mask->enabled = false, x.vector_mask->enabled = false; }},
      {"masks absent", [](Layer& x) { x.mask.reset(), x.vector_mask.reset(); }},
      {"flags off",
       [](Layer& x) { x.advanced.layer_mask_hides_effects = x.advanced.vector_mask_hides_effects = false; }},
  };
  for (const Case& c : none) {
    SCOPED_TRACE(c.what);
    Layer x = l;
    c.change(x);
    EXPECT_FALSE(advanced::hiding_mask(x, kAll, ctx).has_value());
    const auto s = advanced::effects_source(x);
    EXPECT_FALSE(s.owned);
    EXPECT_EQ(&s.get(), &x);
  }
}

}  // namespace
}  // namespace ostrel::compose
