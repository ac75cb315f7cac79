/*
 * Tests Fill, a variant of a solid colour, a gradient or a pattern, in its JSON form and as a
 * value. The JSON tests cover defaults, error wording, round trips and the path reported for a
 * non-finite number. The value tests cover mode conversion, equality and debug text. Two builders
 * supply a gradient and a pattern with non-default fields, and tests work on copies of them.
 */
#include "ostrel/doc/fill.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>

#include "ostrel/doc/json.hpp"

namespace ostrel::doc {
namespace {

namespace json = base::json;
using color::Color;
using color::ColorMode;
// Serves two purposes: a non-finite number for the walk to report, and a value that makes a fill
// unequal to its own copy.
constexpr float QUIET_NAN = std::numeric_limits<float>::quiet_NaN();

// Sets fields away from their defaults, so that a field lost in a round trip changes the result.
// The walk test indexes both stops, the second opacity stop and the first midpoint, so these lists
// must keep at least those lengths.
GradientFill two_stop_gradient() {
  GradientFill g;
  g.stops = {{0.0f, Color{ColorMode::Rgb, {1, 0, 0, 0}, 1}},
             {1.0f, Color{ColorMode::Rgb, {0, 0, 1, 0}, 0.5f}}};
  g.angle = 90;
  g.scale = 1.5f;
  g.style = GradientStyle::Reflected;
  g.reverse = true;
  g.opacity_stops = {{0.0f, 1.0f}, {1.0f, 0.25f}};
  g.midpoints = {0.3f};
  g.offset = {0.1f, -0.2f};
  g.dither = true;
  g.align = false;
  return g;
}

PatternFill grid_pattern() {
  // In order: name, scale, id, angle, link and phase, the same order the array form in JSON uses.
  return PatternFill{"Grid", 0.5f, "p-1", 45, false, {3, 4}};
}

// Reduces a parse to one comparable string. Input that parses gives "ok", so a case that should
// fail but does not shows up as a plain mismatch.
std::string read_error(std::string_view text) {
  auto r = json::read_text<Fill>(text);
  if (r) return "ok";
  // Errors found while parsing the text carry its position.
  const std::string& m = r.error().message();
  // Without a position suffix find returns npos, and substr then keeps the whole message.
  return m.substr(0, m.find(" at line "));
}

TEST(FillJson, MissingOptionalKeysTakeTheirDefaults) {
  // The unknown key "comment" must be skipped without an error, and the five keys after "reverse"
  // in the written form are absent.
  auto g = json::read_text<Fill>(
      R"({"Gradient": {"stops": [], "angle": 90, "scale": 1, "style": "Linear", "reverse": false, "comment": "x"}})");
  ASSERT_TRUE(g) << g.error().message();
  // Only the angle is set, so the comparison also proves that a default gradient has scale 1, the
  // Linear style and reverse off.
  GradientFill want;
  want.angle = 90;
  EXPECT_EQ(*g, Fill(want));
  EXPECT_EQ(g->gradient()->offset, (std::pair{0.0f, 0.0f}));
  EXPECT_TRUE(g->gradient()->align);
  // Writing emits the defaulted fields too and drops the unknown key. Integers read into float
  // fields come back with a decimal, 90 as 90.0.
  EXPECT_EQ(json::text_of(*g),
            R"({"Gradient":{"stops":[],"angle":90.0,"scale":1.0,"style":"Linear","reverse":false,)"
            R"("opacity_stops":[],"midpoints":[],"offset":[0.0,0.0],"dither":false,"align":true}})");

  auto p = json::read_text<Fill>(R"({"Pattern": {"name": "Grid", "scale": 1}})");
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(*p, Fill(PatternFill{"Grid", 1, "", 0, true, {0, 0}}));
  EXPECT_EQ(json::text_of(*p),
            R"({"Pattern":{"name":"Grid","scale":1.0,"id":"","angle":0.0,"link":true,"phase":[0.0,0.0]}})");

  // The array form: the required leading values, the defaulted rest may be left off.
  auto arr =
      json::read_text<Fill>(R"({"Gradient": [[[0.5, {"mode": "Lab", "c": [1, 0.5, 0.5, 0], "alpha": 1}]],
      0, 1, "Diamond", true]})");
  // Five values are given: stops, angle 0, scale 1, style and reverse. The remaining five take
  // their defaults, which is why align is true below.
  ASSERT_TRUE(arr) << arr.error().message();
  EXPECT_EQ(arr->gradient()->style, GradientStyle::Diamond);
  EXPECT_EQ(arr->gradient()->stops.size(), 1u);
  EXPECT_TRUE(arr->gradient()->align);
  // Only the phase is left off here, and it becomes {0, 0}.
  auto pat = json::read_text<Fill>(R"({"Pattern": ["Grid", 2, "id", 1, false]})");
  ASSERT_TRUE(pat);
  EXPECT_EQ(*pat, Fill(PatternFill{"Grid", 2, "id", 1, false, {0, 0}}));
}

