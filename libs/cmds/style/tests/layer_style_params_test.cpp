/*
 * Checks the functions that turn JSON parameters into effects, calling them directly without a
 * session or document. An effect is built by starting from the template of its kind and laying the
 * given keys over it; overlay_effect does the second half on an effect that already exists. Values
 * that cannot be used are mostly ignored or clamped, so many tests compare against the template or
 * the earlier value. The last test sends each kind through its snapshot text and back.
 */
#include <gtest/gtest.h>

#include "layer_style.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/effects/json.hpp"

namespace ostrel::cmds::layer_style {
namespace {

using base::json::Value;
using namespace doc::effects;

// Builds an effect for tests that expect a known kind. An unknown kind records a failure and
// yields a default drop shadow, so there is a value to return; ASSERT_TRUE cannot be used here
// because it needs a function returning void.
Effect make(std::string_view kind, std::string_view params) {
  auto e = effect_from_params(kind, Value::parse(params));
  EXPECT_TRUE(e) << kind;
  return e ? *e : *effect_from_params("dropShadow", Value());
}

TEST(EffectParams, KindKeysAreExactAndEmptyParamsGiveTheTemplate) {
  EXPECT_FALSE(effect_from_params("DropShadow", Value::object()));
  EXPECT_FALSE(effect_from_params("drop_shadow", Value::object()));
  // An empty object and a null value must both give the plain template.
  const Effect a = *effect_from_params("dropShadow", Value::object());
  const Effect b = *effect_from_params("dropShadow", Value());
  EXPECT_EQ(a, b);
  const Shadow& s = *a.get<EffectKind::DropShadow>();
  EXPECT_EQ(s.common.opacity, 0.75f);
  EXPECT_EQ(s.common.blend, color::blend::BlendMode::Multiply);
  EXPECT_EQ(s.angle, 120);
  EXPECT_TRUE(s.use_global_light && s.knocks_out);
  EXPECT_FALSE(make("innerShadow", "{}").get<EffectKind::InnerShadow>()->knocks_out);
  // The stroke template is red, unlike the factory default the dialog resets to.
  EXPECT_EQ(make("stroke", "{}").get<EffectKind::Stroke>()->paint.color()->c, (std::array<float, 4>{1, 0, 0, 0}));
  EXPECT_EQ(effect_defaults("stroke").at("color"), "#000000");
}

TEST(EffectParams, NumbersAreClampedOrTakenAsTheyAre) {
  // `field` reads the one number under test, since each kind keeps its values in a different type.
  struct Case {
    std::string_view kind, params;
    std::function<float(const Effect&)> field;
    float want;
  };
  // Percentages are stored as fractions and then limited: opacity 150 becomes 1.5 and is cut to 1,
  // while textureScale 0.5 becomes 0.005 and is raised to 0.01. Scale 5000 becomes 50, which a
  // stroke gradient keeps but a gradient overlay cuts to 10. Angle 725 is not wrapped. Keys a kind
  // does not read, such as `choke` on a drop shadow, change nothing. The stroke case needs `from`
  // to have a gradient at all, and the texture case needs `texture`.
  const Case cases[] = {
      {"dropShadow", R"({"opacity":150})", [](const Effect& e) { return e.common()->opacity; }, 1.0f},
      {"dropShadow", R"({"opacity":-5})", [](const Effect& e) { return e.common()->opacity; }, 0.0f},
      {"dropShadow", R"({"opacity":"50"})", [](const Effect& e) { return e.common()->opacity; }, 0.75f},
      {"dropShadow", R"({"angle":725,"size":-3})", [](const Effect& e) { return e.get<EffectKind::DropShadow>()->angle; }, 725},
      {"dropShadow", R"({"choke":40})", [](const Effect& e) { return e.get<EffectKind::DropShadow>()->spread; }, 0.0f},
      {"innerShadow", R"({"choke":40})", [](const Effect& e) { return e.get<EffectKind::InnerShadow>()->spread; }, 0.4f},
      {"outerGlow", R"({"range":0})", [](const Effect& e) { return e.get<EffectKind::OuterGlow>()->range; }, 0.01f},
      {"innerGlow", R"({"spread":50})", [](const Effect& e) { return e.get<EffectKind::InnerGlow>()->spread; }, 0.0f},
      {"gradientOverlay", R"({"scale":0})", [](const Effect& e) { return e.get<EffectKind::GradientOverlay>()->gradient.scale; }, 0.01f},
      {"gradientOverlay", R"({"scale":5000})", [](const Effect& e) { return e.get<EffectKind::GradientOverlay>()->gradient.scale; }, 10.0f},
      {"stroke", R"({"from":"#000000","scale":5000})", [](const Effect& e) { return e.get<EffectKind::Stroke>()->paint.gradient()->scale; }, 50.0f},
      {"bevelEmboss", R"({"texture":"T","textureScale":0.5})", [](const Effect& e) { return e.get<EffectKind::BevelEmboss>()->texture->scale; }, 0.01f},
      {"bevelEmboss", R"({"depth":250})", [](const Effect& e) { return e.get<EffectKind::BevelEmboss>()->depth; }, 2.5f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(c.field(make(c.kind, c.params)), c.want) << c.kind << " " << c.params;
}

TEST(EffectParams, Colours) {
  auto col = [](std::string_view json) { return color_of(Value::parse(json), "color"); };
  const auto one = col(R"({"color":"#ff8000"})");
  ASSERT_TRUE(one);
  EXPECT_EQ(col(R"({"color":"ff8000"})"), one);
  // Leading hash signs are dropped however the colour is written: none, one or two give the same
  // result.
  EXPECT_EQ(col(R"({"color":"##ff8000"})"), one);
  // Hex 80 is 128, so the green channel is 128/255. Alpha is held apart from the channels, which
  // is why the fourth entry of `c` stays 0 for RGB colours.
  EXPECT_EQ(one->c[1], 128.0f / 255.0f);
  EXPECT_EQ(one->alpha, 1.0f);
  EXPECT_FALSE(col(R"({"color":"#ff80"})"));
  // The right number of digits is enough to get a colour: the unreadable pair `zz` counts as 0 and
  // the other channels are still read.
  EXPECT_EQ(col(R"({"color":"#zz8000"})")->c, (std::array<float, 4>{0, 128.0f / 255.0f, 0, 0}));
  EXPECT_FALSE(col(R"({"color":[1,0]})"));
  // Array entries are taken as channel values without scaling, so 255 stays 255 and is not turned
  // into 1.
  EXPECT_EQ(col(R"({"color":[255,0,0]})")->c, (std::array<float, 4>{255, 0, 0, 0}));
  EXPECT_FALSE(col(R"({"color":7})"));
}

TEST(EffectParams, BlendNamesAndKeysOfOneKindOnly) {
  // Blend names match in any case, and an unknown name leaves a colour overlay on Normal without
  // an error.
  EXPECT_EQ(make("colorOverlay", R"({"blend":"MULTIPLY"})").common()->blend, color::blend::BlendMode::Multiply);
  EXPECT_EQ(make("colorOverlay", R"({"blend":"nothing"})").common()->blend, color::blend::BlendMode::Normal);
  // Bevel takes no common keys.
  const Effect bevel = make("bevelEmboss", R"({"opacity":10,"blend":"normal"})");
  EXPECT_EQ(bevel, make("bevelEmboss", "{}"));
  EXPECT_EQ(make("innerGlow", R"({"source":"center"})").get<EffectKind::InnerGlow>()->source, GlowSource::Center);
  // `source` is read for the inner glow only; the outer glow stays on Edge.
  EXPECT_EQ(make("outerGlow", R"({"source":"center"})").get<EffectKind::OuterGlow>()->source, GlowSource::Edge);
}

TEST(EffectParams, StrokeGradientsAndGradientOverlayEnds) {
  // The mere presence of `from`, even as null, makes the stroke a gradient, and the green `color`
  // is not used. With no usable end colours the stops run from black to white.
  const StrokeFx s = *make("stroke", R"({"from":null,"color":"#00ff00"})").get<EffectKind::Stroke>();
  ASSERT_TRUE(s.paint.gradient());
  EXPECT_EQ(s.paint.gradient()->stops.front().second.c, (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_EQ(s.paint.gradient()->stops.back().second.c, (std::array<float, 4>{1, 1, 1, 0}));
  EXPECT_EQ(s.paint.gradient()->angle, 90);

  // Without a method only the end colours change; inner stops stay.
  Effect g = make("gradientOverlay", "{}");
  auto& stops = g.get<EffectKind::GradientOverlay>()->gradient.stops;
  // Adds a grey stop at 0.5 between the two template stops, to show whether an overlay rebuilds
  // the list or only touches its ends.
  stops.insert(stops.begin() + 1, {0.5f, color::Color{color::ColorMode::Rgb, {0.2f, 0.2f, 0.2f, 0}, 1}});
  overlay_effect(g, Value::parse(R"({"from":"#ff0000","style":"Reflected"})"));
  const auto& got = g.get<EffectKind::GradientOverlay>()->gradient;
  ASSERT_EQ(got.stops.size(), 3u);
  EXPECT_EQ(got.stops[0].second.c[0], 1.0f);
  EXPECT_EQ(got.stops[1].second.c[0], 0.2f);
  EXPECT_EQ(got.style, doc::GradientStyle::Reflected);
}

// A named interpolation bakes into plain stops (any case; smoothness clamped); anything else keeps the
// two plain stops.
TEST(EffectParams, GradientMethodsBakeTheirStops) {
  const color::Color black{color::ColorMode::Rgb, {0, 0, 0, 0}, 1}, white{color::ColorMode::Rgb, {1, 1, 1, 0}, 1};
  const auto stops = [&](std::string_view json) { return gradient_stops(Value::parse(json), black, white); };
  const auto plain = stops("{}");
  ASSERT_EQ(plain.size(), 2u);
  // An unknown method name, a method of the wrong type and a value that is not even an object are
  // all treated as having no method.
  for (const char* json : {R"({"method":"bogus"})", R"({"method":7})", "[]"}) EXPECT_EQ(stops(json), plain) << json;
  const auto smooth = stops(R"({"method":"SMOOTH"})");
  EXPECT_GT(smooth.size(), 2u);
  // Smoothness 250 is clamped, and the result equals leaving it out.
  EXPECT_EQ(stops(R"({"method":"smooth","smoothness":250})"), smooth);
  EXPECT_EQ(smooth.front().second.c[0], 0.0f);
  EXPECT_FLOAT_EQ(smooth.back().second.c[0], 1.0f);
  // A smooth blend stays below the straight line in its first quarter.
  const auto quarter = std::ranges::find_if(smooth, [](const auto& s) { return s.first >= 0.25f; });
  ASSERT_NE(quarter, smooth.end());
  EXPECT_LT(quarter->second.c[0], quarter->first);
}

TEST(EffectParams, BevelContourAndTexture) {
  // A contourRange of 80 is stored as 0.8. Sending `contour` again without a range must keep that
  // 0.8 instead of starting a fresh contour.
  const Bevel twice = *make("bevelEmboss", R"({"contour":true,"contourRange":80})").get<EffectKind::BevelEmboss>();
  Effect e = Effect::make<EffectKind::BevelEmboss>(twice);
  overlay_effect(e, Value::parse(R"({"contour":true})"));
  EXPECT_FLOAT_EQ(e.get<EffectKind::BevelEmboss>()->contour->range, 0.8f);
  // The range alone does not bring a contour back when `contour` is false.
  EXPECT_FALSE(make("bevelEmboss", R"({"contour":false,"contourRange":80})").get<EffectKind::BevelEmboss>()->contour);
  EXPECT_FALSE(make("bevelEmboss", R"({"texture":""})").get<EffectKind::BevelEmboss>()->texture);
  EXPECT_FALSE(make("bevelEmboss", R"({"texture":3})").get<EffectKind::BevelEmboss>()->texture);
  // A scale without a `texture` name creates no texture.
  EXPECT_FALSE(make("bevelEmboss", R"({"textureScale":50})").get<EffectKind::BevelEmboss>()->texture);
  // A pattern given as a number leaves name and id.
  Effect p = make("patternOverlay", R"({"pattern":"Bricks"})");
  overlay_effect(p, Value::parse(R"({"pattern":3})"));
  EXPECT_EQ(p.get<EffectKind::PatternOverlay>()->name, "Bricks");
}

TEST(EffectContours, NamesAndCustomCurves) {
  // Built-in names must match in case, so `cone` finds nothing, but linear is accepted in any
  // case.
  EXPECT_FALSE(builtin_contour("cone"));
  EXPECT_TRUE(builtin_contour("LINEAR")->is_linear());
  const auto cone = builtin_contour("Cone");
  ASSERT_TRUE(cone && cone->custom());
  EXPECT_EQ(cone->custom()->points.size(), 18u);
  // The flags run parallel to the points: the first point of the cone is not a corner and the
  // second is. Domed carries an empty list instead of flags.
  EXPECT_FALSE(cone->custom()->corners.front());
  EXPECT_TRUE(cone->custom()->corners[1]);
  EXPECT_TRUE(builtin_contour("Domed")->custom()->corners.empty());
  EXPECT_EQ(builtin_contour("Cone (Inverted)")->custom()->points.back().output, 0.0f);

  // Points are pairs of input and output, sorted by input. Input 0.5 occurs twice; the first one
  // given, with output 0.2, is kept and 0.7 is dropped.
  const auto sorted = contour_from_param(Value::parse(R"({"points":[[0.5,0.2],[0.2,0.9],[0.5,0.7],[1,1]]})"));
  ASSERT_TRUE(sorted);
  EXPECT_EQ(sorted->custom()->name, "Custom");
  EXPECT_EQ(sorted->custom()->points,
            (std::vector<doc::adjust::CurvePoint>{{0.2f, 0.9f}, {0.5f, 0.2f}, {1, 1}}));
  EXPECT_TRUE(sorted->custom()->corners.empty());
  // Both coordinates are clamped to 0..1, so [-1,2] becomes (0,1) and [3,0.5] becomes (1,0.5).
  EXPECT_EQ(contour_from_param(Value::parse(R"({"points":[[-1,2],[3,0.5]]})"))->custom()->points,
            (std::vector<doc::adjust::CurvePoint>{{0, 1}, {1, 0.5f}}));
  Value many = Value::parse(R"({"points":[]})");
  // Dividing by 64 gives 65 distinct inputs from 0 to 1, so only their number can be the reason
  // for refusal.
  for (int i = 0; i < 65; ++i) many["points"].push_back(Value::array({i / 64.0, 0.5}));
  // One bad point rejects the whole curve. 1e300 does not fit a float and is refused, not clamped
  // like the 3 above; the last curve has a single point left once its repeated input is merged.
  for (const Value& bad : {many, Value::parse(R"({"points":[[0,0],0.5]})"), Value::parse(R"({"points":[[0,0],"x"]})"),
                           Value::parse(R"({"points":[[0,0],[1e300,1]]})"), Value::parse(R"({"points":[[0.5,0],[0.5,1]]})")}) {
    EXPECT_FALSE(contour_from_param(bad)) << bad.dump();
  }
  // A name that gives no contour leaves the effect's contour.
  Effect s = make("satin", R"({"contour":"Cone"})");
  overlay_effect(s, Value::parse(R"({"contour":"cone"})"));
  EXPECT_EQ(s.get<EffectKind::Satin>()->contour.custom()->name, "Cone");
}

TEST(EffectContours, GradientStyles) {
  // Style names fall back to Linear when unknown, so callers get no error for a misspelt one.
  EXPECT_EQ(gradient_style("Reflected"), doc::GradientStyle::Reflected);
  EXPECT_EQ(gradient_style("spiral"), doc::GradientStyle::Linear);
  EXPECT_EQ(gradient_style(""), doc::GradientStyle::Linear);
}

TEST(EffectParams, EveryKindRoundTripsThroughItsSnapshotForm) {
  // One parameter set serves all ten kinds, each ignoring the keys it does not read.
  for (std::string_view kind : {"dropShadow", "innerShadow", "outerGlow", "innerGlow", "stroke", "colorOverlay",
                                "gradientOverlay", "patternOverlay", "satin", "bevelEmboss"}) {
    const Effect e = make(kind, R"({"contour":"Ring","size":7,"color":"#123456","texture":"T","contour2":1})");
    const std::string text = base::json::text_of(e);
    auto back = base::json::read<Effect>(Value::parse(text));
    ASSERT_TRUE(back) << kind << ": " << back.error().message();
    // Equality is exact, so a channel such as 18/255 must survive being written as text and read
    // back.
    EXPECT_EQ(*back, e) << kind;
    EXPECT_EQ(kind_of(*back), kind);
  }
}

}  // namespace
}  // namespace ostrel::cmds::layer_style
