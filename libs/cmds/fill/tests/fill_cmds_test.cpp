// Edit > Fill, the fill keys, the gradient tool and the paint bucket through the session.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <memory>

#include "ostrel/algo/fill/blend.hpp"
#include "ostrel/algo/fill/gradient.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using color::ColorMode;
using color::SampleType;
using geom::Rect;

// Adds one transparent layer with an alpha channel. The const_cast lets a test paint or lock that
// layer directly, without a history step; the tests use the reference for setup, before their
// first command.
doc::Document& open(Session& s, std::uint32_t w = 16, std::uint32_t h = 16, ColorMode mode = ColorMode::Rgb) {
  doc::Document d("Untitled", w, h, mode, SampleType::U8);
  d.layers.push_back(doc::Layer::raster("Layer 1", {mode, SampleType::U8, true}));
  s.add_document(std::move(d), std::nullopt);
  return const_cast<doc::Document&>(s.active_doc()->document());
}

// Takes the last layer and dereferences its raster, so it suits documents whose top layer holds
// pixels, as open makes them.
const raster::Surface& pixels_of(const Session& s) {
  return *s.active_doc()->document().layers.back().content.raster();
}

// Goes through the session on each call, so it sees the document as the latest command left it.
std::vector<float> px(const Session& s, std::int32_t x, std::int32_t y) {
  const raster::Surface& surface = pixels_of(s);
  std::vector<float> out(surface.format().channels());
  surface.read_pixel(x, y, out);
  return out;
}

// Empty on success, so comparing with a refusal text also proves that the command was refused.
std::string message(const EngineResult<Value>& r) {
  return r ? std::string() : r.error().message();
}

// Nearest 8-bit step: 0.8 * 255 + 0.5 = 204.5, whose floor gives 204/255.
float q8(float v) {
  return std::floor(v * 255.0f + 0.5f) / 255.0f;
}

// Writes the selection into the document in place, so no history step is added and step counts in
// the tests stay exact. The mask is 8-bit: a value of 0.5 is held as 128/255.
void select(Session& s, const Rect& r, float value = 1.0f) {
  auto& d = const_cast<doc::Document&>(s.active_doc()->document());
  raster::Surface sel({ColorMode::Grayscale, SampleType::U8, false});
  const float v[1] = {value};
  sel.fill_rect(r, v);
  d.selection = std::move(sel);
}