TEST(FillJson, ReadingErrors) {
  struct Case {
    const char* text;
    const char* expect;
  };
  // Some rows also fix which error wins. Two variant keys are reported before the empty gradient's
  // missing fields, and a repeated angle before the missing scale. When several fields are
  // missing, the first in field order is named, so angle comes before scale. In the array form a
  // gradient needs at least 5 of its 10 values and a pattern 2 of its 6, so lengths 4 and 1 fail,
  // as does 11.
  const Case cases[] = {
      {R"("Solid")", "invalid type: unit variant, expected newtype variant"},
      {R"("Gradient")", "invalid type: unit variant, expected struct variant"},
      {R"("Pattern")", "invalid type: unit variant, expected struct variant"},
      {R"("Hatch")", "unknown variant `Hatch`, expected one of `Solid`, `Gradient`, `Pattern`"},
      {R"({"solid": {}})", "unknown variant `solid`, expected one of `Solid`, `Gradient`, `Pattern`"},
      {R"({"Gradient": {}, "Solid": {}})", "invalid value: map, expected map with a single key"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"(7)", "invalid type: integer `7`, expected string or map"},
      {R"([])", "invalid type: sequence, expected string or map"},
      {R"({"Solid": null})", "invalid type: null, expected struct Color"},
      {R"({"Solid": {"mode": "Rgb", "c": [0, 0, 0, 0]}})", "missing field `alpha`"},
      {R"({"Gradient": 1})", "invalid type: integer `1`, expected struct variant Fill::Gradient"},
      {R"({"Pattern": "Grid"})", "invalid type: string \"Grid\", expected struct variant Fill::Pattern"},
      {R"({"Gradient": {"stops": [], "style": "Linear"}})", "missing field `angle`"},
      {R"({"Gradient": {"stops": [], "angle": 0, "scale": 1, "reverse": false}})", "missing field `style`"},
      {R"({"Gradient": {"stops": [], "angle": 0, "scale": 1, "style": "linear", "reverse": false}})",
       "unknown variant `linear`, expected one of `Linear`, `Radial`, `Angle`, `Reflected`, `Diamond`"},
      {R"({"Gradient": {"stops": [], "angle": 0, "scale": 1, "style": "Linear", "reverse": 0}})",
       "invalid type: integer `0`, expected a boolean"},
      {R"({"Gradient": {"stops": [], "angle": "0", "scale": 1, "style": "Linear", "reverse": false}})",
       "invalid type: string \"0\", expected f32"},
      {R"({"Gradient": {"stops": [], "angle": 0, "angle": 1}})", "duplicate field `angle`"},
      {R"({"Gradient": [[], 0, 1, "Linear"]})",
       "invalid length 4, expected struct variant Fill::Gradient with 10 elements"},
      {R"({"Gradient": [[], 0, 1, "Linear", false, [], [], [0, 0], false, true, 1]})",
       "invalid length 11, expected fewer elements in array"},
      {R"({"Pattern": {"scale": 1}})", "missing field `name`"},
      {R"({"Pattern": {"name": "Grid"}})", "missing field `scale`"},
      {R"({"Pattern": ["Grid"]})", "invalid length 1, expected struct variant Fill::Pattern with 6 elements"},
      {R"({"Pattern": {"name": "Grid", "scale": 1, "link": 1}})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"Pattern": {"name": "Grid", "scale": 1, "phase": [1]}})",
       "invalid length 1, expected a tuple of size 2"},
  };
  // The comparison is exact, so rewording a parser message breaks the matching row.
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.expect) << c.text;
}

