// Dodge, Burn, Sponge, Blur, Sharpen and Smudge through the session.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "ostrel/algo/retouch.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"
#include "result_readers.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using engine::test::doc_of;
using engine::test::error_of;
using engine::test::steps;

using base::json::Value;
using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using Px = std::array<float, 4>;

// The 8-bit format serves the tests that check errors, history steps or the damage rectangle and
// never compare pixel values.
const PixelFormat kRgba8{ColorMode::Rgb, SampleType::U8, true};
// Tests that compare pixels use float layers: one 8-bit step is 1/255, about 0.004, which would
// swamp the 1e-5 tolerances and break the exact comparisons.
const PixelFormat kRgba32{ColorMode::Rgb, SampleType::F32, true};

// Layers are stored bottom to top, so the last one is the top. The reference points into the
// session's own document, which lets a test change a lock or read a mask in place.
doc::Layer& top(Session& s) {
  return doc_of(s).layers.back();
}
// Dereferences the raster without a check, so the top layer must hold pixel content.
raster::Surface& pixels(Session& s) {
  return *top(s).content.raster();
}
// Gives red, green, blue and alpha as floats, so index 3 is alpha whatever the stored sample type.
Px at(Session& s, std::int32_t x, std::int32_t y) {
  return pixels(s).rgba(x, y);
}

// A 64 × 32 document with one layer: the left half `left`, the right half `right`.
void open(Session& s, const PixelFormat& format, Px left, Px right) {
  // The document is declared 8-bit in each case; the precision the tests rely on comes from the
  // layer's own `format`.
  doc::Document d("Untitled", 64, 32, ColorMode::Rgb, SampleType::U8);
  doc::Layer layer = doc::Layer::raster("Layer 1", format);
  // Rectangles are half-open {x0, y0, x1, y1}: column 31 is the last of `left` and column 32 the
  // first of `right`, the pair the edge tests read.
  layer.content.raster()->fill_rect({0, 0, 32, 32}, left);
  layer.content.raster()->fill_rect({32, 0, 64, 32}, right);
  d.layers.push_back(std::move(layer));
  s.add_document(std::move(d), std::nullopt);
}

// A horizontal two-point path; the default y of 16 is the middle of the 32 rows, which keeps a
// small brush clear of the top and bottom edges.
Value line(double x0, double x1, double y = 16) {
  return Value::array({Value::array({x0, y}), Value::array({x1, y})});
}

// Builds the parameters on top of `extra`. `points` and `size` overwrite whatever `extra` holds,
// while hardness and spacing are filled in only when absent, so a caller can override those two.
Value stroke(Value points, double size, Value extra = Value::object()) {
  Value p = std::move(extra);
  p["points"] = std::move(points);
  p["size"] = size;
  if (!p.contains("hardness")) p["hardness"] = 100;
  if (!p.contains("spacing")) p["spacing"] = 10;
  return p;
}

// The expected value comes from the library's own tone function, so the tests check how a stroke
// applies it, not the curve itself. The input is grey, so one channel stands for all three.
// `exposure` is a fraction here: 1.0 matches the command's 100.
float dodged_mid(float v, float exposure) {
  return algo::retouch::dodge_burn({v, v, v}, algo::retouch::ToneRange::Midtones, false, true, exposure)[0];
}

