// Documents with layer styles rendered through the compositor: every effect kind where it belongs,
// the stacking rules of the painter, and results that do not depend on tiles, bands or threads.

#include <gtest/gtest.h>

#include "effects_fixtures.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/compose/blend.hpp"
#include "ostrel/compose/effects/cache.hpp"
#include "ostrel/vector/render.hpp"
#include "ostrel/vector/shapes.hpp"

namespace ostrel::compose {
namespace {

using namespace testing;  // NOLINT: the fixtures
using color::blend::BlendMode;
using doc::Layer;

constexpr Rgba kWhite{1, 1, 1, 1};
constexpr Rgba kRed{1, 0, 0, 1};
constexpr Rect kSquare{20, 20, 44, 44};

// A red square over white on a 64 × 64 float canvas, with the given effects.
doc::Document styled(std::vector<Effect> items, float fill_opacity = 1.0f) {
  Layer top = with_effects(solid_layer(kRed, kSquare), std::move(items));
  top.fill_opacity = fill_opacity;
  return document(64, 64, {solid_layer(kWhite, {0, 0, 64, 64}), top}, SampleType::F32);
}

Buffer render(const doc::Document& d, std::uint32_t tile = 256) { return render_all(d, tile); }

float lum(const Rgba& p) { return (p[0] + p[1] + p[2]) / 3.0f; }

TEST_F(EffectsTest, EveryKindDrawsWhereItBelongs) {
  const color::Color blue = rgb(0, 0, 1), green = rgb(0, 1, 0);
  fx::Gradient ramp;
  ramp.stops = {{0.0f, rgb(0, 0, 0)}, {1.0f, rgb(1, 1, 1)}};
  fx::Satin satin;
  satin.common = common();
  satin.color = rgb(0, 0, 0);
  satin.angle = 45;
  satin.distance = 6;
  satin.size = 4;

  // Drop shadow straight down (90°), 6 pixels, hard.
  Buffer b = render(styled({drop_shadow(90, 6, 0)}));
  expect_near(at(b, 32, 46), {0, 0, 0, 1});
  EXPECT_EQ(at(b, 32, 52), kWhite);
  EXPECT_EQ(at(b, 32, 32), kRed);
  EXPECT_EQ(at(b, 32, 17), kWhite);

  // Inner shadow from above: a dark band along the top inside edge.
  b = render(styled({inner_shadow(90, 4, 0)}));
  expect_near(at(b, 32, 21), {0, 0, 0, 1});
  EXPECT_EQ(at(b, 32, 40), kRed);
  EXPECT_EQ(at(b, 32, 10), kWhite);

  // Outer glow: blue around the square, fading out.
  b = render(styled({Effect::make<EffectKind::OuterGlow>(glow(8, blue))}));
  EXPECT_LT(at(b, 32, 45)[0], 0.9f);
  EXPECT_GT(at(b, 32, 45)[2], 0.99f);
  EXPECT_GT(at(b, 32, 45)[0], at(b, 32, 49)[0] - 1.0f);
  EXPECT_EQ(at(b, 32, 60), kWhite);
  EXPECT_EQ(at(b, 32, 32), kRed);

  // Inner glow at the edge: blue just inside, the centre untouched.
  b = render(styled({Effect::make<EffectKind::InnerGlow>(glow(4, blue))}));
  EXPECT_GT(at(b, 32, 20)[2], 0.3f);
  EXPECT_EQ(at(b, 32, 32), kRed);
  EXPECT_EQ(at(b, 32, 18), kWhite);

  // Strokes outside and inside.
  b = render(styled({stroke(3, fx::StrokePosition::Outside, green)}));
  EXPECT_EQ(at(b, 32, 45), (Rgba{0, 1, 0, 1}));
  EXPECT_EQ(at(b, 32, 43), kRed);
  EXPECT_EQ(at(b, 32, 48), kWhite);
  b = render(styled({stroke(3, fx::StrokePosition::Inside, green)}));
  EXPECT_EQ(at(b, 32, 42), (Rgba{0, 1, 0, 1}));
  EXPECT_EQ(at(b, 32, 38), kRed);
  EXPECT_EQ(at(b, 32, 45), kWhite);

  // Overlays.
  b = render(styled({color_overlay(green)}));
  EXPECT_EQ(at(b, 32, 32), (Rgba{0, 1, 0, 1}));
  EXPECT_EQ(at(b, 10, 10), kWhite);
  b = render(styled({Effect::make<EffectKind::GradientOverlay>(fx::GradientOverlay{common(), ramp, false})}));
  EXPECT_LT(lum(at(b, 21, 32)), 0.1f);
  EXPECT_GT(lum(at(b, 42, 32)), 0.9f);
  EXPECT_EQ(at(b, 10, 10), kWhite);

  // Satin darkens inside only.
  b = render(styled({Effect::make<EffectKind::Satin>(satin)}));
  float darkest = 1.0f;
  for (std::int32_t y = 20; y < 44; ++y) {
    for (std::int32_t x = 20; x < 44; ++x) darkest = std::min(darkest, at(b, x, y)[0]);
  }
  EXPECT_LT(darkest, 0.5f);
  EXPECT_EQ(at(b, 10, 10), kWhite);

  // Bevel: the upper-left rim lit (screened with white), the lower-right in shade.
  b = render(styled({Effect::make<EffectKind::BevelEmboss>(bevel(fx::BevelStyle::InnerBevel, fx::BevelTechnique::Smooth, 5))}));
  EXPECT_GT(at(b, 21, 21)[1], 0.2f);
  EXPECT_LT(at(b, 42, 42)[0], 0.8f);
  EXPECT_EQ(at(b, 32, 32), kRed);
}

TEST_F(EffectsTest, PatternOverlay) {
  // 8-bit samples, which the 8-bit document takes as they are.
  raster::Surface s(color::PixelFormat{color::ColorMode::Rgb, color::SampleType::U8, true});
  s.fill_rect({0, 0, 2, 2}, std::array<float, 4>{0, 0, 1, 1});
  s.fill_rect({0, 0, 1, 2}, std::array<float, 4>{1, 1, 0, 1});
  doc::Document d = styled({});
  d.patterns.push_back(doc::Pattern("cols", std::move(s), 2, 2));
  fx::PatternOverlay o;
  o.common = common();
  o.name = "cols";
  o.id = d.patterns[0].id;
  d.layers[1].effects.items.push_back(Effect::make<EffectKind::PatternOverlay>(o));
  const Buffer b = render(d);
  // Linked to the layer: the pattern starts at the square's corner, columns alternating.
  EXPECT_EQ(at(b, 20, 30), (Rgba{1, 1, 0, 1}));
  EXPECT_EQ(at(b, 21, 30), (Rgba{0, 0, 1, 1}));
  EXPECT_EQ(at(b, 10, 10), kWhite);
}

TEST_F(EffectsTest, OverlayOnAnEmptyFill) {
  // Fill opacity 0 hides the pixels, not the effects; blending the interior as a group fades both.
  Buffer b = render(styled({color_overlay(rgb(0, 1, 0))}, 0.0f));
  EXPECT_EQ(at(b, 32, 32), (Rgba{0, 1, 0, 1}));
  doc::Document d = styled({color_overlay(rgb(0, 1, 0))}, 0.0f);
  d.layers[1].advanced.blend_interior = true;
  EXPECT_EQ(at(render(d), 32, 32), kWhite);
}

TEST_F(EffectsTest, ShadowKnockout) {
  Effect under = drop_shadow(0, 0, 0);  // exactly under the square
  under.get<EffectKind::DropShadow>()->knocks_out = true;
  Effect plain = drop_shadow(0, 0, 0);
  // A Normal layer at fill 1 covers the shadow anyway; at fill 0 the knockout removes it.
  EXPECT_EQ(at(render(styled({under})), 32, 32), kRed);
  EXPECT_EQ(at(render(styled({plain}, 0.0f)), 32, 32), (Rgba{0, 0, 0, 1}));
  EXPECT_EQ(at(render(styled({under}, 0.0f)), 32, 32), kWhite);
  // Under a Multiply layer it is removed whatever the fill.
  doc::Document d = styled({under});
  d.layers[1].blend = BlendMode::Multiply;
  EXPECT_EQ(at(render(d), 32, 32), kRed);
  d.layers[1].effects.items = {plain};
  EXPECT_EQ(at(render(d), 32, 32), (Rgba{0, 0, 0, 1}));
  // An outer glow is weakened under the layer by its fill opacity, with no flag at all.
  fx::Glow g = glow(0, rgb(0, 0, 1));
  g.spread = 1;
  EXPECT_EQ(at(render(styled({Effect::make<EffectKind::OuterGlow>(g)}, 0.0f)), 32, 32), kWhite);
}

TEST_F(EffectsTest, StrokesShareTheOutsideInListOrder) {
  Effect first = stroke(4, fx::StrokePosition::Outside, rgb(0, 0, 1), 0.5f);
  Effect second = stroke(4, fx::StrokePosition::Outside, rgb(0, 1, 0));
  const Buffer b = render(styled({first, second}));
  expect_near(at(b, 32, 45), {0, 0.5f, 0.5f, 1});
  // A centred stroke of 10: five pixels in, five out.
  const Buffer c = render(styled({stroke(10, fx::StrokePosition::Center, rgb(0, 1, 0))}));
  for (const std::int32_t y : {44, 45, 48}) EXPECT_EQ(at(c, 32, y), (Rgba{0, 1, 0, 1})) << y;
  for (const std::int32_t y : {39, 40, 43}) EXPECT_EQ(at(c, 32, y), (Rgba{0, 1, 0, 1})) << y;
  EXPECT_EQ(at(c, 32, 50), kWhite);
  EXPECT_EQ(at(c, 32, 37), kRed);
}

// A red square shape from (20, 20) to (44, 44) with a blue shape stroke aligned `align`.
Layer stroked_shape(doc::vector::StrokeAlign align) {
  doc::vector::ShapeLayer s;
  s.path = vector::shapes::rect(20, 20, 24, 24);
  s.fill = doc::Fill(rgb(1, 0, 0));
  doc::vector::ShapeStroke st;
  st.width = 4;
  st.paint = doc::Fill(rgb(0, 0, 1));
  st.align = align;
  s.stroke = st;
  s.cache = vector::CompiledShape(s, {0, 0, 64, 64}, 0.01).render(kRgbaF, {0, 0, 64, 64});
  return Layer("shape", doc::LayerContent(std::move(s)));
}

TEST_F(EffectsTest, ShapeLayers) {
  // An outside shape stroke: the layer's pixels shape the effects, and the effect stroke keeps out
  // of them.
  Layer l = with_effects(stroked_shape(doc::vector::StrokeAlign::Outside),
                         {stroke(3, fx::StrokePosition::Outside, rgb(0, 1, 0))});
  Buffer b = render(document(64, 64, {solid_layer(kWhite, {0, 0, 64, 64}), l}, SampleType::F32));
  EXPECT_EQ(at(b, 32, 46), (Rgba{0, 0, 1, 1}));  // the shape's own stroke
  EXPECT_EQ(at(b, 32, 49), (Rgba{0, 1, 0, 1}));  // the effect outside it
  EXPECT_EQ(at(b, 32, 32), kRed);
  // An inside shape stroke: the path is the coverage.
  l = with_effects(stroked_shape(doc::vector::StrokeAlign::Inside), {stroke(3, fx::StrokePosition::Outside, rgb(0, 1, 0))});
  b = render(document(64, 64, {solid_layer(kWhite, {0, 0, 64, 64}), l}, SampleType::F32));
  EXPECT_EQ(at(b, 32, 42), (Rgba{0, 0, 1, 1}));
  EXPECT_EQ(at(b, 32, 45), (Rgba{0, 1, 0, 1}));
  EXPECT_EQ(at(b, 32, 48), kWhite);
}

TEST_F(EffectsTest, BevelSidesStackAroundTheLayer) {
  const auto with_bevel = [](fx::BevelStyle s) {
    return styled({Effect::make<EffectKind::BevelEmboss>(bevel(s, fx::BevelTechnique::Smooth, 6))});
  };
  // An outer bevel lies under the opaque layer: the square's own pixels stay red, and its shaded
  // lower-right slope darkens the white outside.
  Buffer b = render(with_bevel(fx::BevelStyle::OuterBevel));
  EXPECT_EQ(at(b, 21, 21), kRed);
  EXPECT_LT(at(b, 45, 45)[0], 0.9f);
  // Emboss is painted over the layer, an inner bevel inside it.
  b = render(with_bevel(fx::BevelStyle::Emboss));
  EXPECT_NE(at(b, 21, 21), kRed);
  EXPECT_LT(at(b, 45, 45)[0], 0.9f);
  b = render(with_bevel(fx::BevelStyle::InnerBevel));
  EXPECT_NE(at(b, 21, 21), kRed);
  EXPECT_EQ(at(b, 45, 45), kWhite);
}

TEST_F(EffectsTest, OpacityAndGamma) {
  // Opacity 0 leaves the tile, except that pixels without alpha become all zero.
  doc::Document d = styled({drop_shadow(90, 4, 2)});
  d.layers[0] = solid_layer({0.3f, 0.2f, 0.1f, 0.0f}, {0, 0, 64, 64});
  d.layers[1].opacity = 0.0f;
  const Buffer b = render(d);
  EXPECT_EQ(at(b, 32, 32), (Rgba{0, 0, 0, 0}));

  // A text layer composites its colour with the text gamma, a raster layer with 1.
  raster::Surface cache = solid_surface({0, 0, 1, 0.5f}, kSquare);
  doc::TextLayer text;
  text.cache = cache;
  Layer t("text", doc::LayerContent(std::move(text)));
  // An inside stroke reaches nowhere near the middle: there only the layer's colour is composited.
  t.effects.items.push_back(stroke(1, fx::StrokePosition::Inside, rgb(0, 0, 0)));
  Layer r("raster", doc::LayerContent(std::move(cache)));
  r.effects.items = t.effects.items;
  const Buffer bt = render(document(64, 64, {solid_layer(kRed, {0, 0, 64, 64}), t}, SampleType::F32));
  const Buffer br = render(document(64, 64, {solid_layer(kRed, {0, 0, 64, 64}), r}, SampleType::F32));
  const Rgba half_blue{0, 0, 1, 0.5f};
  expect_near(at(bt, 32, 32), psblend::composite_gamma(BlendMode::Normal, kRed, half_blue, 1, psblend::text_gamma_setting()));
  expect_near(at(br, 32, 32), psblend::composite(BlendMode::Normal, kRed, half_blue, 1));
  EXPECT_NE(at(bt, 32, 32), at(br, 32, 32));
}

doc::Document busy_document() {
  fx::Gradient ramp;
  ramp.stops = {{0.0f, rgb(0, 0, 0)}, {1.0f, rgb(1, 1, 0)}};
  Layer a = with_effects(disc_layer(90, 70, 30, {0.2f, 0.6f, 0.9f, 1}, 300, 200),
                         {drop_shadow(120, 8, 10), stroke(4, fx::StrokePosition::Outside, fx::FxPaint(ramp)),
                          Effect::make<EffectKind::BevelEmboss>(bevel(fx::BevelStyle::InnerBevel, fx::BevelTechnique::Smooth, 6)),
                          Effect::make<EffectKind::OuterGlow>(glow(12, rgb(1, 0.5f, 0)))});
  Layer b = with_effects(disc_layer(200, 120, 45, {0.9f, 0.3f, 0.3f, 0.8f}, 300, 200),
                         {inner_shadow(45, 5, 6), stroke(25, fx::StrokePosition::Center, rgb(0, 0, 0)),
                          Effect::make<EffectKind::BevelEmboss>(bevel(fx::BevelStyle::Emboss, fx::BevelTechnique::ChiselHard, 7))});
  return document(300, 200, {solid_layer(kWhite, {0, 0, 300, 200}), a, b}, SampleType::F32);
}

TEST_F(EffectsTest, TilesBandsAndThreadsAgree) {
  const doc::Document d = busy_document();
  const Buffer whole = render(d, 512);
  EXPECT_EQ(render(d, 37).pixels, whole.pixels);
  {
    const base::WorkerLimit one(1);
    purge_effect_cache();
    EXPECT_EQ(render(d, 64).pixels, whole.pixels);
  }
  // Bands rendered on their own, whose local maps are cut to the band, give the same pixels.
  for (const Rect band : {Rect{0, 0, 300, 70}, Rect{0, 70, 300, 140}, Rect{0, 140, 300, 200}, Rect{150, 50, 230, 180}}) {
    const auto part = render_tiled(d, band, 64);
    ASSERT_TRUE(part);
    for (std::int32_t y = band.y0; y < band.y1; ++y) {
      for (std::int32_t x = band.x0; x < band.x1; ++x) ASSERT_EQ(at(*part, x, y), at(whole, x, y)) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace ostrel::compose
