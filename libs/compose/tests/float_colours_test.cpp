// A 32-bit document's records keep their colours in its linear light and render them as they are:
// a colour given to it as at 8 bits (taken in through doc::store_given_colors) shows the 8-bit
// picture, and a gradient, a fill's, an effect's or a Gradient Map's, ramps between its stops as
// they were given, so that it keeps its 8-bit look too.

#include <gtest/gtest.h>

#include <functional>

#include "effects_fixtures.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/fill.hpp"

namespace ostrel::compose::testing {
namespace {

using color::light::Curve;

constexpr std::uint32_t W = 64, H = 16;

// A ramp of colours across the canvas, at 8 bits or (decoded) at 32.
doc::Layer ramp(bool deep) {
  std::vector<float> px(static_cast<std::size_t>(W) * H * 4);
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      float* p = &px[(static_cast<std::size_t>(y) * W + x) * 4];
      const float t = static_cast<float>(x) / (W - 1);
      const float c[3] = {t, 1 - t, static_cast<float>(x % 8) / 7};
      for (int k = 0; k < 3; ++k) p[k] = deep ? color::light::decode(Curve::Srgb, c[k]) : std::round(c[k] * 255) / 255;
      p[3] = 1;
    }
  }
  raster::Surface s(deep ? kRgbaF : kRgba8);
  s.write_region(Rect::from_size(W, H), px);
  return doc::Layer("Background", doc::LayerContent(std::move(s)));
}

// The photo with `top` over it, whose colours are given as at 8 bits.
doc::Document photo(bool deep, doc::Layer top) {
  doc::Document d = document(W, H, {ramp(deep)}, deep ? SampleType::F32 : SampleType::U8);
  if (deep) d.icc_profile = cms::Builtin(cms::Builtin::LinearSrgb).profile()->to_bytes();
  doc::store_given_colors(d, top);
  d.layers.push_back(std::move(top));
  return d;
}

color::Color rgb(float r, float g, float b) { return color::Color{ColorMode::Rgb, {r, g, b, 0}, 1}; }

float worst_level(const Buffer& deep, const Buffer& eight) {
  float worst = 0;
  for (std::size_t i = 0; i < deep.pixels.size(); ++i)
    for (int k = 0; k < 3; ++k)
      worst = std::max(worst,
                       std::abs(color::light::encode(Curve::Srgb, deep.pixels[i][k]) - eight.pixels[i][k]));
  return worst * 255;
}

class FloatColours : public EffectsTest {};

TEST_F(FloatColours, GivenColoursGiveTheEightBitPicture) {
  doc::adjust::GradientMap map;
  map.stops = {{0.0f, {0.125f, 0, 0.25f}}, {0.6f, {0.875f, 0.25f, 0.125f}}, {1.0f, {1, 0.875f, 0.5f}}};
  const doc::Layer overlaid = solid_layer({0.5f, 0.5f, 0.5f, 1}, Rect::from_size(W, H));
  // Dark blue to orange: a ramp between them in linear light lies up to 54 levels off the given one.
  const color::GradientStops stops{{0.0f, rgb(0.125f, 0, 0.25f)}, {1.0f, rgb(1, 0.75f, 0.5f)}};
  doc::GradientFill fill;
  fill.stops = stops;
  fill.angle = 0;
  fill.align = true;
  doc::effects::Gradient ramp;
  ramp.stops = stops;
  ramp.angle = 0;
  ramp.align = true;
  doc::effects::GradientOverlay overlay;
  overlay.gradient = ramp;
  // A narrow range makes the glow opaque over most of its ramp, where the two depths must agree
  // (where it lies over the layer in part, a 32-bit document blends in linear light).
  fx::Glow inner = glow(4, rgb(0, 0, 0));
  inner.paint = ramp;
  inner.range = 0.1f;
  // White is the same light at both depths.
  const doc::Layer white = solid_layer({1, 1, 1, 1}, Rect{8, 2, 56, 14});
  struct Case {
    const char* name;
    doc::Layer top;
  };
  const Case cases[] = {
      {"solid fill layer", doc::Layer("fill", doc::LayerContent(doc::Fill(rgb(0.75f, 0.25f, 0))))},
      {"gradient fill layer", doc::Layer("gradient", doc::LayerContent(doc::Fill(fill)))},
      {"Gradient Map layer", doc::Layer("map", doc::LayerContent(doc::adjust::Adjustment(map)))},
      {"colour overlay", with_effects(overlaid, {color_overlay(rgb(0.75f, 0.25f, 0))})},
      {"gradient overlay", with_effects(overlaid, {Effect::make<EffectKind::GradientOverlay>(overlay)})},
      {"gradient stroke", with_effects(white,
                                       {stroke(3, fx::StrokePosition::Inside, ramp)})},
      {"gradient inner glow", with_effects(white, {Effect::make<EffectKind::InnerGlow>(inner)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Buffer eight = render_all(photo(false, c.top));
    const Buffer deep = render_all(photo(true, c.top));
    ASSERT_EQ(deep.pixels.size(), eight.pixels.size());
    EXPECT_LE(worst_level(deep, eight), 1.0f);
  }
}

// A document that entered 32 bits from Adobe RGB takes a given colour as Adobe RGB's: its green lies
// outside sRGB's gamut in the linear light the document holds, and renders so.
TEST_F(FloatColours, ADocumentThatEnteredFromAnotherProfileTakesItsColours) {
  doc::Document d = document(W, H, {ramp(true)}, SampleType::F32);
  d.icc_profile = cms::Builtin(cms::Builtin::LinearSrgb).profile()->to_bytes();
  d.profile_before_linear = cms::Builtin(cms::Builtin::AdobeRgbCompat).profile()->to_bytes();
  doc::Layer fill("fill", doc::LayerContent(doc::Fill(rgb(0, 1, 0))));
  doc::store_given_colors(d, fill);
  d.layers.push_back(std::move(fill));
  const Rgba got = at(render_all(d), 3, 1);
  EXPECT_NEAR(got[0], -0.3983f, 2e-3f);
  EXPECT_NEAR(got[1], 1.0f, 2e-3f);
  EXPECT_NEAR(got[2], -0.0429f, 2e-3f);
}

}  // namespace
}  // namespace ostrel::compose::testing
