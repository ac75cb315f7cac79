/*
 * Checks the effect records as plain values: copying, equality, colour mode conversion, labels and
 * switches, and debug text. Inputs come mostly from the builders in the samples header, and the
 * tests change copies or freshly built values, so they share no mutable state. The list from
 * all_kinds() is addressed by literal index, with [2] the outer glow and [9] the bevel, so its
 * order is a precondition of the conversion, label and debug text tests. Expected values are often
 * made by calling a builder again, which works because a builder returns equal values on repeated
 * calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "effects_test_samples.hpp"

namespace ostrel::doc::effects {
namespace {

using namespace samples;
// NaN compares unequal even to itself, so a record that holds it must differ from its own copy.
constexpr float QUIET_NAN = std::numeric_limits<float>::quiet_NaN();

// Each block edits a copy through nested storage (vectors, a variant, optionals) and then looks at
// the source. A copy that shared any of that storage would show the edit there.
TEST(EffectRecords, CopiesAreDeepAndIndependent) {
  const Effect source =
      Effect::make<EffectKind::GradientOverlay>(GradientOverlay{common(), two_stops(), false});
  Effect copy = source;
  EXPECT_EQ(copy, source);
  // The first stop starts as rgb(1, 0, 0), so 0.25 is a real change. The source is then compared
  // with a fresh two_stops(), not with the copy.
  copy.get<EffectKind::GradientOverlay>()->gradient.stops[0].second.c[0] = 0.25f;
  copy.get<EffectKind::GradientOverlay>()->gradient.opacity_stops.pop_back();
  EXPECT_EQ(source.get<EffectKind::GradientOverlay>()->gradient, two_stops());
  EXPECT_NE(copy, source);

  const Glow glow_source = glow(two_stops());
  Glow glow_copy = glow_source;
  // glow() starts with a linear contour. The contour must become a custom one before the next
  // line, because std::get throws when the variant holds another alternative.
  glow_copy.contour = cone();
  std::get<CustomContour>(glow_copy.contour.variant()).corners.push_back(true);
  EXPECT_TRUE(glow_source.contour.is_linear());

  const Bevel bevel_source = bevel();
  Bevel bevel_copy = bevel_source;
  // Writing through texture needs the optional to be filled, which bevel() guarantees. The copy
  // then loses its contour entirely, while the source must keep both.
  bevel_copy.texture->name = "Other";
  bevel_copy.contour.reset();
  EXPECT_EQ(bevel_source.texture->name, "Bubbles");
  EXPECT_TRUE(bevel_source.contour.has_value());

  const std::vector<Effect> list = all_kinds();
  std::vector<Effect> list_copy = list;
  EXPECT_EQ(list_copy, list);
}

// Each row builds its two effects on demand and states whether they must be equal. Unequal rows
// differ in a single respect where possible, so a failure points at the field or kind that the
// comparison missed.
TEST(EffectRecords, EqualityComparesKindThenEveryField) {
  struct Case {
    const char* what;
    std::function<Effect()> a;
    std::function<Effect()> b;
    bool equal;
  };
  const Case cases[] = {
      {"a drop shadow is not an inner shadow", [] { return Effect::make<EffectKind::DropShadow>(shadow()); },
       [] { return Effect::make<EffectKind::InnerShadow>(shadow()); }, false},
      {"an outer glow is not an inner glow",
       [] { return Effect::make<EffectKind::OuterGlow>(glow(rgb(1, 0, 0))); },
       [] { return Effect::make<EffectKind::InnerGlow>(glow(rgb(1, 0, 0))); }, false},
      {"the highlight's enabled flag counts though it draws alike",
       [] { return Effect::make<EffectKind::BevelEmboss>(bevel()); },
       [] {
         Bevel b = bevel();
         b.highlight.enabled = false;
         return Effect::make<EffectKind::BevelEmboss>(b);
       },
       false},
      {"no contour sub-effect against a linear one",
       [] {
         Bevel b = bevel();
         b.contour.reset();
         return Effect::make<EffectKind::BevelEmboss>(b);
       },
       [] {
         Bevel b = bevel();
         // A default BevelContour is still a present sub-effect, so the filled optional must
         // differ from the empty one.
         b.contour = BevelContour{};
         return Effect::make<EffectKind::BevelEmboss>(b);
       },
       false},
      {"both sub-effects absent",
       [] {
         Bevel b = bevel();
         b.contour.reset();
         b.texture.reset();
         return Effect::make<EffectKind::BevelEmboss>(b);
       },
       [] {
         Bevel b = bevel();
         b.contour.reset();
         b.texture.reset();
         return Effect::make<EffectKind::BevelEmboss>(b);
       },
       true},
      {"0 equals -0",
       [] {
         Shadow s = shadow();
         s.angle = 0.0f;
         return Effect::make<EffectKind::DropShadow>(s);
       },
       [] {
         Shadow s = shadow();
         // Float comparison treats both zeros as equal although their sign bits differ. Comparing
         // the records byte by byte would fail this row.
         s.angle = -0.0f;
         return Effect::make<EffectKind::DropShadow>(s);
       },
       true},
      {"a NaN distance never equals",
       [] {
         Shadow s = shadow();
         s.distance = QUIET_NAN;
         return Effect::make<EffectKind::DropShadow>(s);
       },
       [] {
         Shadow s = shadow();
         s.distance = QUIET_NAN;
         return Effect::make<EffectKind::DropShadow>(s);
       },
       false},
      {"paints of different kinds", [] { return Effect::make<EffectKind::Stroke>(stroke(rgb(0, 0, 0))); },
       [] { return Effect::make<EffectKind::Stroke>(stroke(Gradient{})); }, false},
      {"pattern paints compare their scale",
       [] {
         return Effect::make<EffectKind::Stroke>(stroke(PatternPaint{"P", "p", 1}));
       },
       [] {
         return Effect::make<EffectKind::Stroke>(stroke(PatternPaint{"P", "p", 2}));
       },
       false},
      {"colour stops in another order",
       [] {
         return Effect::make<EffectKind::GradientOverlay>(GradientOverlay{common(), two_stops(), false});
       },
       [] {
         Gradient g = two_stops();
         // The swap moves whole stops, position and colour together, so both gradients hold the
         // same two stops and only the vector order differs.
         std::swap(g.stops[0], g.stops[1]);
         return Effect::make<EffectKind::GradientOverlay>(GradientOverlay{common(), g, false});
       },
       false},
      {"a colour's mode counts",
       [] {
         return Effect::make<EffectKind::ColorOverlay>(ColorOverlay{common(), rgb(1, 0, 0)});
       },
       [] {
         // rgb(1, 0, 0) has channels {1, 0, 0, 0} and alpha 1, the same numbers as here, so the
         // mode is the only difference.
         return Effect::make<EffectKind::ColorOverlay>(
             ColorOverlay{common(), Color{ColorMode::Indexed, {1, 0, 0, 0}, 1}});
       },
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.a() == c.b(), c.equal) << c.what;
}

TEST(EffectRecords, ContoursCompareByKindAndEveryPoint) {
  // A custom contour through (0, 0) and (1, 1), named like the linear one. It must still differ
  // from it, because the kind is compared before any points.
  const Contour diagonal = CustomContour{"Linear", {{0, 0}, {1, 1}}, {}};
  EXPECT_EQ(Contour(), Contour(LinearContour{}));
  EXPECT_NE(Contour(), diagonal);

  // cone() returns a temporary, so the custom contour is copied out within this statement. Keeping
  // a pointer or reference to it instead would leave it dangling.
  CustomContour more_corners = *cone().custom();
  more_corners.corners.push_back(false);
  EXPECT_NE(Contour(more_corners), cone());

  CustomContour nan = *cone().custom();
  nan.points[1].output = QUIET_NAN;
  const Contour with_nan = nan;
  // The two sides are separate copies with identical contents. They differ only because the NaN
  // output of the middle point is compared as a float.
  EXPECT_NE(with_nan, Contour(with_nan));
}

TEST(EffectRecords, EffectListsCompareInOrder) {
  std::vector<Effect> list = all_kinds();
  std::vector<Effect> reversed(list.rbegin(), list.rend());
  EXPECT_NE(list, reversed);
  // The first nine of the ten effects: a list that is a prefix of another must not equal it.
  std::vector<Effect> shorter(list.begin(), list.end() - 1);
  EXPECT_NE(list, shorter);
}

// Builds the expected list by converting chosen colours by hand, then compares whole effects. That
// catches a colour left unconverted as well as any other field that in_mode changed by mistake.
TEST(EffectRecords, InModeConvertsExactlyTheListedColours) {
  const auto cmyk = [](Color c) { return c.in_mode(ColorMode::Cmyk); };
  // What each kind of all_kinds() must become in CMYK.
  std::vector<Effect> want = all_kinds();
  // Entries 0 and 1 are both built from shadow(), so a fresh shadow().color is the colour they
  // hold before conversion.
  want[0].get<EffectKind::DropShadow>()->color = cmyk(shadow().color);
  want[1].get<EffectKind::InnerShadow>()->color = cmyk(shadow().color);
  {
    // Glow is the payload at both index 2 and index 3. std::get by type needs a type that occurs
    // once in the variant, so the index has to choose.
    Glow& outer = std::get<2>(want[2].variant());
    Gradient& g = std::get<Gradient>(outer.paint.variant());
    for (auto& stop : g.stops) stop.second = cmyk(stop.second);
    Glow& inner = std::get<3>(want[3].variant());
    // The inner glow is painted with a plain colour, unlike the outer one with its gradient, so
    // the two entries cover both paints that hold colours.
    inner.paint = cmyk(*inner.paint.color());
  }
  // [4] is a stroke painted with a pattern: unchanged.
  want[5].get<EffectKind::ColorOverlay>()->color = cmyk(want[5].get<EffectKind::ColorOverlay>()->color);
  for (auto& stop : want[6].get<EffectKind::GradientOverlay>()->gradient.stops)
    stop.second = cmyk(stop.second);
  // [7] is a pattern overlay: unchanged.
  want[8].get<EffectKind::Satin>()->color = cmyk(want[8].get<EffectKind::Satin>()->color);
  // The bevel has two colours of its own, and both must be converted.
  Bevel* b = want[9].get<EffectKind::BevelEmboss>();
  b->highlight_color = cmyk(b->highlight_color);
  b->shadow_color = cmyk(b->shadow_color);

  const std::vector<Effect> source = all_kinds();
  for (std::size_t i = 0; i < source.size(); ++i) {
    const Effect got = in_mode(source[i], ColorMode::Cmyk);
    EXPECT_EQ(got, want[i]) << got.debug_string();
  }

  // The converted colours really are CMYK, and positions and opacity stops stay as they were.
  const Effect glow_cmyk = in_mode(source[2], ColorMode::Cmyk);
  // g refers into glow_cmyk, which is a named variable so that the gradient outlives this
  // statement.
  const Gradient& g = *glow_cmyk.get<EffectKind::OuterGlow>()->paint.gradient();
  EXPECT_EQ(g.stops[1].second.mode, ColorMode::Cmyk);
  EXPECT_EQ(g.stops[1].first, 1.0f);
  EXPECT_EQ(g.opacity_stops, two_stops().opacity_stops);
  EXPECT_EQ(in_mode(source[9], ColorMode::Cmyk).get<EffectKind::BevelEmboss>()->texture, bevel().texture);

  // Colours already in the target mode come back as they are.
  for (const Effect& fx : source) EXPECT_EQ(in_mode(fx, ColorMode::Rgb), fx) << fx.debug_string();
}

TEST(EffectRecords, KindsLabelsAndSwitches) {
  const std::vector<Effect> list = all_kinds();
  const char* labels[] = {"Drop Shadow", "Inner Shadow",  "Outer Glow",       "Inner Glow",
                          "Stroke",      "Color Overlay", "Gradient Overlay", "Pattern Overlay",
                          "Satin",       "Bevel & Emboss"};
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Ties list position to the numeric value of the kind, so index 0 must be the first
    // enumerator. The labels array relies on the same order.
    EXPECT_EQ(static_cast<std::size_t>(list[i].kind()), i);
    EXPECT_EQ(label(list[i].kind()), labels[i]);
  }

  Effect fx = list[0];
  fx.common()->enabled = false;
  EXPECT_FALSE(fx.enabled());

  // The bevel switches with its own flag; its two blending blocks do not switch it.
  Effect bevel_fx = list[9];
  // A bevel has no single common block, so callers must handle a null result here, while the drop
  // shadow above returns a block that can be written through.
  EXPECT_EQ(bevel_fx.common(), nullptr);
  bevel_fx.get<EffectKind::BevelEmboss>()->highlight.enabled = false;
  bevel_fx.get<EffectKind::BevelEmboss>()->shadow.enabled = false;
  EXPECT_TRUE(bevel_fx.enabled());
  bevel_fx.get<EffectKind::BevelEmboss>()->enabled = false;
  EXPECT_FALSE(bevel_fx.enabled());
  // The inner shadow uses the same Shadow record, but get goes by kind, so asking a drop shadow
  // for it yields null.
  EXPECT_EQ(list[0].get<EffectKind::InnerShadow>(), nullptr);
}

// Pins the text format: whole floats keep a decimal (1.0), strings are quoted, and a quote inside
// a name is escaped, so C"1 is printed with a backslash before the quote.
TEST(EffectRecords, DebugTextNamesTheVariantAndEveryField) {
  EXPECT_EQ(FxCommon{}.debug_string(), "FxCommon { enabled: true, blend: Normal, opacity: 1.0 }");
  EXPECT_EQ(Contour().debug_string(), "Linear");
  EXPECT_EQ(Contour(CustomContour{"C\"1", {{0, 0.5f}}, {true}}).debug_string(),
            R"(Custom { name: "C\"1", points: [CurvePoint { input: 0.0, output: 0.5 }], corners: [true] })");
  EXPECT_EQ(FxPaint(PatternPaint{"P", "id", 2}).debug_string(),
            R"(Pattern { name: "P", id: "id", scale: 2.0 })");
  EXPECT_EQ(GlobalLight{}.debug_string(), "GlobalLight { angle: 120.0, altitude: 30.0 }");

  const std::vector<Effect> list = all_kinds();
  // This kind prints its fields directly after its name, whereas a shadow or bevel prints the kind
  // with its record in parentheses, as in DropShadow(Shadow { ... }).
  EXPECT_EQ(list[7].debug_string(),
            "PatternOverlay { common: FxCommon { enabled: true, blend: Multiply, opacity: 0.75 }, name: "
            "\"Bubbles\", "
            "id: \"pat-7\", scale: 2.0, angle: 30.0, link: false, phase: (1.0, 2.0) }");
  // The colour part comes from Color's own debug_string, so this test does not fix how colours are
  // printed.
  EXPECT_EQ(list[5].debug_string(),
            "ColorOverlay { common: FxCommon { enabled: true, blend: Multiply, opacity: 0.75 }, color: " +
                rgb(0.9f, 0.1f, 0.1f, 0.8f).debug_string() + " }");
  EXPECT_TRUE(list[0].debug_string().starts_with("DropShadow(Shadow { common: FxCommon {"))
      << list[0].debug_string();
  EXPECT_TRUE(
      list[0].debug_string().ends_with("contour: Custom { name: \"Cone\", points: [CurvePoint { input: 0.0, "
                                       "output: 0.0 }, CurvePoint { input: "
                                       "0.5, output: 1.0 }, CurvePoint { input: 1.0, output: 0.25 }], "
                                       "corners: [false, true] }, anti_alias: true, "
                                       "noise: 0.05, knocks_out: true })"))
      << list[0].debug_string();
  EXPECT_TRUE(
      list[9].debug_string().starts_with("BevelEmboss(Bevel { enabled: true, style: PillowEmboss, "
                                         "technique: ChiselSoft, depth: 2.5, up: false,"));
  Bevel bare = bevel();
  bare.contour.reset();
  bare.texture.reset();
  // An empty optional prints as None and a filled one as Some(...), so absent and default
  // sub-effects get different text.
  EXPECT_TRUE(bare.debug_string().ends_with("contour: None, texture: None }"));
  EXPECT_NE(list[9].debug_string().find("contour: Some(BevelContour { contour: Custom { name: \"Cone\""),
            std::string::npos);

  // Every kind's text is distinct (the texts feed fingerprints).
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Starting at i + 1 visits each pair once, 45 pairs for ten effects. Entries 0 and 1 carry
    // identical shadows, so only the kind name keeps their texts apart.
    for (std::size_t j = i + 1; j < list.size(); ++j)
      EXPECT_NE(list[i].debug_string(), list[j].debug_string());
  }
}

}  // namespace
}  // namespace ostrel::doc::effects
