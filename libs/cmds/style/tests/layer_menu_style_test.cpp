/*
 * Runs the layer style menu commands by id on a small document with layers A and B, then checks
 * error texts, layer contents, history labels and step counts. Commands given no layer act on B
 * unless a test changes the active layer. The calls within a test build on each other, so their
 * order matters. Where no command in the test sets up a state, the document is copied, changed and
 * put back into the session state directly, which adds no history step.
 */
#include <gtest/gtest.h>

#include "budget_fixture.hpp"
#include "style_test_support.hpp"

namespace ostrel::engine::style_test {
namespace {

using doc::effects::EffectKind;
using test::error_of;

// Numbers out of range are clamped, values of the wrong type or shape are refused, and keys that
// are not given keep what the layer has.
TEST(BlendingOptions, StoresWhatIsGivenAndRefusesBadValues) {
  Styled s;
  // Percentages are limited to 0 to 100 before they are stored as fractions: 250 becomes 1.0 and
  // -3 becomes 0.0.
  ASSERT_EQ(error_of(s.run("layer.layerStyle.blendingOptions", R"({"opacity":250,"fillOpacity":-3})")), "");
  EXPECT_EQ(s.layer("B").opacity, 1.0f);
  EXPECT_EQ(s.layer("B").fill_opacity, 0.0f);
  EXPECT_EQ(s.label(), "Blending Options");
  // A refused call must leave no history step behind, so the count is taken right before it.
  const std::size_t steps = s.steps();
  EXPECT_EQ(error_of(s.run("layer.layerStyle.blendingOptions", R"({"opacity":"50"})")),
            "invalid parameters for `layer.layerStyle.blendingOptions`: `opacity` must be a number, not \"50\"");
  EXPECT_EQ(s.steps(), steps);

  // Two numbers describe unsplit sliders, so each is doubled: 10 gives black {10, 10} and 200
  // gives white {200, 200}. With no channel named, an Rgb document stores this in range 0.
  ASSERT_EQ(error_of(s.run("layer.layerStyle.blendingOptions", R"({"blendIf":{"thisLayer":[10,200]}})")), "");
  ASSERT_EQ(s.layer("B").blend_if.ranges.size(), 1u);
  EXPECT_EQ(s.layer("B").blend_if.ranges[0][0].black, (std::array<std::uint8_t, 2>{10, 10}));
  EXPECT_EQ(s.layer("B").blend_if.ranges[0][0].white, (std::array<std::uint8_t, 2>{200, 200}));
  // The second half of the pair is the underlying side, which was not given and so stays full.
  EXPECT_TRUE(s.layer("B").blend_if.ranges[0][1].is_full());
  // An empty list names no channel and changes nothing, whereas null removes the stored ranges.
  ASSERT_EQ(error_of(s.run("layer.layerStyle.blendingOptions", R"({"blendIf":[]})")), "");
  EXPECT_EQ(s.layer("B").blend_if.ranges.size(), 1u);
  ASSERT_EQ(error_of(s.run("layer.layerStyle.blendingOptions", R"({"blendIf":null})")), "");
  EXPECT_TRUE(s.layer("B").blend_if.ranges.empty());
  // Channel names match in any letter case. A full range of 0, 0, 255, 255 restricts nothing, and
  // the list stays empty instead of being filled up to the red channel.
  ASSERT_EQ(error_of(s.run("layer.layerStyle.blendingOptions",
                           R"({"blendIf":{"channel":"RED","underlying":[0,0,255,255]}})")), "");
  EXPECT_TRUE(s.layer("B").blend_if.ranges.empty());
  ASSERT_EQ(error_of(s.run("layer.layerStyle.blendingOptions",
                           R"({"blendIf":{"channel":"blue","underlying":[5,6,7,8]}})")), "");
  // Blue is at index 3, after range 0, red and green, so the list has to grow to 4 entries. The
  // four numbers given here are the split form, two for black and two for white.
  ASSERT_EQ(s.layer("B").blend_if.ranges.size(), 4u);

  ASSERT_EQ(error_of(s.run("layer.layerStyle.blendingOptions",
                           R"({"channels":[true,false],"knockout":"DEEP","transparencyShapesLayer":false})")), "");
  // Excluded channels form a bit mask: the false at position 1 sets bit 1, which is 2. The third
  // channel was not listed and stays included.
  EXPECT_EQ(s.layer("B").excluded_channels, 2u);
  EXPECT_EQ(s.layer("B").advanced.knockout, doc::Knockout::Deep);
  EXPECT_FALSE(s.layer("B").advanced.transparency_shapes);
  // `blend_clipped` was not among the parameters and must still have its default.
  EXPECT_TRUE(s.layer("B").advanced.blend_clipped);

  struct Case {
    const char* params;
    const char* error;
  };
  // Each text is a distinctive part of the message and is searched for, not compared whole. The
  // inputs sit just past the limits: channel 4 where an Rgb document ends at 3, 256 where a level
  // ends at 255, four channel flags where there are three.
  const Case refused[] = {
      {R"({"blend":"passThrough"})", "Pass Through is for groups"},
      {R"({"blend":"sparkle"})", "unknown blend mode `sparkle`"},
      {R"({"blendIf":{"channel":4}})", "blendIf: unknown channel 4 for a Rgb document"},
      {R"({"blendIf":{"channel":"cyan"}})", "blendIf: unknown channel \"cyan\" for a Rgb document"},
      {R"({"blendIf":3})", "blendIf: expected an object, a list of objects or null"},
      {R"({"blendIf":{"thisLayer":[200,10]}})", "blendIf.thisLayer: expected [black, white]"},
      {R"({"blendIf":{"underlying":[1,2,3]}})", "blendIf.underlying: expected [black, white]"},
      {R"({"blendIf":{"thisLayer":[0,256]}})", "blendIf.thisLayer: expected"},
      {R"({"channels":[true,true,true,true]})", "channels: a Rgb document has 3 colour channel(s), got 4"},
      {R"({"channels":[1]})", "channels[0]: expected true or false (got 1)"},
      {R"({"channels":"rgb"})", "channels: expected a list of true/false per colour channel (got \"rgb\")"},
      {R"({"knockout":3})", "knockout: expected \"none\", \"shallow\" or \"deep\" (got 3)"},
      {R"({"knockout":"full"})", "knockout: expected none, shallow or deep (got `full`)"},
      {R"({"transparencyShapesLayer":"yes"})", "transparencyShapesLayer: expected true or false (got \"yes\")"},
  };
  // A full copy of the layer, not a reference, so that comparing after the loop reveals a refused
  // call that had already written some of its values.
  const auto before = s.layer("B");
  const std::size_t steps2 = s.steps();
  for (const Case& c : refused) {
    const std::string e = error_of(s.run("layer.layerStyle.blendingOptions", c.params));
    EXPECT_NE(e.find(c.error), std::string::npos) << c.params << " gave " << e;
  }
  EXPECT_EQ(s.layer("B"), before);
  EXPECT_EQ(s.steps(), steps2);
}

// The number of ranges and the default channel follow the colour mode.
TEST(BlendingOptions, ChannelsOfOtherModes) {
  Styled gray(color::ColorMode::Grayscale);
  ASSERT_EQ(error_of(gray.run("layer.layerStyle.blendingOptions", R"({"blendIf":{"thisLayer":[10,200]}})")), "");
  // In Grayscale a range without a channel goes to index 1, which takes 2 entries; in Rgb the same
  // call used index 0.
  ASSERT_EQ(gray.layer("B").blend_if.ranges.size(), 2u);
  EXPECT_EQ(gray.layer("B").blend_if.ranges[1][0].black[0], 10);
  Styled cmyk(color::ColorMode::Cmyk);
  ASSERT_EQ(error_of(cmyk.run("layer.layerStyle.blendingOptions", R"({"blendIf":{"channel":4,"thisLayer":[1,2]}})")), "");
  // Channel 4 is refused for Rgb but is the last one in Cmyk, and reaching index 4 takes 5
  // entries.
  EXPECT_EQ(cmyk.layer("B").blend_if.ranges.size(), 5u);
}

// The angle wraps around the circle while the altitude stops at its ends, and a key that is not
// given keeps the document's present value.
TEST(GlobalLight, AngleWrapsAltitudeClamps) {
  Styled s;
  struct Case {
    const char* params;
    float angle, altitude;
  };
  // The cases run in order on one document. Angles end up from -180 up to but not including 180:
  // 180 turns into -180, 725 minus 720 is 5, and -190 plus 360 is 170. The last case gives no
  // angle and so still shows 170 from the one before. Altitude 120 stops at 90 and -4 at 0; the
  // empty first case shows the defaults 120 and 30.
  const Case cases[] = {
      {"{}", 120, 30},  {R"({"angle":180})", -180, 30}, {R"({"angle":-180})", -180, 30},
      {R"({"angle":725})", 5, 30}, {R"({"angle":-190,"altitude":120})", 170, 90}, {R"({"altitude":-4})", 170, 0},
  };
  for (const Case& c : cases) {
    auto r = s.run("layer.layerStyle.globalLight", c.params);
    ASSERT_EQ(error_of(r), "") << c.params;
    EXPECT_EQ((*r)["angle"].get<double>(), c.angle) << c.params;
    EXPECT_EQ(s.document().global_light.altitude, c.altitude) << c.params;
    EXPECT_EQ(s.label(), "Global Light");
  }
  const std::size_t steps = s.steps();
  // 1e300 is finite as a double but far beyond the largest float, about 3.4e38, and is refused
  // instead of being wrapped.
  EXPECT_EQ(error_of(s.run("layer.layerStyle.globalLight", R"({"angle":1e300})")),
            "invalid parameters for `layer.layerStyle.globalLight`: angle must be a finite number");
  EXPECT_EQ(error_of(s.run("layer.layerStyle.globalLight", R"({"altitude":"45"})")),
            "invalid parameters for `layer.layerStyle.globalLight`: `altitude` must be a number, not \"45\"");
  // Still the 0 of the last accepted case, so neither refused call changed the light.
  EXPECT_EQ(s.document().global_light.altitude, 0);
  EXPECT_EQ(s.steps(), steps);
}

// Scaling limits its percentage and discards the raw Photoshop data, which would no longer agree
// with the scaled effects.
TEST(ScaleEffects, ScalesSizesAndDropsThePhotoshopBlock) {
  Styled s;
  ASSERT_EQ(error_of(s.run("layer.layerStyle.dropShadow", R"({"distance":4,"size":6})")), "");
  struct Case {
    const char* params;
    float distance;
  };
  // The second case starts from the result of the first. Scale 0 is raised to 1 percent, so 4
  // becomes 0.04; scale 5000 is lowered to 1000 percent, so 0.04 becomes 0.4.
  const Case cases[] = {{R"({"scale":0})", 0.04f}, {R"({"scale":5000})", 0.4f}};
  for (const Case& c : cases) {
    auto d = std::make_shared<doc::Document>(s.document());
    // A one-byte block is planted anew in each round, because the preceding scale has already
    // removed it.
    d->layer_mut(s.id("B"))->effects.psd_raw = doc::share_bytes({1});
    s.state().doc = d;
    ASSERT_EQ(error_of(s.run("layer.layerStyle.scaleEffects", c.params)), "");
    // Neither 0.04 nor 0.4 is exact in binary, so the comparison allows a few rounding steps.
    EXPECT_FLOAT_EQ(s.layer("B").effects.items[0].get<EffectKind::DropShadow>()->distance, c.distance) << c.params;
    EXPECT_EQ(s.layer("B").effects.psd_raw, nullptr);
    EXPECT_EQ(s.label(), "Scale Effects");
  }
  const std::size_t steps = s.steps();
  EXPECT_EQ(error_of(s.run("layer.layerStyle.scaleEffects", R"({"scale":"x"})")),
            "invalid parameters for `layer.layerStyle.scaleEffects`: `scale` must be a number, not \"x\"");
  EXPECT_EQ(s.steps(), steps);
}

// One effect or a whole style goes from layer to layer. A single effect takes the place of one of
// its kind on the target; a whole style replaces the target's style.
TEST(TransferEffects, MoveOrCopyOneEffectOrTheWholeStyle) {
  Styled s;
  // transferEffects takes numeric ids in `from` and `to`; the name "A" is among the refused values
  // below.
  const auto a = s.id("A").value;
  const auto b = s.id("B").value;
  ASSERT_EQ(error_of(s.run("layer.layerStyle.dropShadow", R"({"layer":"A","distance":3})")), "");
  ASSERT_EQ(error_of(s.run("layer.layerStyle.satin", R"({"layer":"A"})")), "");
  ASSERT_EQ(error_of(s.run("layer.layerStyle.outerGlow", R"({"layer":"B"})")), "");
  ASSERT_EQ(error_of(s.run("layer.layerStyle.dropShadow", R"({"layer":"B","distance":50})")), "");
  // Onto B's drop shadow, in place; A keeps its satin.
  auto r = s.run("layer.layerStyle.transferEffects", Value{{"from", a}, {"to", b}, {"effect", 0}});
  ASSERT_EQ(error_of(r), "");
  EXPECT_EQ(*r, (Value{{"from", a}, {"to", b}}));
  EXPECT_EQ(s.label(), "Move Layer Effects");
  // B held an outer glow and a drop shadow. The moved shadow overwrites the one at index 1, so the
  // count stays 2 and the distance changes from 50 to 3.
  ASSERT_EQ(s.layer("B").effects.items.size(), 2u);
  EXPECT_EQ(s.layer("B").effects.items[1].get<EffectKind::DropShadow>()->distance, 3);
  ASSERT_EQ(s.layer("A").effects.items.size(), 1u);
  EXPECT_EQ(s.layer("A").effects.items[0].kind(), EffectKind::Satin);

  // Copying a switched-off whole style replaces the target's style and its switch.
  auto d = std::make_shared<doc::Document>(s.document());
  // Set after the move above, which left A with its satin alone; that single effect and the switch
  // are what the copy must bring to B.
  d->layer_mut(s.id("A"))->effects.enabled = false;
  s.state().doc = d;
  ASSERT_EQ(error_of(s.run("layer.layerStyle.transferEffects", Value{{"from", a}, {"to", b}, {"copy", true}})), "");
  EXPECT_EQ(s.label(), "Copy Layer Effects");
  EXPECT_EQ(s.layer("B").effects.items, s.layer("A").effects.items);
  EXPECT_FALSE(s.layer("B").effects.enabled);
  // Moving the whole style empties the source and switches it off.
  ASSERT_EQ(error_of(s.run("layer.layerStyle.transferEffects", Value{{"from", b}, {"to", a}})), "");
  EXPECT_TRUE(s.layer("B").effects.items.empty());
  EXPECT_FALSE(s.layer("B").effects.enabled);

  struct Case {
    Value params;
    std::string error;
  };
  // These rely on where the moves above left things: A has one satin at index 0 and B has nothing.
  // Therefore effect 1 of A does not exist, and B as a source has no effects to give.
  const Case refused[] = {
      {Value{{"from", a}, {"to", a}}, "the effects are already on that layer"},
      {Value{{"from", a}, {"to", b}, {"effect", "x"}}, "`effect` must be a number, not \"x\""},
      {Value{{"from", "A"}, {"to", b}}, "`from` must be a layer id"},
      {Value{{"from", a}, {"to", b}, {"effect", -1}}, "`effect` must be an effect index"},
      {Value{{"from", a}, {"to", b}, {"effect", 1}}, "the layer has no effect 1"},
      {Value{{"from", b}, {"to", a}}, "the layer has no layer effects"},
  };
  for (const Case& c : refused) {
    EXPECT_NE(error_of(s.run("layer.layerStyle.transferEffects", c.params)).find(c.error), std::string::npos) << c.params;
  }
}

// Names of the root layers in stored order, bottom first: what was created beneath a layer comes
// before it in the list.
std::vector<std::string> names(const doc::Document& d) {
  std::vector<std::string> out;
  for (const doc::Layer& l : d.layers) out.push_back(l.name.str());
  return out;
}

// Each effect's render and the new layers' tiles are weighed against the memory budget first.
TEST(CreateLayers, LayersPastTheMemoryBudgetAreRefused) {
  Styled s;
  // Gives B one enabled effect, so that the command has a layer to create and memory to ask for.
  ASSERT_EQ(error_of(s.run("layer.layerStyle.dropShadow", R"({"distance":3,"opacity":50})")), "");
  test::expect_refused_by_budget(s.session, "layer.layerStyle.createLayer", Value::object(), "Create Layers");
}

// Effects that lie outside the source become plain layers beneath it and those inside become
// clipped layers above it, each taking over the effect's opacity and blend mode.
TEST(CreateLayers, EachEnabledEffectBecomesALayerAroundTheSource) {
  Styled s;
  ASSERT_EQ(error_of(s.run("layer.layerStyle.dropShadow", R"({"distance":3,"opacity":50})")), "");
  ASSERT_EQ(error_of(s.run("layer.layerStyle.outerGlow", R"({"enabled":false})")), "");
  ASSERT_EQ(error_of(s.run("layer.layerStyle.colorOverlay", R"({"color":"#0000ff","blend":"multiply"})")), "");
  auto r = s.run("layer.layerStyle.createLayer");
  ASSERT_EQ(error_of(r), "");
  // Three effects were added, but the outer glow is switched off and produces no layer.
  EXPECT_EQ((*r)["layers"], 2);
  EXPECT_EQ(s.label(), "Create Layers");
  EXPECT_EQ(names(s.document()), (std::vector<std::string>{"A", "B's Drop Shadow", "B", "B's Color Overlay"}));
  const doc::Layer& shadow = s.document().layers[1];
  const doc::Layer& overlay = s.document().layers[3];
  EXPECT_FALSE(shadow.clipped);
  // The effect's 50 percent becomes the new layer's own opacity.
  EXPECT_EQ(shadow.opacity, 0.5f);
  EXPECT_EQ(shadow.blend, color::blend::BlendMode::Multiply);
  // Clipping ties the overlay to B, which lies directly beneath it.
  EXPECT_TRUE(overlay.clipped);
  EXPECT_EQ(overlay.blend, color::blend::BlendMode::Multiply);
  // The overlay at full strength over B's pixels, nothing beyond them.
  EXPECT_EQ(test::pixel(*overlay.content.raster(), 10, 10), (std::vector<float>{0, 0, 1, 1}));
  // (2, 2) lies outside B's pixels, so the overlay has to be transparent there.
  EXPECT_EQ(test::pixel(*overlay.content.raster(), 2, 2)[3], 0.0f);
  // The shadow lies offset from B, where B's own pixels do not reach.
  EXPECT_GT(test::pixel(*shadow.content.raster(), 21, 21)[3], 0.0f);
  EXPECT_EQ(test::pixel(*shadow.content.raster(), 2, 2)[3], 0.0f);
  // The source loses its effects; kept, they would be drawn a second time on top of the new
  // layers.
  EXPECT_TRUE(s.layer("B").effects.items.empty());
}

// Drop shadow and outer glow go beneath the source and inner shadow and satin above it. A style
// that is switched off is refused and leaves no history step.
TEST(CreateLayers, StackingOrderAndRefusals) {
  Styled s;
  for (const char* kind : {"dropShadow", "outerGlow", "innerShadow", "satin"}) {
    ASSERT_EQ(error_of(s.run(fmt::format("layer.layerStyle.{}", kind).c_str())), "");
  }
  ASSERT_EQ(error_of(s.run("layer.layerStyle.createLayer")), "");
  EXPECT_EQ(names(s.document()), (std::vector<std::string>{"A", "B's Drop Shadow", "B's Outer Glow", "B", "B's Inner Shadow",
                                                           "B's Satin"}));
  ASSERT_EQ(error_of(s.run("layer.layerStyle.satin", R"({"layer":"A"})")), "");
  auto d = std::make_shared<doc::Document>(s.document());
  d->layer_mut(s.id("A"))->effects.enabled = false;
  s.state().doc = d;
  // createLayer is called without a layer here, so A must be made active for its switched-off
  // style to be the one tested.
  s.state().active = s.id("A");
  const std::size_t steps = s.steps();
  // The predicate lets a switched-off style through; the command refuses it.
  EXPECT_EQ(error_of(s.run("layer.layerStyle.createLayer")), "the layer has no layer effects");
  EXPECT_EQ(s.steps(), steps);
}

// With an `index` the command switches one effect, without it the whole style. The two switches
// are independent, and leaving out `visible` flips the present state.
TEST(EffectVisibility, ShowHideOneOrAll) {
  Styled s;
  // Asks for the reason the command is disabled, without running it, while neither layer has an
  // effect.
  EXPECT_EQ(s.session.disabled_reason_with("layer.setEffectsVisible", Value::object()).value_or(""),
            "no layer has effects");
  ASSERT_EQ(error_of(s.run("layer.layerStyle.dropShadow")), "");
  ASSERT_EQ(error_of(s.run("layer.layerStyle.satin")), "");
  const std::size_t steps = s.steps();
  auto r = s.run("layer.setEffectsVisible", R"({"index":0,"visible":true})");
  // The effect is already visible, so the call just echoes its values and adds no step. Doubled
  // braces are how fmt writes a literal brace.
  EXPECT_EQ(*r, Value::parse(fmt::format(R"({{"layer":{},"index":0,"visible":true}})", s.id("B").value)));
  EXPECT_EQ(s.steps(), steps);
  ASSERT_EQ(error_of(s.run("layer.setEffectsVisible", R"({"index":0})")), "");
  EXPECT_EQ(s.label(), "Hide Drop Shadow");
  EXPECT_FALSE(s.layer("B").effects.items[0].enabled());
  ASSERT_EQ(error_of(s.run("layer.setEffectsVisible")), "");
  EXPECT_EQ(s.label(), "Hide Layer Effects");
  ASSERT_EQ(error_of(s.run("layer.setEffectsVisible", R"({"visible":true})")), "");
  EXPECT_EQ(s.label(), "Show Layer Effects");
  // Showing the whole style turns on the style's switch and does not touch the effects, so the
  // drop shadow hidden earlier stays hidden.
  EXPECT_FALSE(s.layer("B").effects.items[0].enabled());
  const std::string b = std::to_string(s.id("B").value);
  // B has two effects, so indices 0 and 1 exist and 2 is the first one past the end.
  EXPECT_NE(error_of(s.run("layer.setEffectsVisible", R"({"index":2})")).find("layer " + b + " has no effect at index 2"),
            std::string::npos);
  EXPECT_NE(error_of(s.run("layer.setEffectsVisible", R"({"index":-1})")).find("`index` must be an effect position"),
            std::string::npos);
  EXPECT_NE(error_of(s.run("layer.setEffectsVisible", R"({"layer":"A"})")).find("`layer` must be a layer id"),
            std::string::npos);
  EXPECT_NE(error_of(s.run("layer.setEffectsVisible", Value{{"layer", s.id("A").value}})).find("has no effects"),
            std::string::npos);
}

// Which effect lists are folded is kept in the session state beside the document, so folding adds
// no history step and the last label stays that of the satin command.
TEST(EffectVisibility, FoldingIsViewStateOutsideTheHistory) {
  Styled s;
  ASSERT_EQ(error_of(s.run("layer.layerStyle.satin", R"({"layer":"A"})")), "");
  ASSERT_EQ(error_of(s.run("layer.layerStyle.satin", R"({"layer":"B"})")), "");
  const std::size_t steps = s.steps();
  // Without `expanded` the command flips the state. Both lists start expanded, so `all` folds both
  // and each id enters the collapsed list.
  auto r = s.run("layer.setEffectsExpanded", R"({"all":true})");
  EXPECT_EQ(*r, Value::parse(R"({"expanded":false,"layers":2})"));
  EXPECT_EQ(s.state().collapsed_effects.size(), 2u);
  // Without `all` just the active layer B is affected: it unfolds while A stays folded, which sets
  // up the mixed state for the next call.
  r = s.run("layer.setEffectsExpanded");
  EXPECT_EQ(*r, Value::parse(R"({"expanded":true,"layers":1})"));
  // One expanded among them: all folds.
  r = s.run("layer.setEffectsExpanded", R"({"all":true})");
  EXPECT_EQ((*r)["expanded"], false);
  // Now both are folded, and from there the same call unfolds them all.
  r = s.run("layer.setEffectsExpanded", R"({"all":true})");
  EXPECT_EQ((*r)["expanded"], true);
  EXPECT_EQ(s.steps(), steps);
  EXPECT_EQ(s.label(), "Layer Style: Satin");
  EXPECT_NE(error_of(s.run("layer.setEffectsExpanded", R"({"expanded":1})")).find("`expanded` must be true or false"),
            std::string::npos);
  // A removed layer's id leaves the list on the next call.
  ASSERT_EQ(error_of(s.run("layer.setEffectsExpanded", R"({"all":true,"expanded":false})")), "");
  auto d = std::make_shared<doc::Document>(s.document());
  // A is removed behind the commands' back, so its id is still in the collapsed list until the
  // next call tidies it.
  d->remove(s.id("A"));
  s.state().doc = d;
  ASSERT_EQ(error_of(s.run("layer.setEffectsExpanded", R"({"expanded":false})")), "");
  // B was already folded and is folded again, yet its id appears once.
  EXPECT_EQ(s.state().collapsed_effects, (std::vector<LayerId>{s.id("B")}));
}

}  // namespace
}  // namespace ostrel::engine::style_test
