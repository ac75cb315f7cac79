/*
 * Runs the commands that create solid colour and gradient fill layers through a session and checks
 * the layers, names, masks and history entries they leave behind. A test opens a 16 by 16 document
 * with one raster layer, executes commands by name with JSON parameters, then reads the result
 * from the session's active document. New fill layers are looked up at the back of the layer list,
 * so each check has to follow its own command before another layer is added. Refusals are compared
 * by their full message text.
 */
#include "fill_layer_cmds.hpp"

#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/fill.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using namespace cmds;

using base::json::Value;
using color::ColorMode;
using color::SampleType;

// Asks the session again on every call, so a test sees the state after its latest command. There
// must be an active document, because the result of `active_doc()` is used unchecked.
const doc::Document& document(const Session& s) {
  return s.active_doc()->document();
}

void with(Session& s, ColorMode mode) {
  doc::Document d("Untitled", 16, 16, mode, SampleType::U8);
  d.layers.push_back(doc::Layer::raster("Layer 1", {mode, SampleType::U8, true}));
  s.add_document(std::move(d), std::nullopt);
}

TEST(FillLayers, SolidColourTakesTheForegroundAndAWhiteMask) {
  Session s;
  with(s, ColorMode::Rgb);
  ASSERT_TRUE(s.execute("tools.setColors", Value{{"foreground", "#336699"}}));
  auto r = s.execute("layer.newFillLayer.solidColor", Value());
  ASSERT_TRUE(r) << r.error().message();
  const doc::Layer& layer = document(s).layers.back();
  EXPECT_EQ((*r)["layer"], layer.id.value);
  EXPECT_EQ(layer.name, "Color Fill 1");
  ASSERT_TRUE(layer.content.fill());
  EXPECT_EQ(*layer.content.fill()->solid(),
            (color::Color{ColorMode::Rgb, {0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 0}, 1}));
  ASSERT_TRUE(layer.mask);
  // A default pixel of 1 makes the mask white wherever nothing was written to it, so without a
  // selection the fill shows everywhere.
  EXPECT_EQ(layer.mask->surface.default_pixel(), (std::vector<float>{1}));
  EXPECT_EQ(s.active_doc()->active, layer.id);
  EXPECT_EQ(s.active_doc()->history.entries().back(), "New Color Fill Layer");
}

TEST(FillLayers, ColoursAreKeptInTheDocumentsMode) {
  Session s;
  with(s, ColorMode::Cmyk);
  ASSERT_TRUE(s.execute("layer.newFillLayer.solidColor", Value{{"color", "#ff0000"}}));
  const color::Color red{ColorMode::Rgb, {1, 0, 0, 0}, 1};
  EXPECT_EQ(*document(s).layers.back().content.fill()->solid(), red.in_mode(ColorMode::Cmyk));
  EXPECT_EQ(document(s).layers.back().content.fill()->solid()->mode, ColorMode::Cmyk);
}

TEST(FillLayers, GradientReadsItsParameters) {
  struct Case {
    Value params;
    doc::GradientStyle style;
    float angle;
    bool reverse;
  };
  // An unknown style such as "spiral" falls back to Linear without an error, and "DIAMOND" shows
  // that case is ignored. An empty object gives the defaults: Linear, 90 degrees, not reversed.
  const Case cases[] = {
      {Value::object(), doc::GradientStyle::Linear, 90, false},
      {Value{{"style", "Radial"}, {"angle", 30}, {"reverse", true}}, doc::GradientStyle::Radial, 30, true},
      {Value{{"style", "spiral"}}, doc::GradientStyle::Linear, 90, false},
      {Value{{"style", "DIAMOND"}, {"angle", -12.5}}, doc::GradientStyle::Diamond, -12.5f, false},
  };
  Session s;
  with(s, ColorMode::Rgb);
  // Both values have the wrong type, but the message names `angle` alone. The refusal adds no
  // layer, which is why the names below still start at 1.
  const auto refused = s.execute("layer.newFillLayer.gradient", Value{{"angle", "45"}, {"reverse", "yes"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "invalid parameters for `layer.newFillLayer.gradient`: `angle` must be a number, not \"45\"");
  int n = 0;
  for (const Case& c : cases) {
    ASSERT_TRUE(s.execute("layer.newFillLayer.gradient", c.params));
    const doc::Layer& layer = document(s).layers.back();
    EXPECT_EQ(layer.name, "Gradient Fill " + std::to_string(++n));
    const doc::GradientFill& g = *layer.content.fill()->gradient();
    EXPECT_EQ(g.style, c.style) << c.params.dump();
    EXPECT_EQ(g.angle, c.angle) << c.params.dump();
    EXPECT_EQ(g.reverse, c.reverse) << c.params.dump();
    EXPECT_EQ(g.stops.size(), 2u);
    EXPECT_TRUE(g.opacity_stops.empty());
  }
  // From the foreground (black) to the background (white) by default.
  const doc::GradientFill& first = *document(s).layers[1].content.fill()->gradient();
  EXPECT_EQ(first.stops[0], (std::pair<float, color::Color>{0.0f, {ColorMode::Rgb, {0, 0, 0, 0}, 1}}));
  EXPECT_EQ(first.stops[1], (std::pair<float, color::Color>{1.0f, {ColorMode::Rgb, {1, 1, 1, 0}, 1}}));
  EXPECT_EQ(s.active_doc()->history.entries().back(), "New Gradient Fill Layer");
}

TEST(FillLayers, SelectionBecomesTheMaskAndPathErrorsChangeNothing) {
  Session s;
  with(s, ColorMode::Rgb);
  // The document is read-only through the session, so the selection goes into a copy that is then
  // committed as an edit.
  doc::Document d = document(s);
  d.selection = raster::Surface({ColorMode::Grayscale, SampleType::U8, false});
  const float one[1] = {1};
  d.selection->fill_rect({0, 0, 4, 4}, one);
  ASSERT_TRUE(s.commit_edit("Select", std::move(d), s.active_doc()->active));
  ASSERT_TRUE(s.execute("layer.newFillLayer.solidColor", Value()));
  EXPECT_EQ(document(s).layers.back().mask->surface, *document(s).selection);
  // Counted after the solid fill was added, so a refused gradient that still left a layer behind
  // would be noticed.
  const std::size_t count = document(s).layers.size();
  auto r = s.execute("layer.newFillLayer.gradient", Value{{"path", ""}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid parameters for `layer.newFillLayer.gradient`: no work path");
  EXPECT_EQ(document(s).layers.size(), count);
}

}  // namespace
}  // namespace ostrel::engine
