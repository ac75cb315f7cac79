/*
 * Runs the `image.trap` and `filter.other.colorToAlpha` commands through a Session and checks the
 * reply, the error text, the pixels and the history they leave. The trap result is held against a
 * direct call of the trap algorithm on the same pixels, so the command may split its work as long
 * as the image comes out equal. Refusals show up in two places: as a disabled reason asked for
 * without running the command, or as the error of execute().
 */
#include <gtest/gtest.h>

#include <random>

#include "ostrel/algo/artistic/trap.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using color::ColorMode;

std::string error_of(const EngineResult<Value>& r) {
  return r ? "" : r.error().message();
}

// Four inks and alpha make five interleaved floats per pixel, the 5 in the buffer size below and
// in the direct trap call.
const color::PixelFormat CMYKA8{ColorMode::Cmyk, color::SampleType::U8, true};

// Random inks over a canvas taller than one band, so that band seams are crossed.
doc::Document speckled(std::uint32_t width, std::uint32_t height) {
  doc::Document d("Press", width, height, ColorMode::Cmyk, color::SampleType::U8);
  doc::Layer layer = doc::Layer::raster("Inks", CMYKA8);
  std::mt19937 rng(7);
  std::vector<float> px(static_cast<std::size_t>(width) * height * 5);
  // About three values in four are zero, alpha included, which gives many hard edges. The others
  // are whole bytes over 255, so the 8-bit surface holds them without loss, and the fixed seed
  // repeats the same picture on each run.
  for (float& v : px) v = static_cast<float>(rng() % 4 == 0 ? rng() % 256 : 0) / 255.0f;
  layer.content.raster()->write_region({0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)}, px);
  d.layers.push_back(std::move(layer));
  return d;
}

TEST(PressCmds, TrapByBandsEqualsOnePassOverTheCanvas) {
  Session s;
  doc::Document d = speckled(40, 600);
  const geom::Rect canvas{0, 0, 40, 600};
  // Read before the document is moved into the session, where the command then changes this layer.
  std::vector<float> want = d.layers[0].content.raster()->read_region(canvas);
  algo::trap::trap(want, 40, 600, 5, 3);
  s.add_document(std::move(d), std::nullopt);
  // 2.5 rounds up to 3, the width given to the direct call above; the two must agree for the
  // images to match.
  auto r = s.execute("image.trap", Value{{"width", 2.5}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, (Value{{"trapped", true}, {"width", 3}}));
  const std::vector<float> got = s.active_doc()->document().layers[0].content.raster()->read_region(canvas);
  ASSERT_EQ(got.size(), want.size());
  // The surface stores 8 bits while `want` is still float, so both sides are compared as rounded
  // bytes.
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(std::lround(got[i] * 255), std::lround(want[i] * 255)) << i;
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Trap");
}

TEST(PressCmds, TrapWidths) {
  // A null entry stands for a call without `width`, which gives 1. Fractions round (2.4 to 2) and
  // negative numbers clamp to 0 instead of being refused.
  const std::pair<Value, std::uint32_t> cases[] = {
      {Value(), 1}, {Value(2.4), 2}, {Value(-5), 0}, {Value(0), 0}, {Value(7), 7}};
  for (const auto& [width, want] : cases) {
    Session s;
    s.add_document(speckled(4, 4), std::nullopt);
    Value params = width.is_null() ? Value::object() : Value{{"width", width}};
    auto r = s.execute("image.trap", params);
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ((*r)["width"], want) << width.dump();
  }
  // A width is a number of pixels: a text is refused, not read as the default.
  Session s;
  s.add_document(speckled(4, 4), std::nullopt);
  EXPECT_EQ(error_of(s.execute("image.trap", Value{{"width", "3"}})),
            "invalid parameters for `image.trap`: `width` must be a number, not \"3\"");
}

TEST(PressCmds, TrapRefusals) {
  Session s;
  s.add_document(test::document_with({"RGB"}), std::nullopt);
  EXPECT_EQ(s.disabled_reason_with("image.trap", Value()), "Trap needs a CMYK document (Image \u203a Mode \u203a CMYK Color)");
  Session cmyk;
  doc::Document d("Press", 8, 8, ColorMode::Cmyk, color::SampleType::U8);
  d.layers.push_back(test::group_layer("Folder", {}));
  cmyk.add_document(std::move(d), std::nullopt);
  ASSERT_TRUE(cmyk.select_layer(test::id_of(cmyk.active_doc()->document(), "Folder")));
  EXPECT_EQ(error_of(cmyk.execute("image.trap", Value())),
            "invalid parameters for `image.trap`: Trap needs a pixel layer (active layer is a Group)");
}

// The band buffer is checked against what the machine can hold before anything is read.
TEST(PressCmds, TrapOfAHugeCanvasFailsBeforeAllocating) {
  Session s;
  // The sides still fit a signed 32-bit coordinate (at most 2,147,483,647), yet a single row of
  // five floats per pixel would take 40 GB.
  doc::Document d("Huge", 2'000'000'000u, 2'000'000'000u, ColorMode::Cmyk, color::SampleType::U8);
  d.layers.push_back(doc::Layer::raster("Inks", CMYKA8));
  s.add_document(std::move(d), std::nullopt);
  const std::string e = error_of(s.execute("image.trap", Value()));
  EXPECT_TRUE(e.starts_with("not enough memory for trapping (")) << e;
  EXPECT_TRUE(e.ends_with("bytes); the document was not changed")) << e;
  EXPECT_EQ(s.active_doc()->history.entries().size(), 1u);
}

TEST(PressCmds, ColorToAlphaChecksItsParameters) {
  Session s;
  s.add_document(test::document_with({"Layer"}), std::nullopt);
  // [0, 1] fails on its count and [0, 1, 2] on its last value, which is outside 0..1, so the two
  // arrays get different messages.
  const std::pair<Value, std::string> cases[] = {
      {Value(), "params must be a JSON object"},
      {Value{{"color", "red"}}, "`color` must be \"#rrggbb\", not \"red\""},
      {Value{{"color", Value::array({0, 1})}}, "`color` must be \"#rrggbb\" or [r, g, b] in 0..1"},
      {Value{{"color", Value::array({0, 1, 2})}}, "`color` as an array must hold 3 or 4 numbers in 0..1"},
      {Value{{"transparencyThreshold", "0.2"}}, "`transparencyThreshold` must be a number in 0..1"},
      {Value{{"opacityThreshold", 1.5}}, "`opacityThreshold` must be in 0..1"},
  };
  for (const auto& [params, message] : cases) {
    EXPECT_EQ(error_of(s.execute("filter.other.colorToAlpha", params)),
              "invalid parameters for `filter.other.colorToAlpha`: " + message)
        << params.dump();
  }
  // Sound parameters go on to the filter pipeline, which finds nothing to change on an empty layer.
  EXPECT_EQ(error_of(s.execute("filter.other.colorToAlpha", Value{{"color", "00ff00"}})), "");
  Session lab;
  doc::Document d("Lab", 8, 8, ColorMode::Lab, color::SampleType::U8);
  d.layers.push_back(doc::Layer::raster("L", {ColorMode::Lab, color::SampleType::U8, true}));
  lab.add_document(std::move(d), std::nullopt);
  EXPECT_EQ(lab.disabled_reason_with("filter.other.colorToAlpha", Value()),
            "Color to Alpha needs an RGB or Grayscale document (this one is Lab)");
}

}  // namespace
}  // namespace ostrel::engine
