/*
 * Builds small styled layers in memory and switches the effects renderer on around each test that
 * uses the fixture class. The helpers stack: common settings go into shadow, glow, stroke and
 * bevel values, most of which are wrapped as an Effect, and with_effects puts a list of those on a
 * layer such as the disc. Settings that a helper does not take keep their defaults or a fixed
 * value, and a test changes them on the result before wrapping it.
 */
#pragma once
// Layers with layer styles for the effects renderer's tests, and a scope that installs the renderer.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core_fixtures.hpp"
#include "ostrel/compose/effects/install.hpp"
#include "ostrel/compose/effects_hook.hpp"
#include "ostrel/doc/effects/effect.hpp"

namespace ostrel::compose::testing {

namespace fx = doc::effects;
using fx::Effect;
using fx::EffectKind;

// A well-mixed hash of x, for test maps and masks.
inline std::uint32_t mix(std::uint32_t x) {
  // Every step can be undone, as the multipliers are odd, so different inputs never collide. Zero
  // stays zero.
  x ^= x >> 16;
  x *= 0x7feb352du;
  x ^= x >> 15;
  x *= 0x846ca68bu;
  return x ^ (x >> 16);
}

// The effects renderer for the length of a test; the stand-in again afterwards.
class EffectsTest : public ::testing::Test {
 protected:
  // A derived fixture that overrides SetUp or TearDown has to call these too, or its tests run
  // without the renderer or leave it installed for the next one.
  void SetUp() override { effects::install(); }
  void TearDown() override { install_effects_renderer(nullptr); }
};

inline color::Color rgb(float r, float g, float b) { return color::Color{ColorMode::Rgb, {r, g, b, 0}, 1}; }

inline fx::FxCommon common(float opacity = 1.0f, color::blend::BlendMode blend = color::blend::BlendMode::Normal) {
  // The effect is switched on; opacity comes first among the parameters so that it can be given
  // alone.
  return fx::FxCommon{true, blend, opacity};
}

inline fx::Shadow shadow(float angle, float distance, float size, float spread, const color::Color& c) {
  fx::Shadow s;
  s.common = common();
  s.color = c;
  s.angle = angle;
  s.distance = distance;
  s.size = size;
  s.spread = spread;
  return s;
}

// The angle comes first: drop_shadow(120, 5, 6) lies 5 pixels away with size 6.
inline Effect drop_shadow(float angle, float distance, float size, float spread = 0.0f,
                          const color::Color& c = rgb(0, 0, 0)) {
  return Effect::make<EffectKind::DropShadow>(shadow(angle, distance, size, spread, c));
}

// Takes no spread, so the fourth argument is the colour here, unlike in drop_shadow.
inline Effect inner_shadow(float angle, float distance, float size, const color::Color& c = rgb(0, 0, 0)) {
  return Effect::make<EffectKind::InnerShadow>(shadow(angle, distance, size, 0.0f, c));
}

inline fx::Glow glow(float size, const color::Color& c, fx::GlowTechnique t = fx::GlowTechnique::Softer) {
  fx::Glow g;
  g.common = common();
  g.paint = c;
  g.size = size;
  g.technique = t;
  return g;
}

inline Effect stroke(float size, fx::StrokePosition position, const fx::FxPaint& paint, float opacity = 1.0f) {
  fx::StrokeFx s;
  s.common = common(opacity);
  s.size = size;
  s.position = position;
  s.paint = paint;
  return Effect::make<EffectKind::Stroke>(s);
}

inline Effect color_overlay(const color::Color& c, float opacity = 1.0f) {
  return Effect::make<EffectKind::ColorOverlay>(fx::ColorOverlay{common(opacity), c});
}

// A bevel has two sets of common settings, one for the highlight and one for the shadow, and both
// start at full opacity.
inline fx::Bevel bevel(fx::BevelStyle style, fx::BevelTechnique technique, float size) {
  fx::Bevel b;
  b.style = style;
  b.technique = technique;
  b.size = size;
  b.depth = 1.0f;
  b.angle = 120.0f;
  b.altitude = 30.0f;
  b.highlight = common(1.0f, color::blend::BlendMode::Screen);
  b.highlight_color = rgb(1, 1, 1);
  b.shadow = common(1.0f, color::blend::BlendMode::Multiply);
  b.shadow_color = rgb(0, 0, 0);
  return b;
}

// A disc of colour `c` centred at (cx, cy) with radius r and a one-pixel anti-aliased rim.
inline doc::Layer disc_layer(float cx, float cy, float r, const Rgba& c, std::uint32_t w, std::uint32_t h) {
  std::vector<float> px(static_cast<std::size_t>(w) * h * 4, 0.0f);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const float d = std::hypot(static_cast<float>(x) + 0.5f - cx, static_cast<float>(y) + 0.5f - cy);
      // Measured from the pixel's centre, coverage falls from 1 to 0 across the rim: with r = 14,
      // a distance of 13.5 gives 1, 14 gives 0.5 and 14.5 gives 0.
      const float a = std::clamp(r - d + 0.5f, 0.0f, 1.0f);
      if (a <= 0.0f) continue;
      float* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
      // The colour is stored unmultiplied; only alpha carries the coverage.
      p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = c[3] * a;
    }
  }
  raster::Surface s(kRgbaF);
  s.write_region(Rect::from_size(w, h), px);
  return doc::Layer("disc", doc::LayerContent(std::move(s)));
}

inline doc::Layer with_effects(doc::Layer layer, std::vector<Effect> items) {
  // Replaces any effects the layer had; as the layer is taken by value, the caller's own stays
  // unchanged.
  layer.effects.items = std::move(items);
  return layer;
}

}  // namespace ostrel::compose::testing
