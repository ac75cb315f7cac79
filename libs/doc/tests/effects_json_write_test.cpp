/*
 * Pins down the exact JSON text that effects are written as, and checks json::FloatWalk, which
 * visits the numbers of a value and records the key path of the first one that is not finite. Text
 * is compared character by character, so a change in field order, number format or variant names
 * fails here. Other tests read the text back to show that nothing is lost on the way. As in the
 * reading tests, samples are chosen by their index in all_kinds().
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "effects_test_samples.hpp"
#include "ostrel/doc/effects/json.hpp"

namespace ostrel::doc::effects {
namespace {

using namespace samples;
namespace json = base::json;
// NaN does not compare equal even to itself, so the tests that store it look at the reported path
// and do not compare effects.
constexpr float QUIET_NAN = std::numeric_limits<float>::quiet_NaN();

// Fixes the layout as well as the content: two spaces per level, empty lists closed on the same
// line, and filled ones with one value per line. Whole numbers keep a decimal part, as in 90.0.
TEST(EffectJsonWrite, PrettyGradientOverlay) {
  Gradient g;
  g.angle = 90;
  const Effect fx = Effect::make<EffectKind::GradientOverlay>(GradientOverlay{FxCommon{}, g, false});
  EXPECT_EQ(json::text_of(fx, json::Layout::Pretty), R"({
  "GradientOverlay": {
    "common": {
      "enabled": true,
      "blend": "Normal",
      "opacity": 1.0
    },
    "gradient": {
      "stops": [],
      "opacity_stops": [],
      "style": "Linear",
      "angle": 90.0,
      "scale": 1.0,
      "reverse": false,
      "align": true,
      "offset": [
        0.0,
        0.0
      ]
    },
    "dither": false
  }
})");
}

TEST(EffectJsonWrite, EveryFieldInFieldOrder) {
  const std::vector<Effect> kinds = all_kinds();
  // The inner shadow, pattern overlay and satin samples share this common block; the glow, stroke
  // and bevel samples have blocks of their own.
  const std::string common = R"("common":{"enabled":true,"blend":"Multiply","opacity":0.75})";
  // Three points with two corner flags, so the text also shows that the shorter list is written as
  // it is and not filled up.
  const std::string cone =
      R"({"Custom":{"name":"Cone","points":[{"input":0.0,"output":0.0},{"input":0.5,"output":1.0},)"
      R"({"input":1.0,"output":0.25}],"corners":[false,true]}})";
  EXPECT_EQ(
      json::text_of(kinds[1]),
      R"({"InnerShadow":{)" + common +
          R"(,"color":{"mode":"Rgb","c":[0.1,0.2,0.3,0.0],"alpha":1.0},"angle":120.0,"use_global_light":true,)"
          R"("distance":5.0,"spread":0.1,"size":7.0,"contour":)" +
          cone + R"(,"anti_alias":true,"noise":0.05,"knocks_out":true}})");
  EXPECT_EQ(json::text_of(kinds[3]),
            R"({"InnerGlow":{"common":{"enabled":true,"blend":"Screen","opacity":0.5},)"
            R"("paint":{"Color":{"mode":"Rgb","c":[1.0,1.0,0.5,0.0],"alpha":1.0}},"technique":"Precise",)"
            R"("spread":0.2,"size":9.0,"contour":"Linear","anti_alias":true,"range":0.8,"jitter":0.1,)"
            R"("noise":0.02,"source":"Center"}})");
  EXPECT_EQ(
      json::text_of(kinds[4]),
      R"({"Stroke":{"common":{"enabled":true,"blend":"Normal","opacity":1.0},"size":3.0,"position":"Center",)"
      R"("paint":{"Pattern":{"name":"Bubbles","id":"pat-7","scale":0.5}}}})");
  // Compares just the opening, enough to show the Gradient tag and that stops come first; a
  // complete gradient is compared next through two_stops().
  EXPECT_TRUE(json::text_of(kinds[2]).starts_with(
      R"({"OuterGlow":{"common":{"enabled":true,"blend":"Screen","opacity":0.5},"paint":{"Gradient":{"stops":[[)"));
  EXPECT_EQ(
      json::text_of(two_stops()),
      R"({"stops":[[0.0,{"mode":"Rgb","c":[1.0,0.0,0.0,0.0],"alpha":1.0}],)"
      R"([1.0,{"mode":"Rgb","c":[0.0,0.0,1.0,0.0],"alpha":0.5}]],"opacity_stops":[[0.0,1.0],[0.6,0.3]],)"
      R"("style":"Reflected","angle":45.0,"scale":1.5,"reverse":true,"align":false,"offset":[0.1,-0.2]})");
  EXPECT_EQ(
      json::text_of(kinds[7]),
      "{\"PatternOverlay\":{" + common +
          R"(,"name":"Bubbles","id":"pat-7","scale":2.0,"angle":30.0,"link":false,"phase":[1.0,2.0]}})");
  EXPECT_EQ(json::text_of(kinds[8]),
            R"({"Satin":{)" + common +
                R"(,"color":{"mode":"Rgb","c":[0.4,0.5,0.6,0.0],"alpha":1.0},"angle":19.0,"distance":11.0,)"
                R"("size":14.0,"contour":)" +
                cone + R"(,"anti_alias":false,"invert":true}})");
  // The "contour" of a bevel is a record that wraps a contour together with a range and an
  // anti-alias flag, unlike "gloss_contour", which is a bare contour. Hence the name appears twice
  // in a row in the text.
  EXPECT_EQ(json::text_of(kinds[9]),
            R"({"BevelEmboss":{"enabled":true,"style":"PillowEmboss","technique":"ChiselSoft","depth":2.5,)"
            R"("up":false,"size":6.0,"soften":1.0,"angle":135.0,"altitude":40.0,"use_global_light":false,)"
            R"("gloss_contour":)" +
                cone +
                R"(,"highlight":{"enabled":true,"blend":"Screen","opacity":0.75},)"
                R"("highlight_color":{"mode":"Rgb","c":[1.0,1.0,1.0,0.0],"alpha":1.0},)"
                R"("shadow":{"enabled":true,"blend":"Multiply","opacity":0.6},)"
                R"("shadow_color":{"mode":"Rgb","c":[0.0,0.0,0.0,0.0],"alpha":1.0},)"
                R"("contour":{"contour":)" +
                cone +
                R"(,"range":0.5,"anti_alias":true},"texture":{"name":"Bubbles","id":"pat-7","scale":0.5,)"
                R"("depth":1.25,"invert":true,"link":false,"phase":[3.0,4.0]}}})");
  EXPECT_EQ(json::text_of(GlobalLight{}), R"({"angle":120.0,"altitude":30.0})");
}

// The reader tolerates some absent keys, but the writer leaves none of them out: defaults appear
// with their values, an empty list as [] and an absent optional part as null.
TEST(EffectJsonWrite, DefaultsAndAbsentPartsAreWrittenOut) {
  // A pattern overlay read without its defaulted keys writes them all.
  auto pattern = json::read_text<Effect>(
      R"({"PatternOverlay": {"common": [true, "Normal", 1], "name": "P", "id": "p", "scale": 1}})");
  ASSERT_TRUE(pattern);
  EXPECT_EQ(
      json::text_of(*pattern),
      R"({"PatternOverlay":{"common":{"enabled":true,"blend":"Normal","opacity":1.0},"name":"P","id":"p",)"
      R"("scale":1.0,"angle":0.0,"link":true,"phase":[0.0,0.0]}})");

  const Contour no_corners = CustomContour{"Flat", {{0, 1}}, {}};
  EXPECT_EQ(json::text_of(no_corners),
            R"({"Custom":{"name":"Flat","points":[{"input":0.0,"output":1.0}],"corners":[]}})");
  auto back = json::read_text<Contour>(json::text_of(no_corners));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, no_corners);

  Bevel b = bevel();
  // Contour and texture are the last two fields of a bevel, so checking the end of the text is
  // enough to see both written as null.
  b.contour.reset();
  b.texture.reset();
  const std::string text = json::text_of(Effect::make<EffectKind::BevelEmboss>(b));
  EXPECT_TRUE(text.ends_with(R"("contour":null,"texture":null}})")) << text;
}

// Each number is written with the fewest digits that give the same float back. Widened to a
// double, 0.1f would print as 0.10000000149011612; here it has to appear as 0.1.
TEST(EffectJsonWrite, NumbersInShortestSinglePrecision) {
  Shadow s = shadow();
  s.common.opacity = 0.1f;
  s.angle = 1e30f;
  s.distance = 1.5e-7f;
  s.size = INFINITY;  // never saved: the finite check stops the save first
  const std::string text = json::text_of(Effect::make<EffectKind::DropShadow>(s));
  // The closing brace is part of the search text, so a longer number that merely begins with 0.1
  // does not match.
  EXPECT_NE(text.find(R"("opacity":0.1})"), std::string::npos) << text;
  // JSON has no way to write infinity, so null takes its place and the value itself is lost.
  EXPECT_NE(text.find(R"("size":null)"), std::string::npos) << text;
  // Made finite again, because the null written for infinity could not give the original size
  // back.
  s.size = 7;
  auto back = json::read_text<Effect>(json::text_of(Effect::make<EffectKind::DropShadow>(s)));
  ASSERT_TRUE(back);
  const Shadow& r = *back->get<EffectKind::DropShadow>();
  // Comparing the bits shows that the very same float returns from the text, not just a close one.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(r.common.opacity), std::bit_cast<std::uint32_t>(0.1f));
  EXPECT_EQ(r.angle, 1e30f);
  EXPECT_EQ(r.distance, 1.5e-7f);
}

// Adds shapes to the standard samples: a glow painted with a pattern, a bevel without its contour
// part, and a gradient overlay with a default gradient. Pretty layout is used so that the added
// whitespace is read back too.
TEST(EffectJsonWrite, ListsRoundTripThroughPrettyText) {
  std::vector<Effect> list = all_kinds();
  Glow g = glow(PatternPaint{"Dots", "d", 3});
  list.push_back(Effect::make<EffectKind::OuterGlow>(g));
  Bevel plain = bevel();
  plain.contour.reset();
  list.push_back(Effect::make<EffectKind::BevelEmboss>(plain));
  list.push_back(Effect::make<EffectKind::GradientOverlay>(GradientOverlay{FxCommon{}, Gradient{}, false}));
  auto back = json::read_text<std::vector<Effect>>(json::text_of(list, json::Layout::Pretty));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, list);
}

// A path joins keys with dots and puts list indexes in brackets. Variants add their tag, and the
// two halves of a pair count as [0] and [1], so stops[1][0] is the position of the second stop.
TEST(EffectFloatWalk, NamesTheFirstNonFiniteValueByKeyPath) {
  struct Case {
    std::size_t kind;  // index into all_kinds()
    std::function<void(Effect&)> spoil;
    // Given without the list index, which the loop puts in front.
    const char* path;
  };
  // The lambdas rely on the shape of the samples: number 0 has a custom contour, 2 a gradient
  // paint, 3 a colour paint, 4 a pattern paint, and 9 both its contour and its texture. std::get
  // throws if a sample holds another alternative.
  const Case cases[] = {
      {0, [](Effect& e) { e.get<EffectKind::DropShadow>()->common.opacity = QUIET_NAN; },
       "DropShadow.common.opacity"},
      {1, [](Effect& e) { e.get<EffectKind::InnerShadow>()->color.c[1] = INFINITY; },
       "InnerShadow.color.c[1]"},
      {0,
       [](Effect& e) {
         auto& c = std::get<CustomContour>(e.get<EffectKind::DropShadow>()->contour.variant());
         c.points[1].output = QUIET_NAN;
       },
       "DropShadow.contour.Custom.points[1].output"},
      {2,
       [](Effect& e) {
         // The angle is spoiled as well, but the stops are walked earlier, so their path is the
         // one reported.
         auto& g = std::get<Gradient>(e.get<EffectKind::OuterGlow>()->paint.variant());
         g.stops[1].first = QUIET_NAN;
         g.angle = QUIET_NAN;
       },
       "OuterGlow.paint.Gradient.stops[1][0]"},
      {2,
       [](Effect& e) {
         std::get<Gradient>(e.get<EffectKind::OuterGlow>()->paint.variant()).stops[0].second.alpha =
             -INFINITY;
       },
       "OuterGlow.paint.Gradient.stops[0][1].alpha"},
      {3,
       [](Effect& e) { std::get<color::Color>(e.get<EffectKind::InnerGlow>()->paint.variant()).c[0] = QUIET_NAN; },
       "InnerGlow.paint.Color.c[0]"},
      {3, [](Effect& e) { e.get<EffectKind::InnerGlow>()->jitter = QUIET_NAN; }, "InnerGlow.jitter"},
      {4,
       [](Effect& e) { std::get<PatternPaint>(e.get<EffectKind::Stroke>()->paint.variant()).scale = QUIET_NAN; },
       "Stroke.paint.Pattern.scale"},
      {5, [](Effect& e) { e.get<EffectKind::ColorOverlay>()->color.alpha = QUIET_NAN; },
       "ColorOverlay.color.alpha"},
      {6, [](Effect& e) { e.get<EffectKind::GradientOverlay>()->gradient.opacity_stops[1].second = QUIET_NAN; },
       "GradientOverlay.gradient.opacity_stops[1][1]"},
      {6, [](Effect& e) { e.get<EffectKind::GradientOverlay>()->gradient.offset.first = INFINITY; },
       "GradientOverlay.gradient.offset[0]"},
      {7, [](Effect& e) { e.get<EffectKind::PatternOverlay>()->phase.second = QUIET_NAN; },
       "PatternOverlay.phase[1]"},
      {8, [](Effect& e) { e.get<EffectKind::Satin>()->distance = QUIET_NAN; }, "Satin.distance"},
      {9, [](Effect& e) { e.get<EffectKind::BevelEmboss>()->shadow.opacity = QUIET_NAN; },
       "BevelEmboss.shadow.opacity"},
      {9, [](Effect& e) { e.get<EffectKind::BevelEmboss>()->contour->range = QUIET_NAN; },
       "BevelEmboss.contour.range"},
      {9, [](Effect& e) { e.get<EffectKind::BevelEmboss>()->texture->phase.second = INFINITY; },
       "BevelEmboss.texture.phase[1]"},
  };
  for (const auto& c : cases) {
    std::vector<Effect> list = all_kinds();
    // Walking the unspoiled list first proves that the samples hold finite numbers, so the path
    // found afterwards comes from the change made by this case.
    json::FloatWalk clean;
    json::walk(clean, list);
    EXPECT_FALSE(clean.failed()) << clean.failure_path();
    c.spoil(list[c.kind]);
    // A separate walk object, so that nothing recorded by the first pass can affect this one.
    json::FloatWalk w;
    json::walk(w, list);
    // For kind 3 with a spoiled jitter the expected path is "[3].InnerGlow.jitter".
    EXPECT_EQ(w.failure_path(), "[" + std::to_string(c.kind) + "]." + c.path);
  }
}

// Walks a gradient by itself, so paths begin at its own fields. The order follows the written
// form: colour stops, opacity stops, angle, scale, offset.
TEST(EffectFloatWalk, GradientWalkOrder) {
  struct Case {
    std::function<void(Gradient&)> spoil;
    const char* path;
  };
  const Case cases[] = {
      // The second colour stop's position comes before every later field.
      {[](Gradient& g) {
         // Three values are bad at once, and the one that comes first in walk order has to win.
         g.stops[1].first = QUIET_NAN;
         g.opacity_stops[0].first = QUIET_NAN;
         g.angle = QUIET_NAN;
       },
       "stops[1][0]"},
      {[](Gradient& g) { g.stops[1].second.c[2] = QUIET_NAN; }, "stops[1][1].c[2]"},
      {[](Gradient& g) { g.opacity_stops[0].first = INFINITY; }, "opacity_stops[0][0]"},
      {[](Gradient& g) {
         g.angle = QUIET_NAN;
         g.scale = QUIET_NAN;
       },
       "angle"},
      {[](Gradient& g) { g.scale = -INFINITY; }, "scale"},
      {[](Gradient& g) { g.offset.first = INFINITY; }, "offset[0]"},
      {[](Gradient& g) { g.offset.second = QUIET_NAN; }, "offset[1]"},
  };
  for (const auto& c : cases) {
    Gradient g = two_stops();
    c.spoil(g);
    json::FloatWalk w;
    json::walk(w, g);
    EXPECT_EQ(w.failure_path(), c.path);
  }
  json::FloatWalk empty;
  // A default gradient has no stops, so this covers empty lists and finite default numbers,
  // neither of which may count as a failure.
  json::walk(empty, Gradient{});
  EXPECT_FALSE(empty.failed());

  json::FloatWalk light;
  // The angle of 120 is finite, so the walk has to pass over it and name the second field.
  json::walk(light, GlobalLight{120, QUIET_NAN});
  EXPECT_EQ(light.failure_path(), "altitude");
}

}  // namespace
}  // namespace ostrel::doc::effects