TEST(FillJson, RoundTripsEveryVariant) {
  // One fill per variant; the index 0 entry is also used for the exact text check after the loop.
  const Fill fills[] = {Fill(Color{ColorMode::Cmyk, {0.1f, 0.2f, 0.3f, 0.4f}, 0.7f}),
                        Fill(two_stop_gradient()), Fill(grid_pattern())};
  for (const Fill& f : fills) {
    auto back = json::read_text<Fill>(json::text_of(f, json::Layout::Pretty));
    // Stops the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, f) << f.debug_string();
  }
  // Floats are written with the short digits that identify them as floats: 0.1f gives 0.1, not the
  // longer digits it has when widened to double.
  EXPECT_EQ(json::text_of(fills[0]), R"({"Solid":{"mode":"Cmyk","c":[0.1,0.2,0.3,0.4],"alpha":0.7}})");
}

// Puts one non-finite number into a fill and expects the walk to name its place. A pair counts as
// a two-element array, so the colour of the first stop is stops[0][1] and the position of the
// second is stops[1][0].
TEST(FillJson, WalkStepsThroughTheVariantName) {
  struct Case {
    // Uses std::get, which throws on the wrong variant, so it may run only after the match check
    // below.
    std::function<void(Fill&)> spoil;
    const char* path;
  };
  const Case cases[] = {
      {[](Fill& f) { std::get<Color>(f.variant()).alpha = QUIET_NAN; }, "Solid.alpha"},
      {[](Fill& f) { std::get<Color>(f.variant()).c[1] = -INFINITY; }, "Solid.c[1]"},
      {[](Fill& f) { std::get<GradientFill>(f.variant()).stops[0].second.c[2] = QUIET_NAN; },
       "Gradient.stops[0][1].c[2]"},
      {[](Fill& f) { std::get<GradientFill>(f.variant()).stops[1].first = QUIET_NAN; }, "Gradient.stops[1][0]"},
      {[](Fill& f) { std::get<GradientFill>(f.variant()).scale = INFINITY; }, "Gradient.scale"},
      {[](Fill& f) { std::get<GradientFill>(f.variant()).opacity_stops[1].second = QUIET_NAN; },
       "Gradient.opacity_stops[1][1]"},
      {[](Fill& f) { std::get<GradientFill>(f.variant()).midpoints[0] = QUIET_NAN; }, "Gradient.midpoints[0]"},
      {[](Fill& f) { std::get<GradientFill>(f.variant()).offset.second = QUIET_NAN; }, "Gradient.offset[1]"},
      {[](Fill& f) { std::get<PatternFill>(f.variant()).angle = QUIET_NAN; }, "Pattern.angle"},
      {[](Fill& f) { std::get<PatternFill>(f.variant()).phase.first = QUIET_NAN; }, "Pattern.phase[0]"},
  };
  for (const auto& c : cases) {
    // f is a fresh copy on each pass, so spoiling it cannot affect later cases.
    for (Fill f : {Fill(Color{}), Fill(two_stop_gradient()), Fill(grid_pattern())}) {
      json::FloatWalk clean;
      json::walk(clean, f);
      // All three fills are finite before spoiling, so a failure reported later can come only from
      // the spoilt number.
      EXPECT_FALSE(clean.failed());
      // Takes the text before the first dot, "Solid" from "Solid.alpha". Each path must contain a
      // dot: without one the count would be npos and the string constructor would throw.
      const std::string prefix(c.path, std::string_view(c.path).find('.'));
      const bool matches = (prefix == "Solid" && f.solid()) || (prefix == "Gradient" && f.gradient()) ||
                           (prefix == "Pattern" && f.pattern());
      if (!matches) continue;
      c.spoil(f);
      // A new walk, so that the reported path owes nothing to the earlier pass.
      json::FloatWalk w;
      json::walk(w, f);
      EXPECT_EQ(w.failure_path(), c.path);
    }
  }
}

TEST(Fill, InModeConvertsOnlyColours) {
  const Color red{ColorMode::Rgb, {1, 0, 0, 0}, 0.5f};
  EXPECT_EQ(Fill(red).in_mode(ColorMode::Cmyk), Fill(red.in_mode(ColorMode::Cmyk)));

  const GradientFill g = two_stop_gradient();
  Fill lab = Fill(g).in_mode(ColorMode::Lab);
  GradientFill want = g;
  // Only the colour of a stop is converted; its position stays, and the full comparison below
  // covers the other fields.
  for (auto& s : want.stops) s.second = s.second.in_mode(ColorMode::Lab);
  EXPECT_EQ(lab, Fill(want));
  // The expected gradient came from the same colour conversion, so the mode is checked directly as
  // well.
  EXPECT_EQ(lab.gradient()->stops[0].second.mode, ColorMode::Lab);
  EXPECT_EQ(lab.gradient()->opacity_stops, g.opacity_stops);
  EXPECT_EQ(lab.gradient()->midpoints, g.midpoints);

  // With no stops there is nothing to convert, so the fill must come back equal, angle included.
  GradientFill bare;
  bare.angle = 30;
  EXPECT_EQ(Fill(bare).in_mode(ColorMode::Grayscale), Fill(bare));
  EXPECT_EQ(Fill(grid_pattern()).in_mode(ColorMode::Cmyk), Fill(grid_pattern()));
}