TEST(DabTools, DodgeLightensOnceAlongAStrokeAndAgainInASecondStep) {
  Session s;
  const float g = 0.4f;
  open(s, kRgba32, {g, g, g, 1}, {g, g, g, 1});
  // Counted after the document is opened, so the checks below measure only what the strokes add.
  const std::size_t before = steps(s);
  auto r = s.execute("paint.dodge", stroke(line(10, 50), 12, Value{{"exposure", 100}}));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(steps(s), before + 1);
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Dodge Tool");
  // The stroke rectangle: the dabs of a 12-pixel brush from x 10 to 50 at y 16.
  const Value& d = (*r)["damage"];
  // Damage is x, y, width, height. The brush radius is 6, so the stroke spans x 10 - 6 = 4 to 50 +
  // 6 = 56; the inequalities accept a rectangle that is larger but not one that cuts the stroke
  // off.
  ASSERT_EQ(d.size(), 4u);
  EXPECT_LE(d[0].get<int>(), 4);
  EXPECT_GE(d[0].get<int>() + d[2].get<int>(), 56);
  // Several dabs overlap at x 30, yet the result must equal a single dodge at full exposure:
  // overlap within one stroke does not add up.
  EXPECT_NEAR(at(s, 30, 16)[0], dodged_mid(g, 1.0f), 1e-5);
  EXPECT_EQ(at(s, 30, 2)[0], g);  // beyond the brush

  // A path that doubles back over itself lightens each pixel once.
  Session back;
  open(back, kRgba32, {g, g, g, 1}, {g, g, g, 1});
  Value there_and_back =
      Value::array({Value::array({10, 16}), Value::array({50, 16}), Value::array({10, 16})});
  ASSERT_TRUE(back.execute("paint.dodge", stroke(there_and_back, 12, Value{{"exposure", 100}})));
  EXPECT_NEAR(at(back, 30, 16)[0], dodged_mid(g, 1.0f), 1e-5);

  // A second command is a second step and builds on the first.
  ASSERT_TRUE(s.execute("paint.dodge", stroke(line(10, 50), 12, Value{{"exposure", 100}})));
  EXPECT_EQ(steps(s), before + 2);
  // The second stroke reads pixels the first has already lightened, hence the nested call; undo
  // must then peel off just that outer application.
  EXPECT_NEAR(at(s, 30, 16)[0], dodged_mid(dodged_mid(g, 1.0f), 1.0f), 1e-5);
  ASSERT_TRUE(s.undo());
  EXPECT_NEAR(at(s, 30, 16)[0], dodged_mid(g, 1.0f), 1e-5);
}

TEST(DabTools, ToolKeysAndTheirDefaults) {
  // Each request against the one it must equal pixel for pixel (out-of-range values are clamped,
  // missing keys take the default).
  struct Case {
    // Used both as the command to run and as the label of a failing case.
    const char* id;
    Value given, same_as;
  };
  // The exposure rows fix the clamp at both ends: 0 becomes 1, not a stroke without effect, and
  // 500 becomes 100.
  const Case cases[] = {
      {"paint.dodge", Value::object(), Value{{"range", "midtones"}}},
      {"paint.burn", Value{{"exposure", 0}}, Value{{"exposure", 1}}},
      {"paint.burn", Value{{"exposure", 500}}, Value{{"exposure", 100}}},
      {"paint.burn", Value::object(), Value{{"exposure", 50}, {"protectTones", true}}},
      {"paint.sponge", Value::object(), Value{{"vibrance", true}, {"mode", "desaturate"}}},
      {"paint.blur", Value{{"strength", 1000}}, Value{{"strength", 100}}},
      {"paint.smudge", Value::object(), Value{{"fingerPainting", false}}},
  };
  for (const Case& c : cases) {
    Session a, b;
    // Both halves are coloured, and the stroke from 20 to 44 crosses their edge at x 32, so blur
    // and smudge have a difference to spread and sponge has saturation to change.
    for (Session* s : {&a, &b}) open(*s, kRgba32, {0.2f, 0.5f, 0.7f, 1}, {0.9f, 0.3f, 0.1f, 1});
    ASSERT_TRUE(a.execute(c.id, stroke(line(20, 44), 14, c.given))) << c.id;
    ASSERT_TRUE(b.execute(c.id, stroke(line(20, 44), 14, c.same_as))) << c.id;
    // Both sessions start from identical pixels, so the whole canvas is compared exactly, without
    // a tolerance.
    EXPECT_TRUE(pixels(a).read_region({0, 0, 64, 32}) == pixels(b).read_region({0, 0, 64, 32}))
        << c.id << " " << c.given.dump();
  }
}

