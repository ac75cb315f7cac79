// The colours that fill layers, effects and Gradient Map store mean at 32 bits what they mean at 8: a
// document of linear light renders them decoded, so that its picture, encoded again, is the 8-bit one.

#include <gtest/gtest.h>

#include <functional>

#include "effects_fixtures.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/doc/fill.hpp"

namespace ostrel::compose::testing {
namespace {

using color::light::Curve;

constexpr std::uint32_t W = 64, H = 4;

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

doc::Document photo(bool deep, doc::Layer top) {
  doc::Document d = document(W, H, {ramp(deep), std::move(top)}, deep ? SampleType::F32 : SampleType::U8);
  if (deep) d.icc_profile = cms::Builtin(cms::Builtin::LinearSrgb).profile()->to_bytes();
  return d;
}

color::Color rgb(float r, float g, float b) { return color::Color{ColorMode::Rgb, {r, g, b, 0}, 1}; }

doc::GradientFill gradient() {
  doc::GradientFill g;
  g.stops = {{0.0f, rgb(1, 0.125f, 0)}, {1.0f, rgb(0, 0.1875f, 0.75f)}};
  return g;
}

class FloatColours : public EffectsTest {};

TEST_F(FloatColours, StoredColoursGiveTheEightBitPicture) {
  doc::adjust::GradientMap map;
  map.stops = {{0.0f, {0.125f, 0, 0.25f}}, {0.6f, {0.875f, 0.25f, 0.125f}}, {1.0f, {1, 0.875f, 0.5f}}};
  const doc::Layer overlaid = solid_layer({0.5f, 0.5f, 0.5f, 1}, Rect::from_size(W, H));
  doc::effects::GradientOverlay gradient_overlay;
  gradient_overlay.gradient.stops = {{0.0f, rgb(1, 0.125f, 0)}, {1.0f, rgb(0, 0.75f, 0.25f)}};
  struct Case {
    const char* name;
    doc::Layer top;
  };
  const Case cases[] = {
      {"solid fill layer", doc::Layer("fill", doc::LayerContent(doc::Fill(rgb(0.75f, 0.25f, 0))))},
      {"gradient fill layer", doc::Layer("fill", doc::LayerContent(doc::Fill(gradient())))},
      {"Gradient Map layer", doc::Layer("map", doc::LayerContent(doc::adjust::Adjustment(map)))},
      {"colour overlay", with_effects(overlaid, {color_overlay(rgb(0.75f, 0.25f, 0))})},
      {"gradient overlay", with_effects(overlaid, {Effect::make<EffectKind::GradientOverlay>(gradient_overlay)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Buffer eight = render_all(photo(false, c.top));
    Buffer deep = render_all(photo(true, c.top));
    ASSERT_EQ(deep.pixels.size(), eight.pixels.size());
    float worst = 0;
    for (std::size_t i = 0; i < deep.pixels.size(); ++i)
      for (int k = 0; k < 3; ++k)
        worst = std::max(worst, std::abs(color::light::encode(Curve::Srgb, deep.pixels[i][k]) - eight.pixels[i][k]));
    EXPECT_LE(worst * 255, 1.0f);
  }
}

// A document that entered 32 bits from Adobe RGB takes a stored colour as Adobe RGB's: its green
// lies outside sRGB's gamut in the linear light the document holds.
TEST_F(FloatColours, ADocumentThatEnteredFromAnotherProfileTakesItsColours) {
  doc::Document d = photo(true, doc::Layer("fill", doc::LayerContent(doc::Fill(rgb(0, 1, 0)))));
  d.profile_before_linear = cms::Builtin(cms::Builtin::AdobeRgbCompat).profile()->to_bytes();
  const Rgba got = at(render_all(d), 3, 1);
  EXPECT_NEAR(got[0], -0.3983f, 2e-3f);
  EXPECT_NEAR(got[1], 1.0f, 2e-3f);
  EXPECT_NEAR(got[2], -0.0429f, 2e-3f);
}

}  // namespace
}  // namespace ostrel::compose::testing