TEST(Fill, EqualityIsFieldByFieldInOrder) {
  GradientFill g = two_stop_gradient();
  GradientFill swapped = g;
  // Both gradients hold the same two stops, so only their order can make them unequal.
  std::swap(swapped.stops[0], swapped.stops[1]);
  EXPECT_NE(Fill(g), Fill(swapped));
  GradientFill nan = g;
  nan.midpoints[0] = QUIET_NAN;
  const Fill with_nan(nan);
  // Compares a fill with its own copy: the NaN midpoint must make them differ, which a byte
  // comparison would miss.
  EXPECT_NE(with_nan, Fill(with_nan));
  // Both sides are default values, so the variant alone separates them.
  EXPECT_NE(Fill(Color{}), Fill(GradientFill{}));
}

// The text feeds cache fingerprints: any field that differs must show.
TEST(Fill, DebugTextReflectsEveryField) {
  const GradientFill g = two_stop_gradient();
  const PatternFill p = grid_pattern();
  // Starts with four fills; the helpers below add 12 gradients and 7 patterns, 23 in total, and
  // their texts must all differ.
  std::vector<Fill> fills = {Fill(g), Fill(p), Fill(Color{}), Fill(Color{ColorMode::Lab, {0, 0, 0, 0}, 1})};
  // Copies the base gradient before changing it, so each entry differs from the base by just the
  // given change.
  auto gradient_with = [&](auto change) {
    GradientFill x = g;
    change(x);
    fills.push_back(Fill(x));
  };
  auto pattern_with = [&](auto change) {
    PatternFill x = p;
    change(x);
    fills.push_back(Fill(x));
  };
  gradient_with([](GradientFill& x) { x.stops[1].first = 0.9f; });
  gradient_with([](GradientFill& x) { x.stops[1].second.alpha = 1; });
  gradient_with([](GradientFill& x) { x.stops.pop_back(); });
  gradient_with([](GradientFill& x) { x.angle = 91; });
  // Very close to the base value of 1.5: text rounded to a few decimals would print both alike and
  // lose an entry from the set.
  gradient_with([](GradientFill& x) { x.scale = 1.50001f; });
  gradient_with([](GradientFill& x) { x.style = GradientStyle::Angle; });
  gradient_with([](GradientFill& x) { x.reverse = false; });
  gradient_with([](GradientFill& x) { x.opacity_stops[0].second = 0.5f; });
  gradient_with([](GradientFill& x) { x.midpoints.clear(); });
  gradient_with([](GradientFill& x) { x.offset.first = 0; });
  gradient_with([](GradientFill& x) { x.dither = false; });
  gradient_with([](GradientFill& x) { x.align = true; });
  pattern_with([](PatternFill& x) { x.name = "Grid2"; });
  pattern_with([](PatternFill& x) { x.scale = 0.25f; });
  pattern_with([](PatternFill& x) { x.id = "p-2"; });
  pattern_with([](PatternFill& x) { x.angle = 0; });
  pattern_with([](PatternFill& x) { x.link = true; });
  pattern_with([](PatternFill& x) { x.phase.second = 5; });
  // Names that would read like other fields if strings were not quoted.
  pattern_with([](PatternFill& x) { x.name = R"(Grid", scale: 0.5, id: "p-1)", x.id = ""; });

  std::set<std::string> texts;
  for (const Fill& f : fills) {
    // A copy must give the same text, so nothing tied to the object itself, such as an address,
    // may be printed.
    EXPECT_EQ(f.debug_string(), Fill(f).debug_string());
    texts.insert(f.debug_string());
  }
  // The set drops duplicates, so two fills with the same text would make it smaller than the list.
  EXPECT_EQ(texts.size(), fills.size());
  EXPECT_EQ(
      Fill(p).debug_string(),
      R"(Pattern { name: "Grid", scale: 0.5, id: "p-1", angle: 45.0, link: false, phase: (3.0, 4.0) })");
}

}  // namespace
}  // namespace ostrel::doc