TEST(DabTools, RefusalsChangeNothing) {
  // Paired by index with `want` below, so a new case needs its message at the same position. The
  // size case uses 6000 to exceed the limit of 5000, and `Midtones` shows that names are
  // case-sensitive.
  const std::pair<const char*, Value> cases[] = {
      {"paint.dodge", stroke(line(1, 9), 5, Value{{"range", "Midtones"}})},
      {"paint.burn", stroke(line(1, 9), 5, Value{{"range", "dark"}})},
      {"paint.sponge", stroke(line(1, 9), 5, Value{{"mode", "grey"}})},
      {"paint.blur", Value{{"points", Value::object()}}},
      {"paint.sharpen", Value{{"points", Value::array({"x"})}}},
      {"paint.smudge", stroke(line(1, 9), 6000)},
      {"paint.dodge", stroke(line(1, 9), 5, Value{{"range", 5}})},
      {"paint.burn", stroke(line(1, 9), 5, Value{{"exposure", "x"}})},
      {"paint.burn", stroke(line(1, 9), 5, Value{{"protectTones", 0}})},
      {"paint.sponge", stroke(line(1, 9), 5, Value{{"vibrance", "no"}})},
      {"paint.smudge", stroke(line(1, 9), 5, Value{{"fingerPainting", "yes"}})},
  };
  // Two rows differ from what the input suggests: an object given as `points` is reported as
  // missing, and an array whose only entry is not a point is reported as empty.
  const std::string want[] = {
      "invalid parameters for `paint.dodge`: unknown range `Midtones` (shadows|midtones|highlights)",
      "invalid parameters for `paint.burn`: unknown range `dark` (shadows|midtones|highlights)",
      "invalid parameters for `paint.sponge`: unknown mode `grey` (desaturate|saturate)",
      "invalid parameters for `paint.blur`: missing `points`",
      "invalid parameters for `paint.sharpen`: `points` is empty",
      "invalid parameters for `paint.smudge`: brush size must be finite and at most 5000 px",
      "invalid parameters for `paint.dodge`: `range` must be a string, not 5",
      "invalid parameters for `paint.burn`: `exposure` must be a number, not \"x\"",
      "invalid parameters for `paint.burn`: `protectTones` must be a boolean, not 0",
      "invalid parameters for `paint.sponge`: `vibrance` must be a boolean, not \"no\"",
      "invalid parameters for `paint.smudge`: `fingerPainting` must be a boolean, not \"yes\"",
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // A fresh session for each case keeps one refusal from affecting the next.
    Session s;
    open(s, kRgba8, {0.2f, 0.2f, 0.2f, 1}, {0.8f, 0.8f, 0.8f, 1});
    const std::size_t before = steps(s);
    const auto r = s.execute(cases[i].first, cases[i].second);
    EXPECT_EQ(error_of(r), want[i]);
    // A refused command must leave no undo step behind.
    EXPECT_EQ(steps(s), before);
  }
}

TEST(DabTools, SpongeMovesSaturation) {
  const Px orange{0.9f, 0.5f, 0.1f, 1};
  // Largest minus smallest colour channel, a simple measure of saturation: orange gives 0.9 - 0.1
  // = 0.8 and any grey gives 0. Alpha is left out.
  const auto spread = [](const Px& p) { return std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}); };
  Session less, more;
  open(less, kRgba32, orange, orange);
  // Starts from a muted colour with a spread of 0.2, which leaves room for saturation to grow.
  open(more, kRgba32, {0.6f, 0.5f, 0.4f, 1}, {0.6f, 0.5f, 0.4f, 1});
  // No mode is given, so this also relies on desaturate being the default.
  ASSERT_TRUE(less.execute("paint.sponge", stroke(line(10, 50), 10, Value{{"flow", 100}})));
  ASSERT_TRUE(more.execute("paint.sponge",
                           stroke(line(10, 50), 10, Value{{"mode", "saturate"}, {"vibrance", false}})));
  EXPECT_EQ(less.active_doc()->history.entries().back(), "Sponge Tool");
  // The 0.05 margins demand a visible change: below 0.75 from 0.8 here, above 0.25 from 0.2 on the
  // next line.
  EXPECT_LT(spread(at(less, 30, 16)), spread(orange) - 0.05f);
  EXPECT_GT(spread(at(more, 30, 16)), 0.2f + 0.05f);
  EXPECT_EQ(at(less, 30, 16)[3], 1.0f);
}

