// The renderer's entry points: which layers have effects, their reach, which layers of a stack need
// maps, the pixels that feed them and the coverage the maps are built from.

#include <gtest/gtest.h>

#include <limits>

#include "effects/entry.hpp"
#include "effects_fixtures.hpp"
#include "ostrel/compose/bounds.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/vector/render.hpp"
#include "ostrel/vector/shapes.hpp"

namespace ostrel::compose::effects {
namespace {

using namespace testing;  // NOLINT: the fixtures
using doc::Layer;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Gives the bare effect list that margin takes, so the reach can be checked without a layer around
// it.
doc::Effects effects_of(std::vector<Effect> items, bool enabled = true) {
  doc::Effects e;
  e.enabled = enabled;
  e.items = std::move(items);
  return e;
}

TEST(EffectsEntry, MarginAndSwitches) {
  // Effects switched off: nothing to draw, but the reach still counts both shadows.
  Layer off = with_effects(solid_layer({1, 0, 0, 1}, {0, 0, 4, 4}), {drop_shadow(0, 3, 4), drop_shadow(0, 1, 9)});
  off.effects.enabled = false;
  EXPECT_FALSE(has_effects(off));
  // A shadow reaches its distance plus its size plus a fixed 2 pixels: 3 + 4 + 2 = 9 and 1 + 9 + 2
  // = 12. The result is the largest reach in the list, not the sum.
  EXPECT_EQ(margin(off.effects), 12);

  fx::Satin satin;
  satin.common = common();
  satin.size = 5;
  // The fixed 2 pixels come on top of these 6, which makes 8.
  EXPECT_EQ(margin(effects_of({Effect::make<EffectKind::Satin>(satin)})), 8);  // max(0, 1) + 5
  satin.distance = kNaN;
  // A NaN distance falls back to the same lower bound of 1, so it neither spoils the sum nor
  // widens the reach.
  EXPECT_EQ(margin(effects_of({Effect::make<EffectKind::Satin>(satin)})), 8);
  // Huge sizes are capped: the reach stops at 512 plus the fixed 2.
  EXPECT_EQ(margin(effects_of({drop_shadow(0, 0, 1e6f)})), 514);
  EXPECT_EQ(margin(effects_of({Effect::make<EffectKind::OuterGlow>(glow(kNaN, rgb(1, 1, 1)))})), 2);
  EXPECT_EQ(margin(effects_of({})), 2);
  fx::Bevel b = bevel(fx::BevelStyle::InnerBevel, fx::BevelTechnique::Smooth, 6.5f);
  b.soften = 2;
  // Size and soften add up to 8.5, which rounds up to 9 whole pixels; the fixed 2 make 11.
  EXPECT_EQ(margin(effects_of({Effect::make<EffectKind::BevelEmboss>(b)})), 11);
  // A disabled effect reaches nowhere.
  Effect far = drop_shadow(0, 100, 100);
  far.common()->enabled = false;
  // Switched on, the shadow would reach 100 + 100 + 2 = 202; what is left is the 2 that even an
  // empty list gives.
  EXPECT_EQ(margin(effects_of({far, color_overlay(rgb(0, 0, 1))})), 2);
}

TEST(EffectsEntry, Locality) {
  fx::Shadow noisy;
  noisy.noise = 0.1f;
  fx::Glow precise = glow(4, rgb(1, 1, 1), fx::GlowTechnique::Precise);
  fx::Gradient g;
  struct Case {
    Effect effect;
    bool local;
  };
  // The non-local rows each turn on one setting: noise, the precise glow technique, a gradient
  // paint or a chisel technique. The order matters, because the check after the loop picks the
  // noisy shadow by its index.
  const Case cases[] = {
      {drop_shadow(0, 4, 4), true},
      {Effect::make<EffectKind::InnerShadow>(noisy), false},
      {Effect::make<EffectKind::OuterGlow>(glow(4, rgb(1, 1, 1))), true},
      {Effect::make<EffectKind::InnerGlow>(precise), false},
      {stroke(3, fx::StrokePosition::Outside, rgb(0, 0, 0)), true},
      {stroke(3, fx::StrokePosition::Outside, fx::FxPaint(g)), false},
      {Effect::make<EffectKind::BevelEmboss>(bevel(fx::BevelStyle::Emboss, fx::BevelTechnique::Smooth, 3)), true},
      {Effect::make<EffectKind::BevelEmboss>(bevel(fx::BevelStyle::Emboss, fx::BevelTechnique::ChiselHard, 3)),
       false},
      {color_overlay(rgb(0, 0, 0)), true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Each effect is passed as a list of one, so a non-local neighbour cannot decide the answer
    // for it.
    EXPECT_EQ(maps_are_local(std::span(&cases[i].effect, 1)), cases[i].local) << i;
  }
  EXPECT_TRUE(maps_are_local({}));
  // The noisy shadow again, now disabled: only enabled effects can make a list non-local.
  Effect off = cases[1].effect;
  off.common()->enabled = false;
  EXPECT_TRUE(maps_are_local(std::span(&off, 1)));
}

TEST_F(EffectsTest, EffectLayersSkipHiddenBasesGroupsAndDeepNesting) {
  const Rect all{0, 0, 16, 16};
  Layer fx_layer = with_effects(solid_layer({1, 0, 0, 1}, {4, 4, 8, 8}), {drop_shadow(0, 1, 1)});
  Layer hidden_base = solid_layer({0, 1, 0, 1}, {0, 0, 16, 16});
  hidden_base.visible = false;
  Layer clipped = fx_layer;
  clipped.clipped = true;
  Layer hidden_group = group_layer({fx_layer});
  hidden_group.visible = false;
  std::vector<std::shared_ptr<const Layer>> out;
  // The order carries the test: the clipped layer directly follows the hidden base it is clipped
  // to, so it is dropped although it is visible itself. The hidden group takes its child with it,
  // which leaves only the last layer.
  const std::vector<Layer> list{hidden_base, clipped, hidden_group, fx_layer};
  effect_layers(list, all, 0, out);
  ASSERT_EQ(out.size(), 1u);
  // The pointer leads into the list itself, not to a copy, so the list has to outlive what
  // effect_layers hands out.
  EXPECT_EQ(out[0].get(), &list[3]);

  // The leaf sits at depth 65: its group at depth 64 is not entered.
  Layer nest = fx_layer;
  for (int i = 0; i < 65; ++i) nest = group_layer({nest});
  out.clear();
  effect_layers(std::span(&nest, 1), all, 0, out);
  EXPECT_TRUE(out.empty());
  nest = fx_layer;
  // One group fewer: the innermost group is now at depth 63 and is entered, and the leaf at depth
  // 64 still counts.
  for (int i = 0; i < 64; ++i) nest = group_layer({nest});
  effect_layers(std::span(&nest, 1), all, 0, out);
  EXPECT_EQ(out.size(), 1u);
  // A layer whose mask hides its effects is handed over as a copy without that mask.
  Layer masked = fx_layer;
  masked.mask = grey_mask(0, 1, {0, 0, 6, 16});
  masked.advanced.layer_mask_hides_effects = true;
  out.clear();
  effect_layers(std::span(&masked, 1), all, 0, out);
  ASSERT_EQ(out.size(), 1u);
  // Here the address must differ: the mask is removed from a copy, and the caller's layer keeps
  // its own.
  EXPECT_NE(out[0].get(), &masked);
  EXPECT_FALSE(out[0]->mask.has_value());
}

TEST_F(EffectsTest, SourceBoundsOfGroups) {
  const Rect canvas{0, 0, 100, 100};
  Layer child = with_effects(solid_layer({1, 0, 0, 1}, {10, 10, 20, 20}), {drop_shadow(0, 2, 3)});
  Layer plain = solid_layer({0, 1, 0, 1}, {60, 60, 70, 70});
  const Layer group = group_layer({child, plain});
  // The child's bounds grown by its margin (2 + 3 + 2), united with the plain child's.
  EXPECT_EQ(effect_source_bounds(group, canvas), (Rect{3, 3, 70, 70}));
  Layer styled = group;
  styled.effects.items.push_back(drop_shadow(0, 1, 1));
  // Once the group has effects of its own, the answer is the same as layer_bounds gives.
  EXPECT_EQ(effect_source_bounds(styled, canvas), layer_bounds(styled, canvas));
  EXPECT_EQ(effect_source_bounds(group_layer({}), canvas), Rect{});
  // For a layer that is not a group its own shadow adds nothing: the result is the bare pixel
  // rectangle.
  EXPECT_EQ(effect_source_bounds(child, canvas), (Rect{10, 10, 20, 20}));
}

TEST_F(EffectsTest, ShapelessStrokeBounds) {
  Layer l = with_effects(solid_layer({1, 0, 0, 1}, {5, 6, 9, 12}), {stroke(3, fx::StrokePosition::Outside, rgb(0, 0, 0))});
  l.advanced.transparency_shapes = false;
  // The rectangle is that of the pixels, not grown by the 3 pixels of the outside stroke. Each
  // variant below changes one thing about this layer and must then give no rectangle.
  EXPECT_EQ(shapeless_stroke_bounds(l), (Rect{5, 6, 9, 12}));
  Layer glowing = l;
  glowing.effects.items.push_back(Effect::make<EffectKind::InnerGlow>(glow(3, rgb(1, 1, 1))));
  EXPECT_FALSE(shapeless_stroke_bounds(glowing));
  Layer shaped = l;
  shaped.advanced.transparency_shapes = true;
  EXPECT_FALSE(shapeless_stroke_bounds(shaped));
  Layer masked = l;
  // This mask is 1 everywhere and hides nothing, yet it rules the shortcut out: having a mask is
  // what counts, not its values.
  masked.mask = grey_mask(1, 1, {});
  EXPECT_FALSE(shapeless_stroke_bounds(masked));
}

// A red square from (8, 8) to (24, 24), rendered into its cache, with an optional stroke.
Layer square_shape(std::optional<doc::vector::StrokeAlign> stroke_align) {
  doc::vector::ShapeLayer s;
  s.path = vector::shapes::rect(8, 8, 16, 16);
  s.fill = doc::Fill(rgb(1, 0, 0));
  if (stroke_align) {
    doc::vector::ShapeStroke st;
    st.width = 4;
    st.paint = doc::Fill(rgb(0, 0, 1));
    st.align = *stroke_align;
    s.stroke = st;
  }
  // Rendered last, when path, fill and stroke are all set, so the cache holds the stroke's pixels
  // too. An outside stroke 4 wide covers columns 4 to 7 and 24 to 27 beside the square.
  s.cache = vector::CompiledShape(s, {0, 0, 32, 32}, 0.01).render(kRgbaF, {0, 0, 32, 32});
  return Layer("shape", doc::LayerContent(std::move(s)));
}

TEST_F(EffectsTest, EffectShape) {
  const pattern::PreparedPatterns patterns({}, color::SampleSpace());
  const Ctx ctx(patterns, Rect{0, 0, 32, 32});
  const Rect region{0, 0, 32, 32};
  // Transparency does not shape the effects: 1 everywhere, or the mask.
  Layer flat = solid_layer({1, 0, 0, 1}, {8, 8, 10, 10});
  flat.advanced.transparency_shapes = false;
  // The layer has pixels only from 8 to 10, so a 1 in every place shows that its alpha was not
  // consulted.
  for (const float v : effect_shape(flat, region, ctx)) ASSERT_EQ(v, 1.0f);
  flat.mask = grey_mask(0, 1, {0, 0, 16, 32});
  const std::vector<float> masked = effect_shape(flat, region, ctx);
  // Values are stored row by row, 32 to a row: this is column 3 of row 5, inside the mask's white
  // half, and the next one is column 20, outside it.
  EXPECT_EQ(masked[5 * 32 + 3], 1.0f);
  EXPECT_EQ(masked[5 * 32 + 20], 0.0f);

  // The outline case: the path's coverage; an outside stroke's pixels do not count.
  const Layer inside = square_shape(doc::vector::StrokeAlign::Inside);
  EXPECT_NE(effect_outline(inside), nullptr);
  const std::vector<float> a = effect_shape(inside, region, ctx);
  EXPECT_EQ(a[16 * 32 + 16], 1.0f);
  // The square's edge lies exactly between columns 7 and 8, so coverage jumps from 0 to 1 with no
  // partial pixel and exact comparison works.
  EXPECT_EQ(a[16 * 32 + 8], 1.0f);
  EXPECT_EQ(a[16 * 32 + 7], 0.0f);
  const Layer outside = square_shape(doc::vector::StrokeAlign::Outside);
  // With no outline to use, the shape is read from the cached render, where the stroke starts at
  // column 4; hence column 6 counts and column 3 does not.
  EXPECT_EQ(effect_outline(outside), nullptr);
  const std::vector<float> b = effect_shape(outside, region, ctx);
  EXPECT_EQ(b[16 * 32 + 6], 1.0f);  // the stroke, from the rendered pixels
  EXPECT_EQ(b[16 * 32 + 3], 0.0f);
  // A raster layer: its alpha.
  const std::vector<float> r = effect_shape(disc_layer(16, 16, 5, {1, 1, 1, 0.5f}, 32, 32), region, ctx);
  // This pixel's centre is about 0.71 from the disc's centre, well within the radius of 5, so it
  // keeps the colour's full alpha of 0.5.
  EXPECT_FLOAT_EQ(r[16 * 32 + 16], 0.5f);
  EXPECT_EQ(r[0], 0.0f);
}

}  // namespace
}  // namespace ostrel::compose::effects
