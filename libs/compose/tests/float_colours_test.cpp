// A 32-bit document's records keep their colours in its linear light and render them as they are:
// a colour given to it as at 8 bits (taken in through doc::store_given_colors) shows the 8-bit
// picture, a gradient blends its stops in linear light, and a Gradient Map keeps its 8-bit look.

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
  struct Case {
    const char* name;
    doc::Layer top;
  };
  const Case cases[] = {
      {"solid fill layer", doc::Layer("fill", doc::LayerContent(doc::Fill(rgb(0.75f, 0.25f, 0))))},
      {"Gradient Map layer", doc::Layer("map", doc::LayerContent(doc::adjust::Adjustment(map)))},
      {"colour overlay", with_effects(overlaid, {color_overlay(rgb(0.75f, 0.25f, 0))})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Buffer eight = render_all(photo(false, c.top));
    const Buffer deep = render_all(photo(true, c.top));
    ASSERT_EQ(deep.pixels.size(), eight.pixels.size());
    EXPECT_LE(worst_level(deep, eight), 1.0f);
  }
}

// What a 32-bit file stores renders as stored: a gradient fill's stops are the document's linear
// values, met at the stops and mixed linearly between them (a 32-bit PSD's merged image holds 113.5 /
// 255 at a stop stored as Blue 113.5, and half of it halfway), as is a gradient overlay's.
TEST_F(FloatColours, StoredGradientsBlendInLinearLight) {
  const float blue = 113.5f / 255.0f;
  const color::GradientStops stops{{0.0f, rgb(0, 0, blue)}, {1.0f, rgb(1, 0, 0)}};
  doc::GradientFill fill;
  fill.stops = stops;
  fill.angle = 0;
  fill.scale = 1;
  fill.align = true;
  doc::effects::GradientOverlay overlay;
  overlay.gradient.stops = stops;
  overlay.gradient.angle = 0;
  overlay.gradient.scale = 1;
  overlay.gradient.align = true;
  const doc::Layer under = solid_layer({0.5f, 0.5f, 0.5f, 1}, Rect::from_size(W, H));
  for (const doc::Layer& top : {doc::Layer("fill", doc::LayerContent(doc::Fill(fill))),
                                with_effects(under, {Effect::make<EffectKind::GradientOverlay>(overlay)})}) {
    SCOPED_TRACE(top.name);
    doc::Document d = document(W, H, {top}, SampleType::F32);
    d.icc_profile = cms::Builtin(cms::Builtin::LinearSrgb).profile()->to_bytes();
    const Buffer b = render_all(d);
    // Within a pixel's step of the stops at the two ends.
    const Rgba first = at(b, 0, 1), last = at(b, W - 1, 1);
    EXPECT_NEAR(first[2], blue, blue * 1.5f / W);
    EXPECT_NEAR(last[0], 1.0f, 1.5f / W);
    for (std::int32_t x = 1; x + 1 < static_cast<std::int32_t>(W); ++x) {
      const Rgba p = at(b, x, 1);
      // On the line between the two stored colours, as far along as red has come.
      EXPECT_NEAR(p[2], blue * (1.0f - p[0]), 0.002f) << x;
      EXPECT_NEAR(p[1], 0.0f, 1e-6f) << x;
    }
    const Rgba middle = at(b, W / 2, 1);
    EXPECT_NEAR(middle[0], 0.5f, 0.03f);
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