TEST(EditFill, ColoursBlackGreyWhiteAndTheirCanonicalNames) {
  Session s;
  open(s);
  ASSERT_TRUE(s.execute("tools.setColors", Value{{"foreground", "#336699"}}));
  struct Case {
    Value params;
    std::string contents;
    std::vector<float> pixel;
  };
  // The cases share one session, and each opaque fill covers the one before. With no contents
  // given, the reply says "color" while the pixel has the foreground colour; "FOREGROUND" and
  // "Black" show that case is ignored and the reply uses the lower-case name.
  const Case cases[] = {
      {Value::object(), "color", {0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 1}},
      {Value{{"contents", "FOREGROUND"}}, "foreground", {0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 1}},
      {Value{{"contents", "Black"}}, "black", {0, 0, 0, 1}},
      {Value{{"contents", "gray"}}, "gray", {q8(0.5f), q8(0.5f), q8(0.5f), 1}},
      {Value{{"contents", "white"}}, "white", {1, 1, 1, 1}},
      {Value{{"contents", "color"}, {"color", "#ff0000"}}, "color", {1, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    auto r = s.execute("edit.fill", c.params);
    ASSERT_TRUE(r) << message(r);
    EXPECT_EQ((*r)["contents"], c.contents) << c.params.dump();
    EXPECT_EQ(px(s, 3, 3), c.pixel) << c.params.dump();
  }
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Fill");
}

TEST(EditFill, RefusesBadParametersWithTheirTexts) {
  Session s;
  open(s);
  // The session has a single history entry, state 0, which is why state 1 is out of range. The
  // content-aware case fails because nothing is selected.
  const std::pair<Value, std::string> cases[] = {
      {Value{{"contents", 3}}, "invalid parameters for `edit.fill`: `contents` must be a string, not 3"},
      {Value{{"contents", "sky"}},
       "invalid parameters for `edit.fill`: unknown contents `sky` "
       "(foreground|background|color|contentAware|pattern|history|black|gray|white)"},
      {Value{{"mode", "passThrough"}},
       "invalid parameters for `edit.fill`: unknown blend mode `passThrough`"},
      {Value{{"mode", 1}}, "invalid parameters for `edit.fill`: `mode` must be a blend mode name, not 1"},
      {Value{{"opacity", "50"}},
       "invalid parameters for `edit.fill`: `opacity` must be a number 0..100, not \"50\""},
      {Value{{"preserveTransparency", 1}},
       "invalid parameters for `edit.fill`: `preserveTransparency` must be true or false, not 1"},
      {Value{{"contents", "history"}, {"state", 1}},
       "invalid parameters for `edit.fill`: no history state 1 (0..=0)"},
      {Value{{"contents", "history"}, {"state", -1}},
       "invalid parameters for `edit.fill`: `state` must be a history state index, not -1"},
      {Value{{"contents", "contentAware"}}, "Content-Aware fill needs a selection"},
      {Value{{"contents", "pattern"}, {"pattern", "nothing"}},
       "invalid parameters for `edit.fill`: no pattern \"nothing\" (see pattern.list)"},
  };
  for (const auto& [params, text] : cases)
    EXPECT_EQ(message(s.execute("edit.fill", params)), text) << params.dump();
  // Still the entry the document opened with: none of the refusals recorded a step.
  EXPECT_EQ(s.active_doc()->history.entries().size(), 1u);
}

TEST(EditFill, OpacityIsClampedAndBlendModesCompose) {
  Session s;
  open(s);
  ASSERT_TRUE(s.execute("edit.fill", Value{{"color", "#808080"}}));
  // -5 %: nothing changes.
  ASSERT_TRUE(s.execute("edit.fill", Value{{"color", "#ff0000"}, {"opacity", -5}}));
  // -5 is clamped to 0 instead of being refused, so the grey stays.
  EXPECT_EQ(px(s, 1, 1), (std::vector<float>{128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1}));
  // Multiply of grey by 50 % grey at full strength: 128/255 × 128/255.
  ASSERT_TRUE(s.execute("edit.fill", Value{{"color", "#808080"}, {"mode", "multiply"}, {"opacity", 250}}));
  // 250 is clamped to 100. The product is 0.502 * 0.502 = 0.252, or 64.25 steps, stored as 64/255.
  const float m = q8((128 / 255.0f) * (128 / 255.0f));
  EXPECT_EQ(px(s, 1, 1), (std::vector<float>{m, m, m, 1}));
}

TEST(EditFill, SelectionOutsideTheCanvasFillsNothingAndRecordsNoStep) {
  Session s;
  open(s);
  // The canvas is 16 by 16, so this selection has no pixel on it. A plain fill accepts that as
  // nothing to do, while a content-aware fill reports it.
  select(s, {20, 20, 30, 30});
  const std::size_t before = s.active_doc()->history.entries().size();
  ASSERT_TRUE(s.execute("edit.fill", Value{{"contents", "white"}}));
  EXPECT_EQ(s.active_doc()->history.entries().size(), before);
  EXPECT_EQ(message(s.execute("edit.fill", Value{{"contents", "contentAware"}})),
            "the selection is outside the canvas");
}

TEST(EditFill, HistoryReplacesInProportionToTheSelectionAndOtherModesComposite) {
  Session s;
  open(s);
  ASSERT_TRUE(s.execute("edit.fill", Value{{"color", "#ff0000"}}));  // state 1: red
  // State 0 (before the red fill) is transparent; a half selection makes the red half transparent.
  select(s, {0, 0, 16, 16}, 128 / 255.0f);
  auto r = s.execute("edit.fillHistory", Value{{"state", 0}});
  ASSERT_TRUE(r) << message(r);
  // Alpha goes from 1 towards the source's 0 by 128/255, leaving 127/255. The transparent source
  // has no colour to give, so the red is kept.
  EXPECT_EQ(px(s, 5, 5), (std::vector<float>{1, 0, 0, q8(1 - 128 / 255.0f)}));
  // With no state the oldest one is taken; Multiply composites instead of replacing, so the
  // transparent source leaves the pixels as they are.
  const auto before = px(s, 5, 5);
  ASSERT_TRUE(s.execute("edit.fillHistory", Value{{"mode", "multiply"}}));
  EXPECT_EQ(px(s, 5, 5), before);
}

TEST(EditFill, TransparencyLockKeepsAlphaLikePreserveTransparency) {
  Session s;
  auto& d = open(s);
  const float red[4] = {1, 0, 0, 1};
  // Painted before the lock is set, giving one opaque area and leaving the rest transparent for
  // the two checks below.
  d.layers.back().content.raster()->fill_rect({0, 0, 4, 4}, red);
  d.layers.back().locks.transparency = true;
  ASSERT_TRUE(s.execute("edit.fill", Value{{"color", "#0000ff"}}));
  EXPECT_EQ(px(s, 1, 1), (std::vector<float>{0, 0, 1, 1}));
  // The command was given no preserveTransparency, so the layer's lock alone keeps this pixel
  // transparent.
  EXPECT_EQ(px(s, 8, 8)[3], 0.0f);
}

TEST(EditFill, APatternFillTilesFromTheOriginAndNamesThePattern) {
  Session s;
  open(s, 40, 20);
  auto r = s.execute("edit.fill", Value{{"contents", "pattern"}, {"pattern", "checkerboard"}});
  ASSERT_TRUE(r) << message(r);
  // The reply gives the id of the pattern found by name; the checkerboard is the first in the
  // session's list.
  EXPECT_EQ((*r)["pattern"], s.patterns().front().id);
  // Independent: the checkerboard is 0.8 where (x >> 3) + (y >> 3) is even, else white, repeating every 16.
  for (std::int32_t y = 0; y < 20; y += 3) {
    for (std::int32_t x = 0; x < 40; x += 5) {
      // At (0, 0) the sum is 0, even, so 0.8 or 204/255; at (10, 0) it is 10 >> 3 = 1, odd, so
      // white. The canvas is wider and taller than 16, so the repeat is tested in both directions.
      const float v = (((x % 16) >> 3) + ((y % 16) >> 3)) % 2 == 0 ? q8(0.8f) : 1.0f;
      EXPECT_NEAR(px(s, x, y)[0], v, 1.0f / 255.0f) << x << "," << y;
    }
  }
}

TEST(FillKeys, DropTheirOwnContentsAndKeepTransparencyWhenAsked) {
  Session s;
  auto& d = open(s);
  const float red[4] = {1, 0, 0, 1};
  d.layers.back().content.raster()->fill_rect({0, 0, 4, 4}, red);
  ASSERT_TRUE(s.execute("tools.setColors", Value{{"foreground", "#00ff00"}, {"background", "#0000ff"}}));
  // Paints the red square blue and leaves the transparent pixels alone, though the layer has no
  // lock.
  ASSERT_TRUE(s.execute("edit.fillBackgroundPreserve", Value::object()));
  EXPECT_EQ(px(s, 1, 1), (std::vector<float>{0, 0, 1, 1}));
  EXPECT_EQ(px(s, 9, 9)[3], 0.0f);
  // The keys of Fill that the key fills set themselves are refused.
  EXPECT_EQ(message(s.execute("edit.fillForeground", Value{{"opacity", 50}, {"contents", "pattern"}})),
            "invalid parameters for `edit.fillForeground`: unknown parameter `contents`; it takes layer, target, mode");
  // Still transparent: the refused command painted nothing.
  EXPECT_EQ(px(s, 9, 9)[3], 0.0f);
  auto r = s.execute("edit.fillForeground", Value::object());
  ASSERT_TRUE(r) << message(r);
  // The variant without Preserve fills transparent pixels as well, so the same point is now opaque
  // green.
  EXPECT_EQ(px(s, 9, 9), (std::vector<float>{0, 1, 0, 1}));
}

TEST(GradientTool, ValuesAtGivenPointsMatchTheFormulaForEachStyle) {
  struct Case {
    std::string style;
    float t_at_12_4;  // independent: from (2, 4) to (12, 4), pixel centre (12.5, 4.5)
  };
  // n = (10.5, 0.5), u = (1, 0), L = 10.
  const float radial = std::hypot(10.5f, 0.5f) / 10.0f;
  const Case cases[] = {
      {"linear", 1.0f}, {"radial", std::min(radial, 1.0f)}, {"reflected", 1.0f}, {"diamond", 1.0f}};
  for (const Case& c : cases) {
    Session s;
    open(s, 16, 8);
    auto r = s.execute("paint.gradient", Value{{"from", {2, 4}},
                                               {"to", {12, 4}},
                                               {"style", c.style},
                                               {"colors", {"#000000", "#ffffff"}},
                                               {"dither", false}});
    ASSERT_TRUE(r) << message(r);
    EXPECT_NEAR(px(s, 12, 4)[0], q8(c.t_at_12_4), 0.5f / 255.0f) << c.style;
  }
  // Linear along x: t = (x + 0.5 - 2) / 10 at pixel x.
  Session s;
  // The line runs along y = 0 and row 3 is read, which tells the two styles apart: at x = 2 linear
  // gives 0.5 / 10 = 0.05, while radial would give hypot(0.5, 3.5) / 10, about 0.35.
  open(s, 16, 8);
  ASSERT_TRUE(s.execute("paint.gradient", Value{{"from", {2, 0}},
                                                {"to", {12, 0}},
                                                {"colors", {"#000000", "#ffffff"}},
                                                {"dither", false},
                                                {"style", "Radial"}}));
  for (std::int32_t x = 0; x < 16; ++x) {
    const float t = std::clamp((x + 0.5f - 2.0f) / 10.0f, 0.0f, 1.0f);
    EXPECT_NEAR(px(s, x, 3)[0], q8(t), 0.5f / 255.0f) << x;  // "Radial" in capitals paints linear
  }
  // A point needs two numbers; one with a single number is reported as missing.
  EXPECT_EQ(message(s.execute("paint.gradient", Value{{"from", {10}}, {"to", {1, 1}}})),
            "invalid parameters for `paint.gradient`: missing from");
  EXPECT_EQ(message(s.execute("paint.gradient", Value{{"from", {1, 1}}, {"to", {2, 2}}, {"opacity", "50"}})),
            "invalid parameters for `paint.gradient`: `opacity` must be a number, not \"50\"");
  EXPECT_EQ(
      message(s.execute("paint.gradient", Value{{"from", {1, 1}}, {"to", {2, 2}}, {"target", "quickMask"}})),
      "not in Quick Mask mode");
}

// Black to white under each interpolation method, worked out from the methods' own definitions:
// the sRGB transfer, grey's Oklab lightness being the cube root of its linear light, the cubic
// Hermite whose end tangents are half the gap, and the smooth method's easing table.
namespace methods {
// Linear light to sRGB, with a straight piece near black and a power curve above it. 0.5 gives
// about 0.735.
float encode(float v) {
  return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}
// sigma blends the straight ramp with the Hermite curve: 0 leaves s as it is, 1 gives the full
// curve. At s = 0.25 the curve is 0.2031, so sigma 0.5 gives 0.2266. At s = 0.5 the curve is 0.5,
// whatever sigma is.
float curve(float s, float sigma) {
  const float hermite = -s * s * s + 1.5f * s * s + 0.5f * s;
  return s + sigma * (hermite - s);
}
// Interpolates between 17 knots, which make 16 segments. r is capped at 15 so that s = 1 ends the
// last segment and does not read past the table: k = 16, r = 15 gives T[15] + 1 * (T[16] - T[15])
// = 1.
float ease(float s) {
  static constexpr float T[17] = {0.0f,    0.0438f, 0.099f,  0.1644f, 0.2303f, 0.2988f,
                                  0.3667f, 0.433f,  0.4974f, 0.5642f, 0.6302f, 0.6985f,
                                  0.7656f, 0.8333f, 0.8945f, 0.9517f, 1.0f};
  const float k = 16.0f * s;
  const int r = std::min(static_cast<int>(k), 15);
  return T[r] + (k - static_cast<float>(r)) * (T[r + 1] - T[r]);
}
}  // namespace methods

TEST(GradientTool, MethodAndSmoothnessBakeTheStops) {
  using namespace methods;
  struct Case {
    const char* method;  // null: not given
    std::optional<double> smoothness;
    float (*value)(float t);
  };
  // The checks after the loop pick cases by index, so a new case belongs at the end. A missing
  // smoothness counts as 100, 250 is clamped to 100, and smooth gives the same ramp at 0 as at the
  // default.
  const Case cases[] = {
      {nullptr, std::nullopt, [](float t) { return t; }},
      {"lin", 100, [](float t) { return t; }},  // no such method: the straight stops
      {"classic", 0, [](float t) { return t; }},
      {"classic", std::nullopt, [](float t) { return curve(t, 1); }},
      {"Classic", 50, [](float t) { return curve(t, 0.5f); }},
      {"linear", 0, [](float t) { return encode(t); }},
      {"linear", 100, [](float t) { return encode(curve(t, 1)); }},
      {"perceptual", 0, [](float t) { return encode(t * t * t); }},
      {"perceptual", 250, [](float t) { return encode(std::pow(curve(t, 1), 3.0f)); }},
      {"smooth", 0, [](float t) { return encode(std::pow(ease(t), 3.0f)); }},
      {"SMOOTH", std::nullopt, [](float t) { return encode(std::pow(ease(t), 3.0f)); }},
  };
  // Pixel x has its centre at t = x / 96, the place of the x-th baked stop.
  auto paint = [](const Case& c) {
    // Held by pointer so that the painted session can be handed back and read after the lambda
    // ends.
    auto s = std::make_unique<Session>();
    open(*s, 97, 1);
    Value params{
        {"from", {0.5, 0}}, {"to", {96.5, 0}}, {"colors", {"#000000", "#ffffff"}}, {"dither", false}};
    // Absent values are left out of the parameters altogether, so the command's own defaults are
    // what gets tested.
    if (c.method) params["method"] = c.method;
    if (c.smoothness) params["smoothness"] = *c.smoothness;
    auto r = s->execute("paint.gradient", params);
    EXPECT_TRUE(r) << message(r);
    return s;
  };
  std::vector<std::vector<float>> at_quarter;
  for (const Case& c : cases) {
    const auto s = paint(c);
    const std::string what = std::string(c.method ? c.method : "none") + " " +
                             (c.smoothness ? std::to_string(*c.smoothness) : std::string("default"));
    // Both ends, the middle and points on either side: x = 12 is t = 0.125, x = 48 is t = 0.5.
    for (std::int32_t x : {0, 12, 24, 48, 60, 84, 96}) {
      const float expected = c.value(static_cast<float>(x) / 96.0f);
      const auto p = px(*s, x, 0);
      // Rounding to 8 bits costs up to half a step; the other tenth leaves room for float error.
      EXPECT_NEAR(p[0], expected, 0.6f / 255.0f) << what << " at " << x;
      EXPECT_EQ(p[0], p[2]) << what << " at " << x;
      EXPECT_EQ(p[3], 1.0f) << what << " at " << x;
    }
    // Kept at t = 0.25 because the middle would not do: there curve returns 0.5 for every sigma,
    // so classic with and without smoothing would look the same.
    at_quarter.push_back(px(*s, 24, 0));
  }
  // The values the methods fix: 50 % linear light halfway under linear, the easing table's 0.4974
  // halfway under smooth.
  EXPECT_NEAR(px(*paint(cases[5]), 48, 0)[0], 0.7354f, 0.6f / 255.0f);
  EXPECT_NEAR(px(*paint(cases[9]), 48, 0)[0], encode(0.4974f * 0.4974f * 0.4974f), 0.6f / 255.0f);
  // The four methods at full smoothness differ from each other and from their smoothness-0 forms.
  const std::size_t distinct[] = {3, 6, 8, 10, 2, 5, 7};
  for (std::size_t i = 0; i < std::size(distinct); ++i)
    for (std::size_t j = i + 1; j < std::size(distinct); ++j)
      EXPECT_NE(at_quarter[distinct[i]], at_quarter[distinct[j]]) << distinct[i] << " " << distinct[j];
}

TEST(GradientKernel, AngleAndDiamondAgreeWithTheirDefinitions) {
  // The kernel is called directly here, so t is checked as a float without 8-bit rounding.
  algo::fill::Gradient g;
  g.from_x = 0;
  g.from_y = 0;
  g.to_x = 10;
  g.to_y = 0;
  g.stops = {{0, {0, 0, 0, 1}}, {1, {1, 1, 1, 1}}};
  g.shape = algo::fill::GradientShape::Angle;
  // Pixel (-1, 3): centre (-0.5, 3.5), a = -0.5, c = 3.5: atan2(3.5, -0.5) / 2π.
  EXPECT_NEAR(g.t_at(-1, 3), std::atan2(3.5, -0.5) / (2 * std::numbers::pi), 1e-6);
  g.shape = algo::fill::GradientShape::Diamond;
  // The pixel centre is (2.5, -2.5). Diamond adds the distances along and across the line, so the
  // sign of the second does not matter.
  EXPECT_NEAR(g.t_at(2, -3), (2.5 + 2.5) / 10.0, 1e-6);
  g.reverse = true;
  // Reversing turns t into 1 - t after the shape has been worked out, with the shape still
  // Diamond.
  EXPECT_NEAR(g.t_at(2, -3), 1 - 0.5, 1e-6);
}

TEST(GradientKernel, DegenerateLinesAndDither) {
  algo::fill::Gradient g;
  // Only the end's x is set; the start and the end's y stay at their defaults, which puts the line
  // along the x axis from 0.
  g.to_x = 100;
  g.stops = {{0, {0, 0, 0, 1}}, {1, {1, 1, 1, 1}}};
  // The centre of pixel 49 is at 49.5, and 49.5 / 100 = 0.495. The next two pixels fall before and
  // after the line and clamp to 0 and 1.
  EXPECT_FLOAT_EQ(g.t_at(49, 7), 0.495f);
  EXPECT_EQ(g.t_at(-3, 0), 0.0f);
  EXPECT_EQ(g.t_at(100, 0), 1.0f);
  // Start and end in one place: every style but Radial samples the first stop, Radial the last.
  g.to_x = 0;
  for (auto shape : {algo::fill::GradientShape::Linear, algo::fill::GradientShape::Angle,
                     algo::fill::GradientShape::Reflected, algo::fill::GradientShape::Diamond}) {
    g.shape = shape;
    EXPECT_EQ(g.t_at(5, -9), 0.0f) << int(shape);
  }
  g.shape = algo::fill::GradientShape::Radial;
  EXPECT_EQ(g.t_at(5, -9), 1.0f);
  // Dither moves red, green and blue alike by at most half an 8-bit step, the same every time.
  g.shape = algo::fill::GradientShape::Linear;
  // With a single stop the undithered row is 0.5 everywhere, so a departure from it can come from
  // the dither alone.
  g.stops = {{0, {0.5f, 0.5f, 0.5f, 0.5f}}};
  g.dither = true;
  std::vector<algo::fill::Rgba> row(300), again(300);
  g.row(-20, 11, row);
  // Same start, same row number: the second pass shows that the pattern depends on position and
  // not on earlier calls.
  g.row(-20, 11, again);
  EXPECT_EQ(row, again);
  bool moved = false;
  for (const auto& c : row) {
    EXPECT_LE(std::abs(c[0] - 0.5f), 0.5f / 255.0f + 1e-7f);
    EXPECT_EQ(c[0], c[1]);
    EXPECT_EQ(c[0], c[2]);
    // Alpha takes no dither, though it has the same value as the colours.
    EXPECT_EQ(c[3], 0.5f);
    // Without this a dither that does nothing would pass the limits above.
    moved = moved || c[0] != 0.5f;
  }
  EXPECT_TRUE(moved);
}

TEST(BlendKernel, DissolveSpeckleIsFixedAndReplaceErasesByCoverage) {
  // With opacity 1 and an opaque source, the coverage of 0.5 alone decides the chance of a pixel
  // being painted.
  const algo::fill::FillBlend dissolve{.opacity = 1, .mode = color::blend::BlendMode::Dissolve};
  const algo::fill::Rgba d{0, 0, 1, 1}, src{1, 0, 0, 1};
  int painted = 0;
  for (std::int32_t x = 0; x < 100; ++x) {
    const auto a = algo::fill::compose(d, src, 0.5f, dissolve, false, x, 7);
    EXPECT_EQ(a, algo::fill::compose(d, src, 0.5f, dissolve, false, x, 7));
    const bool hit = algo::fill::dissolve_threshold(x, 7) < 0.5f;
    // Dissolve gives either the whole source or the untouched pixel, with no mix between them,
    // even at half coverage.
    EXPECT_EQ(a, hit ? src : d);
    painted += hit;
  }
  // About 50 of 100 pixels should be hit. The wide limits catch a threshold that is stuck or
  // strongly uneven without fixing the exact pattern.
  EXPECT_GT(painted, 20);
  EXPECT_LT(painted, 80);
  const algo::fill::FillBlend replace{.replace = true};
  const auto r = algo::fill::compose({1, 0, 0, 1}, {0, 0, 0, 0}, 0.25f, replace, false, 0, 0);
  // Alpha moves a quarter of the way from 1 to 0. The colour stays red because the transparent
  // source adds none.
  EXPECT_FLOAT_EQ(r[3], 0.75f);
  EXPECT_FLOAT_EQ(r[0], 1.0f);
}

TEST(BlendKernel, SamplingWindowIsAtLeast200AndPushedInside) {
  // Centred on (15, 15) the 200-pixel window would start at -85, so it is shifted to begin at 0
  // and keeps its size.
  EXPECT_EQ(algo::fill::sampling_window({10, 10, 20, 20}, {0, 0, 1000, 1000}), (Rect{0, 0, 200, 200}));
  // Centred on 505, it reaches 100 pixels each way: 405 to 605.
  EXPECT_EQ(algo::fill::sampling_window({500, 500, 510, 510}, {0, 0, 1000, 1000}),
            (Rect{405, 405, 605, 605}));
  // The canvas is smaller than 200, so the window is the whole of it. The case after this has its
  // area off the canvas and gets an empty window.
  EXPECT_EQ(algo::fill::sampling_window({0, 0, 10, 10}, {0, 0, 100, 100}), (Rect{0, 0, 100, 100}));
  EXPECT_EQ(algo::fill::sampling_window({200, 200, 300, 300}, {0, 0, 100, 100}), (Rect{0, 0, 0, 0}));
}

TEST(PaintBucket, FillsTheContiguousRegionOnly) {
  Session s;
  auto& d = open(s, 16, 16);
  const float red[4] = {1, 0, 0, 1};
  // A red wall down column 8 splits the transparent layer.
  d.layers.back().content.raster()->fill_rect({8, 0, 9, 16}, red);
  ASSERT_TRUE(s.execute("tools.setColors", Value{{"foreground", "#00ff00"}}));
  auto r = s.execute("paint.bucket", Value{{"x", 2}, {"y", 2}, {"antiAlias", false}, {"tolerance", 0}});
  ASSERT_TRUE(r) << message(r);
  EXPECT_EQ((*r)["filled"], true);
  // The far corner of the left part, so the flood is shown to spread well away from the click at
  // (2, 2).
  EXPECT_EQ(px(s, 0, 15), (std::vector<float>{0, 1, 0, 1}));
  EXPECT_EQ(px(s, 8, 3), (std::vector<float>{1, 0, 0, 1}));
  EXPECT_EQ(px(s, 12, 3)[3], 0.0f);
  // Outside the canvas nothing is filled; a non-contiguous fill reaches the other side.
  EXPECT_EQ((*s.execute("paint.bucket", Value{{"x", -1}, {"y", 0}}))["filled"], false);
  EXPECT_EQ((*s.execute("paint.bucket", Value{{"x", 16}, {"y", 0}}))["filled"], false);
  // The seed is a transparent pixel right of the wall. The colour comes without a # and takes the
  // place of the foreground colour.
  ASSERT_TRUE(s.execute("paint.bucket", Value{{"x", 12},
                                              {"y", 2},
                                              {"contiguous", false},
                                              {"color", "0000ff"},
                                              {"antiAlias", false},
                                              {"tolerance", 0}}));
  EXPECT_EQ(px(s, 14, 14), (std::vector<float>{0, 0, 1, 1}));
  EXPECT_EQ(message(s.execute("paint.bucket", Value{{"opacity", "x"}})),
            "invalid parameters for `paint.bucket`: `opacity` must be a number");
}

// A canvas wider and taller than one tile, so whole tiles and edge tiles both take part; a red wall
// down column 280 bounds the region. Left of it every pixel gets the green ink at the coverage the
// selection and the opacity give (over transparent pixels the colour is the ink's, the alpha the
// coverage; with locked transparency the alpha stays); right of it nothing changes.
TEST(PaintBucket, CoverageIsTheRegionTimesSelectionAndOpacity) {
  struct Case {
    const char* what;
    // Empty means that no selection is made at all, which the expected values treat as full
    // coverage.
    std::optional<float> selection;  // over x < 150
    double opacity;
    bool lock;
  };
  const Case cases[] = {
      {"whole region", std::nullopt, 100, false},
      {"through a half selection", 0.5f, 100, false},
      {"at 40 % opacity", std::nullopt, 40, false},
      {"selection and opacity", 0.8f, 50, false},
      {"locked transparency keeps alpha", std::nullopt, 100, true},
  };
  for (const Case& c : cases) {
    Session s;
    auto& d = open(s, 300, 260);
    raster::Surface& layer = *d.layers.back().content.raster();
    const float base[4] = {0, 0, 1, 0.5f};
    if (c.lock) {
      // The base goes down before the wall, so column 280 ends up opaque red in the locked case
      // too.
      layer.fill_rect({0, 0, 300, 260}, base);
      d.layers.back().locks.transparency = true;
    }
    const float red[4] = {1, 0, 0, 1};
    layer.fill_rect({280, 0, 281, 260}, red);
    if (c.selection) select(s, {0, 0, 150, 260}, *c.selection);
    ASSERT_TRUE(s.execute("tools.setColors", Value{{"foreground", "#00ff00"}}));
    auto r =
        s.execute("paint.bucket",
                  Value{{"x", 2}, {"y", 2}, {"antiAlias", false}, {"tolerance", 0}, {"opacity", c.opacity}});
    ASSERT_TRUE(r) << c.what << ": " << message(r);
    EXPECT_EQ((*r)["filled"], true) << c.what;
    // The points include both sides of the tile border at 256, the bottom row, the column beside
    // the wall, and pixels on both sides of x = 150, where the selection ends.
    for (const auto& [x, y] : {std::pair{0, 0}, {100, 200}, {255, 255}, {256, 10}, {200, 259}, {279, 100}}) {
      const float sel = c.selection ? (x < 150 ? *c.selection : 0.0f) : 1.0f;
      // For "selection and opacity" this is 0.8 * 0.5 = 0.4 left of x = 150 and 0 from there on.
      const float cover = sel * static_cast<float>(c.opacity / 100.0);
      std::vector<float> want;
      if (c.lock) {
        // Over the half-transparent blue: a = cover + (1 − cover) × 0.5, kept at 0.5 afterwards.
        const float a = cover + (1 - cover) * 0.5f;
        // At full cover a = 1, so the blue share drops out and the pixel is pure green at alpha
        // 128/255.
        want = {0, q8(cover / a), q8((1 - cover) * 0.5f / a), q8(0.5f)};
      } else if (cover > 0) {
        want = {0, 1, 0, q8(cover)};
      } else {
        want = {0, 0, 0, 0};
      }
      const auto got = px(s, x, y);
      for (std::size_t k = 0; k < 4; ++k)
        EXPECT_NEAR(got[k], want[k], 1.01f / 255) << c.what << " at " << x << "," << y;
    }
    EXPECT_EQ(px(s, 280, 7), (std::vector<float>{1, 0, 0, 1})) << c.what;
    EXPECT_EQ(px(s, 290, 7),
              c.lock ? (std::vector<float>{0, 0, 1, q8(0.5f)}) : (std::vector<float>{0, 0, 0, 0}))
        << c.what;
  }
}

// With anti-aliasing the region's edge is soft and reaches one pixel past the hits: the red wall
// pixel beside the flood takes some green, the hit beside it is not fully covered.
TEST(PaintBucket, AntiAliasingSoftensTheEdge) {
  Session s;
  auto& d = open(s, 16, 16);
  const float red[4] = {1, 0, 0, 1};
  d.layers.back().content.raster()->fill_rect({8, 0, 9, 16}, red);
  ASSERT_TRUE(s.execute("tools.setColors", Value{{"foreground", "#00ff00"}}));
  // antiAlias is left out, so the soft edge seen below is the default.
  ASSERT_TRUE(s.execute("paint.bucket", Value{{"x", 2}, {"y", 2}, {"tolerance", 0}}));
  // Column 8 is the wall, column 7 the last one of the flooded region, and column 3 lies deep
  // inside it.
  const auto wall = px(s, 8, 5), edge = px(s, 7, 5), inner = px(s, 3, 5);
  EXPECT_GT(wall[1], 0.0f);
  EXPECT_LT(wall[0], 1.0f);
  EXPECT_GT(edge[3], 0.5f);
  EXPECT_LT(edge[3], 1.0f);
  EXPECT_EQ(inner, (std::vector<float>{0, 1, 0, 1}));
  // The first column past the wall stays transparent, so the softening does not leak through.
  EXPECT_EQ(px(s, 9, 5)[3], 0.0f);
}

TEST(CanvasBuffers, ARefusedAllocationIsAMemoryErrorNotAnAbort) {
  // A history fill of a huge canvas needs a picture of the whole canvas (65536² RGBA floats, 64
  // GiB); the bucket a byte of match map per pixel of a canvas larger than any machine's memory.
  // Both are refused with the memory message and nothing changes.
  struct Case {
    std::uint32_t side;
    const char* command;
    Value params;
    const char* want;
  };
  const Case cases[] = {
      {65536, "edit.fill", Value{{"contents", "history"}},
       "not enough memory for reading Fill's history source"},
      {300000, "paint.bucket", Value{{"x", 10}, {"y", 10}},
       "not enough memory for the paint bucket's canvas read"},
      {300000, "paint.bucket", Value{{"x", 10}, {"y", 10}, {"sampleAllLayers", true}},
       "not enough memory for "},
  };
  for (const Case& c : cases) {
    Session s;
    // The layer is left unpainted, so the document itself is small and the command is the first to
    // ask for a large buffer.
    doc::Document d("Huge", c.side, c.side, ColorMode::Rgb, SampleType::U8);
    d.layers.push_back(doc::Layer::raster("Layer 1", test::RGBA8));
    s.add_document(std::move(d), std::nullopt);
    // A full copy, so the comparison below covers the selection, layers and settings and not just
    // the pixels.
    const doc::Document before = s.active_doc()->document();
    auto r = s.execute(c.command, c.params);
    ASSERT_FALSE(r) << c.command;
    // The beginning and the end are compared apart, since the text between them is not fixed by
    // the test.
    EXPECT_TRUE(r.error().message().starts_with(c.want)) << message(r);
    EXPECT_TRUE(r.error().message().ends_with("the document was not changed")) << message(r);
    EXPECT_EQ(s.active_doc()->document(), before) << c.command;
    EXPECT_EQ(s.active_doc()->history.entries().size(), 1u) << c.command;
  }
}

TEST(ContentAwareFill, RemovesAnObjectFromAPlainOrStripedLayerAndKeepsTheRest) {
  // A red square on a plain or striped background, selected with a margin: the fill brings back the
  // background inside the selection; pixels outside it do not move; one "Fill" step.
  struct Case {
    const char* name;
    bool stripes;
    float tolerance;
  };
  // The plain case must come back exactly; stripes are allowed 2.5 steps of 8-bit error.
  for (const Case c : {Case{"plain", false, 0.0f}, Case{"stripes", true, 2.5f / 255.0f}}) {
    Session s;
    auto& d = open(s, 64, 48);
    raster::Surface& layer = *d.layers.back().content.raster();
    const auto background = [&](std::int32_t x) -> std::array<float, 4> {
      if (!c.stripes) return {0x33 / 255.0f, 0x66 / 255.0f, 0x99 / 255.0f, 1};
      // The stripes repeat every 4 pixels, two white and two black, so a patch put back out of
      // phase would miss the tolerance by far.
      return x % 4 < 2 ? std::array<float, 4>{1, 1, 1, 1} : std::array<float, 4>{0, 0, 0, 1};
    };
    for (std::int32_t x = 0; x < 64; ++x) {
      const auto b = background(x);
      layer.fill_rect({x, 0, x + 1, 48}, b);
    }
    const float red[4] = {1, 0, 0, 1};
    layer.fill_rect({26, 18, 36, 28}, red);
    // Two pixels wider than the square on each side, so no red is left outside as a source for the
    // fill.
    select(s, {24, 16, 38, 30});
    const std::size_t steps = s.active_doc()->history.entries().size();
    auto r = s.execute("edit.fill", Value{{"contents", "contentAware"}});
    ASSERT_TRUE(r) << message(r);
    EXPECT_EQ((*r)["contents"], "contentAware");
    EXPECT_EQ(s.active_doc()->history.entries().size(), steps + 1);
    EXPECT_EQ(s.active_doc()->history.entries().back(), "Fill");
    // Covers the whole canvas, so one loop checks both the rebuilt area and the pixels that had to
    // stay.
    for (std::int32_t y = 0; y < 48; ++y) {
      for (std::int32_t x = 0; x < 64; ++x) {
        const auto want = background(x);
        const auto got = px(s, x, y);
        for (int k = 0; k < 4; ++k)
          ASSERT_NEAR(got[k], want[k], c.tolerance) << c.name << " " << x << "," << y;
      }
    }
  }
}

TEST(ContentAwareFill, TheSameSeedGivesTheSamePixelsWhateverTheThreadCount) {
  const auto run = [](std::size_t threads, std::uint64_t seed) {
    // Lives until the lambda returns, so the limit holds for the fill and is gone before the next
    // run.
    base::WorkerLimit limit(threads);
    Session s;
    auto& d = open(s, 80, 60);
    raster::Surface& layer = *d.layers.back().content.raster();
    for (std::int32_t y = 0; y < 60; ++y) {
      for (std::int32_t x = 0; x < 80; ++x) {
        // Noise, so that no exact copy exists and the seed shows in the result.
        const std::uint32_t h =
            (static_cast<std::uint32_t>(x) * 73856093u) ^ (static_cast<std::uint32_t>(y) * 19349663u);
        // Each remainder is divided by its largest value, which keeps the channels within 0..1.
        // The noise depends on x and y alone, so the runs start from the same picture.
        const float v[4] = {static_cast<float>(h % 251) / 250.0f, static_cast<float>((h >> 8) % 241) / 240.0f,
                            static_cast<float>((h >> 16) % 239) / 238.0f, 1};
        layer.fill_rect({x, y, x + 1, y + 1}, v);
      }
    }
    select(s, {30, 20, 50, 40});
    EXPECT_TRUE(s.execute("edit.fill", Value{{"contents", "contentAware"}, {"seed", seed}}));
    // Collects the 20 by 20 selected pixels, 1600 floats, which are the ones the fill may change.
    std::vector<float> all;
    for (std::int32_t y = 20; y < 40; ++y)
      for (std::int32_t x = 30; x < 50; ++x) {
        const auto p = px(s, x, y);
        all.insert(all.end(), p.begin(), p.end());
      }
    return all;
  };
  // The single-threaded result is the reference for the others; the last check uses another seed
  // to show that the seed has an effect.
  const auto one = run(1, 4);
  EXPECT_EQ(one, run(2, 4));
  EXPECT_EQ(one, run(16, 4));
  EXPECT_NE(one, run(16, 5));
}

TEST(ContentAwareFill, RefusalsLeaveTheDocumentAlone) {
  Session s;
  open(s, 32, 32);
  const std::size_t steps = s.active_doc()->history.entries().size();
  // With the whole canvas selected there is nothing left to copy from.
  select(s, {0, 0, 32, 32});
  EXPECT_EQ(message(s.execute("edit.fill", Value{{"contents", "contentAware"}})),
            "Content-Aware fill needs pixels outside the area to fill to sample from");
  select(s, {4, 4, 8, 8});
  EXPECT_EQ(message(s.execute("edit.fill", Value{{"contents", "contentAware"}, {"colorAdaptation", "yes"}})),
            "invalid parameters for `edit.fill`: `colorAdaptation` must be a boolean, not \"yes\"");
  EXPECT_EQ(message(s.execute("edit.fill", Value{{"contents", "contentAware"}, {"target", "quickMask"}})),
            "Content-Aware fill works on layer pixels only");
  // select adds no step, so the count from the start of the test still applies after three
  // refusals.
  EXPECT_EQ(s.active_doc()->history.entries().size(), steps);
}

TEST(ContentAwareFill, WindowsBeyondTheLimitOrTheMachineAreRefusedBeforeAnyBuffer) {
  // Two selected pixels in opposite corners make the window the whole canvas. 20001² pixels pass
  // the window limit; 20000² are within it but the fill would hold about 27 GB.
  const auto huge = [](std::uint32_t side) {
    auto s = std::make_unique<Session>();
    doc::Document d("Huge", side, side, ColorMode::Rgb, SampleType::U8);
    d.layers.push_back(doc::Layer::raster("Layer 1", test::RGBA8));
    s->add_document(std::move(d), std::nullopt);
    raster::Surface sel({ColorMode::Grayscale, SampleType::U8, false});
    const float on[1] = {1};
    const auto last = static_cast<std::int32_t>(side) - 1;
    // One pixel in each corner is enough, because the window follows the bounds of the selection
    // and not its area.
    sel.fill_rect({0, 0, 1, 1}, on);
    sel.fill_rect({last, last, last + 1, last + 1}, on);
    // Set in place, so the history keeps its single entry for the check at the end.
    const_cast<doc::Document&>(s->active_doc()->document()).selection = std::move(sel);
    return s;
  };
  // 20001 squared is 400,040,001 pixels, just past the 400,000,000 that a side of 20000 gives.
  auto big = huge(20001);
  EXPECT_EQ(message(big->execute("edit.fill", Value{{"contents", "contentAware"}})),
            "the selection is too large for Content-Aware fill");
  // Physical memory is pages times page size. The test is skipped a little below the fill's 27 GB,
  // since a larger machine might really run it; the size limit above has been checked by then.
  if (static_cast<double>(::sysconf(_SC_PHYS_PAGES)) * static_cast<double>(::sysconf(_SC_PAGESIZE)) > 26e9)
    GTEST_SKIP() << "this machine could hold the fill";
  auto s = huge(20000);
  auto r = s->execute("edit.fill", Value{{"contents", "contentAware"}});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("not enough memory for Content-Aware fill")) << message(r);
  EXPECT_TRUE(r.error().message().ends_with("the document was not changed"));
  EXPECT_EQ(s->active_doc()->history.entries().size(), 1u);
}

}  // namespace
}  // namespace ostrel::engine
