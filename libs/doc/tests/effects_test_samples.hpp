/*
 * Builds ready-made effect records for the tests, from small pieces (a colour, a common block, a
 * contour, a gradient) up to a list with one effect per kind. The functions return fresh values
 * and keep no state, so a test may alter its result and call the builder again for the unaltered
 * one.
 */
#pragma once
// Effects with a distinct, non-default value in every field, shared by the effect tests.

#include <string>
#include <string_view>
#include <vector>

#include "ostrel/doc/effects/effect.hpp"
#include "ostrel/doc/effects/global_light.hpp"

namespace ostrel::doc::effects::samples {

using color::Color;
using color::ColorMode;
using color::blend::BlendMode;

// The fourth channel is unused and stays 0; transparency goes into the separate alpha, so rgb(0,
// 0, 1, 0.5f) has channels {0, 0, 1, 0} and alpha 0.5.
inline Color rgb(float r, float g, float b, float a = 1) {
  return Color{ColorMode::Rgb, {r, g, b, 0}, a};
}

inline FxCommon common(BlendMode blend = BlendMode::Multiply, float opacity = 0.75f) {
  return FxCommon{true, blend, opacity};
}

inline Contour cone() {
  return CustomContour{"Cone", {{0, 0}, {0.5f, 1}, {1, 0.25f}}, {false, true}};
}

inline Gradient two_stops() {
  Gradient g;
  g.stops = {{0.0f, rgb(1, 0, 0)}, {1.0f, rgb(0, 0, 1, 0.5f)}};
  // The opacity stops sit at 0 and 0.6, unlike the colour stops at 0 and 1, so mixing up the two
  // lists would show.
  g.opacity_stops = {{0.0f, 1.0f}, {0.6f, 0.3f}};
  g.style = GradientStyle::Reflected;
  g.angle = 45;
  g.scale = 1.5f;
  g.reverse = true;
  g.align = false;
  g.offset = {0.1f, -0.2f};
  return g;
}

inline Shadow shadow() {
  // Values are given by position, so swapping two numbers still compiles and yields a different
  // shadow.
  return Shadow{common(), rgb(0.1f, 0.2f, 0.3f), 120, true, 5, 0.1f, 7, cone(), true, 0.05f, true};
}

// Takes a colour, gradient or pattern as paint. The contour is left linear, which the copy test
// relies on.
inline Glow glow(FxPaint paint) {
  return Glow{common(BlendMode::Screen, 0.5f),
              std::move(paint),
              GlowTechnique::Precise,
              0.2f,
              9,
              Contour(),
              true,
              0.8f,
              0.1f,
              0.02f,
              GlowSource::Center};
}

inline StrokeFx stroke(FxPaint paint) {
  return StrokeFx{common(BlendMode::Normal, 1), 3, StrokePosition::Center, std::move(paint)};
}

inline Satin satin() {
  return Satin{common(), rgb(0.4f, 0.5f, 0.6f), 19, 11, 14, cone(), false, true};
}

inline Bevel bevel() {
  Bevel b;
  b.enabled = true;
  b.style = BevelStyle::PillowEmboss;
  b.technique = BevelTechnique::ChiselSoft;
  b.depth = 2.5f;
  b.up = false;
  b.size = 6;
  b.soften = 1;
  b.angle = 135;
  b.altitude = 40;
  b.use_global_light = false;
  b.gloss_contour = cone();
  b.highlight = common(BlendMode::Screen, 0.75f);
  b.highlight_color = rgb(1, 1, 1);
  b.shadow = common(BlendMode::Multiply, 0.6f);
  b.shadow_color = rgb(0, 0, 0);
  // Contour and texture are both filled; tests dereference the texture without checking it.
  b.contour = BevelContour{cone(), 0.5f, true};
  b.texture = BevelTexture{"Bubbles", "pat-7", 0.5f, 1.25f, true, false, {3, 4}};
  return b;
}

inline PatternOverlay pattern_overlay() {
  // The debug text test spells these values out, so a change here must be repeated there.
  return PatternOverlay{common(), "Bubbles", "pat-7", 2, 30, false, {1, 2}};
}

// One effect of every kind, in kind order.
inline std::vector<Effect> all_kinds() {
  // Tests use literal indices and compare a position with the kind's numeric value, so a new kind
  // belongs at its enumerator's place.
  return {
      Effect::make<EffectKind::DropShadow>(shadow()),
      Effect::make<EffectKind::InnerShadow>(shadow()),
      Effect::make<EffectKind::OuterGlow>(glow(two_stops())),
      Effect::make<EffectKind::InnerGlow>(glow(rgb(1, 1, 0.5f))),
      Effect::make<EffectKind::Stroke>(stroke(PatternPaint{"Bubbles", "pat-7", 0.5f})),
      Effect::make<EffectKind::ColorOverlay>(ColorOverlay{common(), rgb(0.9f, 0.1f, 0.1f, 0.8f)}),
      Effect::make<EffectKind::GradientOverlay>(GradientOverlay{common(), two_stops(), true}),
      Effect::make<EffectKind::PatternOverlay>(pattern_overlay()),
      Effect::make<EffectKind::Satin>(satin()),
      Effect::make<EffectKind::BevelEmboss>(bevel()),
  };
}

}  // namespace ostrel::doc::effects::samples
