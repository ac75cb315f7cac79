// Every colour a record keeps is reached by the walk that a depth change carries colours with: one
// left out would keep its old units and change its layer's look.

#include <gtest/gtest.h>

#include <cmath>

#include "ostrel/base/json.hpp"
#include "ostrel/color/json.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/stored_colors.hpp"

namespace ostrel::doc {
namespace {

using color::Color;
using color::ColorMode;
namespace fx = effects;

// A colour told apart from every other by its red.
Color numbered(float n) {
  return Color{ColorMode::Rgb, {n / 100.0f, 0, 0, 0}, 1};
}

int number_of(const Color& c) {
  return static_cast<int>(std::lround(c.c[0] * 100.0f));
}

std::vector<int> reds(Layer& layer) {
  std::vector<int> out;
  for_each_stored_color(layer, [&](Color& c) { out.push_back(number_of(c)); });
  return out;
}

TEST(StoredColors, EveryColourOfEveryRecordIsVisited) {
  fx::Shadow shadow;
  shadow.color = numbered(1);
  fx::Glow glow;
  glow.paint = fx::FxPaint(numbered(2));
  fx::Glow gradient_glow;
  fx::Gradient ramp;
  ramp.stops = {{0.0f, numbered(3)}, {1.0f, numbered(4)}};
  gradient_glow.paint = fx::FxPaint(ramp);
  fx::StrokeFx stroke;
  stroke.paint = fx::FxPaint(numbered(5));
  fx::GradientOverlay overlay;
  overlay.gradient.stops = {{0.0f, numbered(6)}};
  fx::Satin satin;
  satin.color = numbered(7);
  fx::Bevel bevel;
  bevel.highlight_color = numbered(8);
  bevel.shadow_color = numbered(9);
  Layer styled = Layer::raster("styled", color::PixelFormat{ColorMode::Rgb, color::SampleType::U8, true});
  styled.effects.items = {fx::Effect::make<fx::EffectKind::DropShadow>(shadow),
                          fx::Effect::make<fx::EffectKind::InnerShadow>(shadow),
                          fx::Effect::make<fx::EffectKind::OuterGlow>(glow),
                          fx::Effect::make<fx::EffectKind::InnerGlow>(gradient_glow),
                          fx::Effect::make<fx::EffectKind::Stroke>(stroke),
                          fx::Effect::make<fx::EffectKind::ColorOverlay>(fx::ColorOverlay{{}, numbered(10)}),
                          fx::Effect::make<fx::EffectKind::GradientOverlay>(overlay),
                          fx::Effect::make<fx::EffectKind::PatternOverlay>(fx::PatternOverlay{}),
                          fx::Effect::make<fx::EffectKind::Satin>(satin),
                          fx::Effect::make<fx::EffectKind::BevelEmboss>(bevel)};
  EXPECT_EQ(reds(styled), (std::vector<int>{1, 1, 2, 3, 4, 5, 10, 6, 7, 8, 9}));

  GradientFill gradient;
  gradient.stops = {{0.0f, numbered(11)}, {1.0f, numbered(12)}};
  Layer fill("fill", LayerContent(Fill(gradient)));
  EXPECT_EQ(reds(fill), (std::vector<int>{11, 12}));

  vector::ShapeLayer shape;
  shape.fill = Fill(numbered(13));
  shape.stroke = vector::ShapeStroke{};
  shape.stroke->paint = Fill(numbered(14));
  TextLayer text;
  text.color = numbered(15);
  text.runs = {{1, text::CharStyle{}}, {1, text::CharStyle{}}};
  text.runs[0].style.color = numbered(16);
  text.runs[1].style.color = numbered(17);
  GroupContent board;
  board.artboard = Artboard{{0, 0, 1, 1}, ArtboardBackground(numbered(18)), ""};
  board.children = {Layer("shape", LayerContent(std::move(shape))),
                    Layer("text", LayerContent(std::move(text)))};
  Layer group("board", LayerContent(std::move(board)));
  group.effects.items = {fx::Effect::make<fx::EffectKind::Satin>(satin)};
  EXPECT_EQ(reds(group), (std::vector<int>{7, 18, 13, 14, 15, 16, 17}));

  // An adjustment's own RGB colours: Black & White's tint and Gradient Map's stops, through groups;
  // Photo Filter's sRGB colour is not one of them.
  adjust::BlackWhite bw;
  bw.tint = std::array<float, 3>{0.19f, 0, 0};
  adjust::GradientMap map;
  map.stops = {{0.0f, {0.20f, 0, 0}}, {1.0f, {0.21f, 0, 0}}};
  adjust::PhotoFilter photo;
  photo.color = {0.22f, 0, 0};
  GroupContent adjustments;
  adjustments.children = {Layer("bw", LayerContent(adjust::Adjustment(bw))),
                          Layer("map", LayerContent(adjust::Adjustment(map))),
                          Layer("photo", LayerContent(adjust::Adjustment(photo)))};
  Layer holder("adjustments", LayerContent(std::move(adjustments)));
  std::vector<float> seen;
  for_each_adjustment_color(holder, [&](std::array<float, 3>& rgb) { seen.push_back(rgb[0]); });
  EXPECT_EQ(seen, (std::vector<float>{0.19f, 0.20f, 0.21f}));

  // The sheet's colours: a character style's, a paragraph style's text and the basic style's; an
  // attribute object without one, or whose colour does not read, is left alone.
  text_styles::TextStyles sheet;
  const auto attrs = [](const base::json::Value& v) { return text_styles::JsonBox(v); };
  sheet.character = {{1, "a", attrs(base::json::Value{{"color", base::json::value_of(numbered(23))}})},
                     {2, "b", attrs(base::json::Value{{"size_pt", 3}})},
                     {3, "c", attrs(base::json::Value{{"color", "red"}})}};
  sheet.paragraph = {{4, "p", text_styles::JsonBox::object(),
                      attrs(base::json::Value{{"color", base::json::value_of(numbered(24))}})}};
  sheet.basic.char_attrs = attrs(base::json::Value{{"color", base::json::value_of(numbered(25))}});
  std::vector<int> sheet_reds;
  for_each_sheet_color(sheet, [&](Color& c) {
    sheet_reds.push_back(number_of(c));
    c.c[1] = 0.5f;
  });
  EXPECT_EQ(sheet_reds, (std::vector<int>{23, 24, 25}));
  // What a visit changes is written back.
  EXPECT_EQ(base::json::read<Color>(sheet.character[0].attrs.get().at("color"))->c[1], 0.5f);
  EXPECT_EQ(sheet.character[2].attrs.get().at("color"), "red");
}

}  // namespace
}  // namespace ostrel::doc