TEST(DabTools, FocusToolsBlurAndSharpenTheEdge) {
  Session blur, sharp;
  for (Session* s : {&blur, &sharp}) open(*s, kRgba32, {0.2f, 0.2f, 0.2f, 1}, {0.8f, 0.8f, 0.8f, 1});
  // Runs down the boundary itself, so the 10-pixel brush covers about five columns of each half.
  const Value down = Value::array({Value::array({32, 4}), Value::array({32, 28})});
  ASSERT_TRUE(blur.execute("paint.blur", stroke(down, 10, Value{{"strength", 100}})));
  ASSERT_TRUE(
      sharp.execute("paint.sharpen", stroke(down, 10, Value{{"strength", 100}, {"protectDetail", false}})));
  EXPECT_EQ(blur.active_doc()->history.entries().back(), "Blur Tool");
  EXPECT_EQ(sharp.active_doc()->history.entries().back(), "Sharpen Tool");
  // Columns 31 and 32 touch across the edge. Blur must draw them together from 0.2 and 0.8;
  // sharpen must push them further apart than they started.
  EXPECT_GT(at(blur, 31, 16)[0], 0.25f);
  EXPECT_LT(at(blur, 32, 16)[0], 0.75f);
  EXPECT_LT(at(sharp, 31, 16)[0], 0.2f - 0.01f);  // overshoot without protection
  EXPECT_GT(at(sharp, 32, 16)[0], 0.8f + 0.01f);
  EXPECT_EQ(at(blur, 20, 16)[0], 0.2f);  // flat areas stay
}

TEST(DabTools, LockedTransparencyKeepsAlphaUnderBlur) {
  Session s;
  // The right half has colour stored under zero alpha, so an unlocked blur would have alpha to mix
  // in both directions across the edge.
  open(s, kRgba32, {0.2f, 0.6f, 0.2f, 1}, {0.9f, 0.1f, 0.1f, 0});
  // Set directly on the layer before the stroke, so it adds no command of its own.
  top(s).locks.transparency = true;
  const std::vector<float> before = pixels(s).read_region({0, 0, 64, 32});
  ASSERT_TRUE(s.execute("paint.blur", stroke(Value::array({Value::array({32, 4}), Value::array({32, 28})}),
                                             12, Value{{"strength", 100}})));
  const std::vector<float> after = pixels(s).read_region({0, 0, 64, 32});
  bool colour_moved = false;
  // The region is a flat list with four floats per pixel, so i + 3 is alpha and i / 4 the pixel
  // number: 1056 is x 32, y 16, since 16 × 64 + 32 = 1056.
  for (std::size_t i = 0; i < after.size(); i += 4) {
    EXPECT_EQ(after[i + 3], before[i + 3]) << i / 4;
    colour_moved = colour_moved || after[i] != before[i];
  }
  // Without this the alpha check would also pass for a stroke that did nothing.
  EXPECT_TRUE(colour_moved);
}

TEST(DabTools, SelectionAndOpacityLimitTheChange) {
  const float g = 0.4f;
  Session full, half, sel;
  for (Session* s : {&full, &half, &sel}) open(*s, kRgba32, {g, g, g, 1}, {g, g, g, 1});
  // A selection is a one-channel surface without alpha; what is never filled stays at zero, that
  // is, unselected.
  raster::Surface mask({ColorMode::Grayscale, SampleType::U8, false});
  // Ends before column 30, so the stroke from 10 to 50 runs from selected into unselected pixels.
  mask.fill_rect({0, 0, 30, 32}, std::array<float, 1>{1.0f});
  doc_of(sel).selection = std::move(mask);
  const Value dodge = Value{{"exposure", 100}};
  ASSERT_TRUE(full.execute("paint.dodge", stroke(line(10, 50), 12, dodge)));
  Value halfway = dodge;
  halfway["opacity"] = 50;
  ASSERT_TRUE(half.execute("paint.dodge", stroke(line(10, 50), 12, halfway)));
  ASSERT_TRUE(sel.execute("paint.dodge", stroke(line(10, 50), 12, dodge)));
  const float done = at(full, 20, 16)[0];
  // Opacity mixes the finished dodge with the original pixel, so 50 must land exactly halfway
  // between `g` and `done`.
  EXPECT_NEAR(at(half, 20, 16)[0], g + 0.5f * (done - g), 1e-5);
  EXPECT_NEAR(at(sel, 20, 16)[0], done, 1e-6);
  // Column 40 lies on the stroke but outside the selection, so it must keep its exact value.
  EXPECT_EQ(at(sel, 40, 16)[0], g);
}

