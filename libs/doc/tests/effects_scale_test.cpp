/*
 * Scales a whole effect list by a factor and checks which fields follow it and what happens to the
 * stored raw block. Distances, sizes, soften and pattern scales are multiplied, while angles,
 * ratios, depth, phase and gradient scale keep their values. A separate test covers the factor 1,
 * which must leave the raw block in place.
 */
#include <gtest/gtest.h>

#include "ostrel/doc/effects/effect.hpp"
#include "ostrel/doc/effects/scale.hpp"
#include "ostrel/doc/effects_container.hpp"

namespace ostrel::doc {
namespace {

using namespace effects;

// With the factor 2.5 a distance of 4 becomes 10 and a pattern scale of 0.5 becomes 1.25. The
// scaled results are exactly representable as floats, so plain equality is enough.
TEST(EffectScale, OnlyPixelSizesAndPatternScalesFollow) {
  Shadow shadow;
  shadow.distance = 4;
  shadow.size = 6;
  shadow.spread = 0.5f;
  shadow.angle = 30;
  Glow glow;
  glow.size = 3;
  glow.range = 0.5f;
  StrokeFx stroke;
  stroke.size = 2;
  stroke.paint = PatternPaint{"p", "id", 0.5f};
  PatternOverlay overlay;
  overlay.scale = 0.25f;
  overlay.phase = {3, 4};
  Satin satin;
  satin.distance = 10;
  satin.size = 1;
  Bevel bevel;
  bevel.size = 5;
  bevel.soften = 2;
  bevel.depth = 1.5f;
  GradientOverlay gradient;
  // A gradient's scale must stay at 0.7, unlike a pattern's scale.
  gradient.gradient.scale = 0.7f;

  Effects style;
  style.items = {Effect::make<EffectKind::DropShadow>(shadow), Effect::make<EffectKind::OuterGlow>(glow),
                 Effect::make<EffectKind::Stroke>(stroke),     Effect::make<EffectKind::PatternOverlay>(overlay),
                 Effect::make<EffectKind::Satin>(satin),       Effect::make<EffectKind::BevelEmboss>(bevel),
                 Effect::make<EffectKind::GradientOverlay>(gradient)};
  style.psd_raw = share_bytes({1, 2, 3});
  scale_effects(style, 2.5f);

  const Shadow& s = *style.items[0].get<EffectKind::DropShadow>();
  EXPECT_EQ(s.distance, 10);
  EXPECT_EQ(s.size, 15);
  EXPECT_EQ(s.spread, 0.5f);
  EXPECT_EQ(s.angle, 30);
  EXPECT_EQ(style.items[1].get<EffectKind::OuterGlow>()->size, 7.5f);
  EXPECT_EQ(style.items[1].get<EffectKind::OuterGlow>()->range, 0.5f);
  EXPECT_EQ(style.items[2].get<EffectKind::Stroke>()->size, 5);
  EXPECT_EQ(style.items[2].get<EffectKind::Stroke>()->paint.pattern()->scale, 1.25f);
  EXPECT_EQ(style.items[3].get<EffectKind::PatternOverlay>()->scale, 0.625f);
  EXPECT_EQ(style.items[3].get<EffectKind::PatternOverlay>()->phase, (std::pair<float, float>{3, 4}));
  EXPECT_EQ(style.items[4].get<EffectKind::Satin>()->distance, 25);
  EXPECT_EQ(style.items[4].get<EffectKind::Satin>()->size, 2.5f);
  EXPECT_EQ(style.items[5].get<EffectKind::BevelEmboss>()->size, 12.5f);
  EXPECT_EQ(style.items[5].get<EffectKind::BevelEmboss>()->soften, 5);
  EXPECT_EQ(style.items[5].get<EffectKind::BevelEmboss>()->depth, 1.5f);
  EXPECT_EQ(style.items[6].get<EffectKind::GradientOverlay>()->gradient.scale, 0.7f);
  // The raw bytes set before the call must be gone once the effects have been scaled.
  EXPECT_EQ(style.psd_raw, nullptr);
}

TEST(EffectScale, FactorOneKeepsThePhotoshopBlock) {
  Effects style;
  style.psd_raw = share_bytes({1});
  // The style has no effects, so the raw block is the only thing this call could alter.
  scale_effects(style, 1.0f);
  EXPECT_NE(style.psd_raw, nullptr);
}

}  // namespace
}  // namespace ostrel::doc