TEST(DabTools, DamageReachesPastTheCanvas) {
  Session s;
  open(s, kRgba8, {0.5f, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 1});
  // A single point is a valid stroke. With a radius of 10 around (1, 1) the dab reaches to about
  // -9 on both axes, and the reported rectangle must keep that overhang instead of being cut to
  // the canvas.
  auto r = s.execute("paint.burn", stroke(Value::array({Value::array({1, 1})}), 20));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_LT((*r)["damage"][0].get<int>(), 0);
  EXPECT_LT((*r)["damage"][1].get<int>(), 0);
}

TEST(DabTools, SmudgeDragsColourAndFingerPaintsTheForeground) {
  Session drag, finger;
  for (Session* s : {&drag, &finger}) open(*s, kRgba32, {0, 0, 0, 1}, {1, 1, 1, 1});
  // Drags from the black half over the edge at x 32. Column 38 is six columns into the white, more
  // than the 5-pixel radius, so black there must have been carried along.
  ASSERT_TRUE(drag.execute("paint.smudge", stroke(line(24, 44), 10, Value{{"strength", 100}})));
  EXPECT_EQ(drag.active_doc()->history.entries().back(), "Smudge Tool");
  EXPECT_LT(at(drag, 38, 16)[0], 0.9f);  // black carried into the white
  // Must be set before the stroke, which takes its starting colour from the session's tools.
  finger.tools.foreground = {1, 0, 0, 1};
  // The whole stroke stays in the black half, so red can come only from the foreground colour.
  ASSERT_TRUE(finger.execute("paint.smudge",
                             stroke(line(10, 20), 10, Value{{"strength", 100}, {"fingerPainting", true}})));
  const Px p = at(finger, 11, 16);
  EXPECT_GT(p[0], 0.5f);
  // Low green tells red paint from white, which would also pass the check on the red channel.
  EXPECT_LT(p[1], 0.1f);
}

TEST(DabTools, SampleAllLayersTakesTheCompositeOnlyForLayerPixels) {
  // The top layer is empty over a grey one: sampling all layers paints the grey into it.
  const auto make = [](Session& s) {
    doc::Document d("Untitled", 64, 32, ColorMode::Rgb, SampleType::U8);
    doc::Layer under = doc::Layer::raster("Under", kRgba32);
    under.content.raster()->fill_rect({0, 0, 64, 32}, Px{0.5f, 0.5f, 0.5f, 1});
    d.layers.push_back(std::move(under));
    doc::Layer over = doc::Layer::raster("Over", kRgba32);
    // Gives the layer a mask surface, which the `target` of `mask` below needs; it hides nothing.
    over.mask = doc::LayerMask::reveal_all();
    // Pushed last and never filled, so it is the top layer that `at` reads, and it starts fully
    // transparent.
    d.layers.push_back(std::move(over));
    s.add_document(std::move(d), std::nullopt);
  };
  Session all, own, mask;
  for (Session* s : {&all, &own, &mask}) make(*s);
  const Value sample = Value{{"sampleAllLayers", true}, {"strength", 100}};
  ASSERT_TRUE(all.execute("paint.blur", stroke(line(10, 50), 10, sample)));
  ASSERT_TRUE(own.execute("paint.blur", stroke(line(10, 50), 10, Value{{"strength", 100}})));
  Value on_mask = sample;
  // Sends the stroke to the layer mask while `sampleAllLayers` stays on, to show that the key has
  // no effect there.
  on_mask["target"] = "mask";
  ASSERT_TRUE(mask.execute("paint.blur", stroke(line(10, 50), 10, on_mask)));
  EXPECT_NEAR(at(all, 30, 16)[0], 0.5f, 1e-5);
  EXPECT_NEAR(at(all, 30, 16)[3], 1.0f, 1e-5);
  // Without sampling, the blur sees only the empty layer and has nothing to paint.
  EXPECT_EQ(at(own, 30, 16)[3], 0.0f);
  // The mask is blurred from itself: a uniform white mask stays white, and the pixels stay empty.
  EXPECT_EQ(at(mask, 30, 16)[3], 0.0f);
  // Exact on purpose: had the 0.5 grey of the composite been mixed in, the mask would have dropped
  // below 1.
  EXPECT_EQ(top(mask).mask->surface.rgba(30, 16)[0], 1.0f);
}

}  // namespace
}  // namespace ostrel::engine
