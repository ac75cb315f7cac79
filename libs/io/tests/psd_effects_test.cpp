// Layer styles in Photoshop's descriptor form: blend-mode ids, the reader's defaults and list rules,
// the writer's order and its losses, round trips through our own reader, Photoshop's sample files
// and what psd-tools and ag-psd make of the styles and fills we write.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "helpers.hpp"
#include "ostrel/base/testing/peers.hpp"
#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/compose/effects/install.hpp"
#include "ostrel/io/flat.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/io/psd_import.hpp"
#include "ostrel/psd/file.hpp"
#include "psd/blocks.hpp"
#include "psd/content_blocks.hpp"
#include "psd/effects_map.hpp"
#include "psd/fill_blocks.hpp"

namespace ostrel::io::psd_effects_test {
namespace {

namespace desc = psd::descriptor;
namespace fx = doc::effects;
using blocks::make_desc;
using color::Color;
using color::ColorMode;
using color::blend::BlendMode;
using fx::Effect;
using fx::EffectKind;

// Builds an opaque RGB colour unless an alpha is given. The unused fourth slot is 0 so that
// whole-colour comparisons with parsed values hold.
Color rgb(float r, float g, float b, float a = 1) {
  return Color{ColorMode::Rgb, {r, g, b, 0}, a};
}

// Lays out an effects block as the reader expects it: four zero bytes, then the descriptor with
// its own version in front. The version is a parameter so that a test can offer one the reader
// refuses.
psd::Bytes block_of(const desc::Descriptor& d, std::uint32_t version = 16) {
  psd::Bytes out{0, 0, 0, 0};
  desc::VersionedDescriptor vd;
  vd.version = version;
  vd.descriptor = d;
  const psd::Bytes body = vd.to_bytes();
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// An unreadable block and a block without effects both give an empty list here. Tests that have to
// tell them apart call parse_lfx2() themselves.
std::vector<Effect> read(const desc::Descriptor& d) {
  auto parsed = effects_map::parse_lfx2(block_of(d));
  return parsed ? parsed->second : std::vector<Effect>{};
}

std::vector<EffectKind> kinds(const std::vector<Effect>& effects) {
  std::vector<EffectKind> out;
  for (const Effect& e : effects) out.push_back(e.kind());
  return out;
}

// Each call gives a fresh outer descriptor holding just the scale, to which a test adds the
// effects it needs.
desc::Descriptor outer() {
  return make_desc("null").with("Scl ", blocks::unit("#Prc", 100));
}
// Sets nothing but the distance, which then serves as a label: the distances that come out tell
// which shadows were read and in what order.
desc::Value shadow(double distance) {
  return blocks::object(make_desc("DrSh").with("Dstn", blocks::unit("#Pxl", distance)));
}

TEST(PsdBlendIds, BothIdFormsAndTheModesPhotoshopLacks) {
  EXPECT_EQ(effects_map::blend_from_id("Nrml"), BlendMode::Normal);
  EXPECT_EQ(effects_map::blend_from_id("normal"), BlendMode::Normal);
  // Both id forms are matched with their exact case, so neither the short form in capitals nor the
  // long form with a capital is accepted.
  EXPECT_FALSE(effects_map::blend_from_id("NRML"));
  EXPECT_FALSE(effects_map::blend_from_id("Normal"));
  EXPECT_EQ(effects_map::blend_from_id("linearBurn"), BlendMode::LinearBurn);
  EXPECT_EQ(effects_map::blend_from_id("hue"), BlendMode::Hue);
  // Reflect has no counterpart in Photoshop, so it is written as Normal. That loses the mode,
  // which is why the loop below stops short of such modes.
  EXPECT_EQ(effects_map::blend_descriptor_id(BlendMode::Reflect), "Nrml");
  EXPECT_EQ(effects_map::blend_from_layer_key("mul "), BlendMode::Multiply);
  // An unknown layer key reads as Normal, while an unknown descriptor id above gives nothing and
  // leaves the choice of a default to the caller.
  EXPECT_EQ(effects_map::blend_from_layer_key("zzzz"), BlendMode::Normal);
  // Every mode Photoshop knows comes back from each of its ids.
  for (std::size_t i = 0; i < 28; ++i) {
    // The cast relies on the order of the enumeration: its first 28 values must be the modes with
    // Photoshop ids. A mode without an id inserted among them would come back as Normal and fail
    // here.
    const auto m = static_cast<BlendMode>(i);
    EXPECT_EQ(effects_map::blend_from_id(effects_map::blend_descriptor_id(m)), m);
    EXPECT_EQ(effects_map::blend_from_id(effects_map::blend_long_id(m)), m);
    EXPECT_EQ(effects_map::blend_from_layer_key(effects_map::blend_layer_key(m)), m);
  }

  struct Case {
    BlendMode mode;
    float opacity;
    double percent;
    std::string_view id;
  };
  // Opacity is clamped before it becomes a percentage: 1.5 gives 100 and -0.2 gives 0. NaN also
  // gives 100. 0.375 is exact in binary, so its 37.5 can be compared without a tolerance.
  const Case cases[] = {{BlendMode::Normal, 1.5f, 100, "normal"},
                        {BlendMode::Xor, -0.2f, 0, "normal"},
                        {BlendMode::Subtract, NAN, 100, "blendSubtraction"},
                        {BlendMode::Divide, 0.375f, 37.5, "blendDivide"},
                        {BlendMode::Hue, 1, 100, "hue"}};
  for (const Case& c : cases) {
    const desc::Value v = smart_map::blend_options(c.mode, c.opacity);
    const desc::Descriptor& d = v.as<desc::val::Object>()->d;
    EXPECT_EQ(d.class_id, desc::Id::string("blendOptions"));
    ASSERT_EQ(d.items.size(), 2u);
    // The order of the two items is part of what is checked: opacity first, then the mode. Class
    // and mode are compared as string ids, so a four-character code with the same meaning would
    // not pass.
    EXPECT_EQ(d.items[0].value, blocks::unit("#Prc", c.percent));
    const auto* e = d.items[1].value.as<desc::val::Enumerated>();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->value, desc::Id::string(c.id));
  }
}

TEST(PsdEffectsReader, BlocksSwitchesListsAndOrder) {
  // Four bytes are just the block's head with no descriptor after it, so there is nothing to
  // parse. The next line shows that a complete block is refused too when its descriptor version is
  // 15 instead of 16.
  EXPECT_FALSE(effects_map::parse_lfx2(psd::Bytes{0, 0, 0, 0}));
  EXPECT_FALSE(effects_map::parse_lfx2(block_of(outer(), 15)));
  // Data that cannot be read counts as switched on. A layer's effects are turned off only by a
  // switch that can actually be read.
  EXPECT_TRUE(effects_map::effects_enabled(psd::Bytes{1, 2, 3, 4, 5}));
  EXPECT_TRUE(effects_map::parse_lfx2(block_of(outer()))->first);
  // The integer 0 is not a boolean, so it is ignored and the switch keeps its default of on.
  EXPECT_TRUE(effects_map::parse_lfx2(block_of(outer().with("masterFXSwitch", blocks::lng(0))))->first);
  EXPECT_FALSE(
      effects_map::parse_lfx2(block_of(outer().with("masterFXSwitch", blocks::boolean(false))))->first);
  EXPECT_FALSE(
      effects_map::effects_enabled(block_of(outer().with("masterFXSwitch", blocks::boolean(false)))));

  desc::val::List two;
  // The number at the end is not an effect and is passed over without spoiling the two shadows
  // before it.
  two.values = {shadow(1), shadow(2), blocks::lng(3)};
  desc::val::List none;
  struct Case {
    const char* what;
    desc::Descriptor d;
    std::vector<float> distances;
  };
  // The list key decides as soon as it holds a list, wherever it stands among the items. That
  // includes an empty list, which hides the single shadow. A list key of another type is treated
  // as missing, so the single item counts again.
  const Case cases[] = {
      {"the list wins over the single item",
       outer().with("DrSh", shadow(9)).with("dropShadowMulti", two),
       {1, 2}},
      {"a list key holding a number is ignored",
       outer().with("dropShadowMulti", blocks::lng(1)).with("DrSh", shadow(9)),
       {9}},
      {"an empty list means none", outer().with("dropShadowMulti", none).with("DrSh", shadow(9)), {}},
  };
  for (const Case& c : cases) {
    std::vector<float> got;
    // These cases hold nothing but drop shadows, so the result of get() is used without a null
    // check.
    for (const Effect& e : read(c.d)) got.push_back(e.get<EffectKind::DropShadow>()->distance);
    EXPECT_EQ(got, c.distances) << c.what;
  }

  // The keys stand in a different order from the one expected back, "OrGl" appears twice and two
  // items carry switches. The reader returns effects in its own fixed order, takes the first of
  // the duplicates (size 7, not 8), keeps a disabled shadow as disabled, and leaves out the
  // overlay marked as not present.
  const desc::Descriptor mixed =
      outer()
          .with("FrFX", blocks::object(make_desc("FrFX")))
          .with("OrGl", blocks::object(make_desc("OrGl").with("blur", blocks::dbl(7))))
          .with("OrGl", blocks::object(make_desc("OrGl").with("blur", blocks::dbl(8))))
          .with("DrSh", blocks::object(make_desc("DrSh").with("enab", blocks::boolean(false))))
          .with("SoFi", blocks::object(make_desc("SoFi").with("present", blocks::boolean(false))));
  const auto effects = read(mixed);
  EXPECT_EQ(kinds(effects),
            (std::vector<EffectKind>{EffectKind::DropShadow, EffectKind::OuterGlow, EffectKind::Stroke}));
  EXPECT_FALSE(effects[0].enabled());
  EXPECT_EQ(effects[1].get<EffectKind::OuterGlow>()->size, 7);
}

TEST(PsdEffectsReader, DefaultsAndConversions) {
  // The second argument tells an inner shadow from a drop shadow. With no keys to read, what comes
  // back is the reader's full set of defaults; the two kinds are seen to differ in knocks_out,
  // which is true for the drop shadow and false for the inner one.
  const fx::Shadow s = effects_map::parse_shadow({}, false);
  EXPECT_EQ(s.common, (fx::FxCommon{true, BlendMode::Multiply, 0.75f}));
  EXPECT_EQ(s.color, rgb(0, 0, 0));
  EXPECT_EQ(s.angle, 120);
  EXPECT_TRUE(s.use_global_light);
  EXPECT_EQ(s.distance, 5);
  EXPECT_EQ(s.spread, 0);
  EXPECT_EQ(s.size, 5);
  EXPECT_TRUE(s.contour.is_linear());
  EXPECT_FALSE(s.anti_alias);
  EXPECT_TRUE(s.knocks_out);
  EXPECT_FALSE(effects_map::parse_shadow({}, true).knocks_out);

  // Numbers are taken without looking at their unit, so 60 in pixels still means an opacity of
  // 0.6, and a spread of 25 becomes 0.25. "layerConceals" holds an integer instead of a boolean
  // and is ignored, leaving the default of true. The blend mode uses the long id inside the usual
  // enumeration.
  const desc::Descriptor d = make_desc("DrSh")
                                 .with("Ckmt", blocks::unit("#Pxl", 25))
                                 .with("Opct", blocks::unit("#Pxl", 60))
                                 .with("layerConceals", blocks::lng(0))
                                 .with("Md  ", blocks::enumerated("BlnM", "linearDodge"));
  const fx::Shadow read_back = effects_map::parse_shadow(d.items, false);
  EXPECT_EQ(read_back.spread, 0.25f);
  EXPECT_EQ(read_back.common.opacity, 0.6f);
  EXPECT_TRUE(read_back.knocks_out);
  EXPECT_EQ(read_back.common.blend, BlendMode::LinearDodge);

  // A "Grad" of any type makes a gradient glow, with the default ramp when it cannot be read.
  const fx::Glow glow =
      effects_map::parse_glow(make_desc("OrGl")
                                  .with("Grad", blocks::lng(1))
                                  .with("Clr ", blocks::object(blocks::color_to_desc(rgb(1, 0, 0))))
                                  .items,
                              false);
  // The presence of "Grad" settles the kind of paint, so the perfectly readable red "Clr " is not
  // used.
  ASSERT_TRUE(glow.paint.gradient());
  EXPECT_EQ(glow.paint.gradient()->stops,
            (std::vector<std::pair<float, Color>>{{0, rgb(0, 0, 0)}, {1, rgb(1, 1, 1)}}));
  EXPECT_EQ(glow.range, 0.5f);
  EXPECT_EQ(glow.common, (fx::FxCommon{true, BlendMode::Screen, 0.75f}));

  // Contours.
  auto contour_of = [](std::string_view name, std::vector<std::array<double, 2>> points,
                       std::vector<std::optional<bool>> continuity) {
    // Point coordinates run from 0 to 255. The continuity list may be shorter than the point list
    // or hold nullopt; in both cases the point is written without a "Cnty" key.
    desc::val::List crv;
    for (std::size_t i = 0; i < points.size(); ++i) {
      desc::Descriptor p =
          make_desc("CrPt").with("Hrzn", blocks::dbl(points[i][0])).with("Vrtc", blocks::dbl(points[i][1]));
      if (i < continuity.size() && continuity[i])
        p = std::move(p).with("Cnty", blocks::boolean(*continuity[i]));
      crv.values.push_back(blocks::object(std::move(p)));
    }
    const desc::Descriptor holder = make_desc("x").with(
        "TrnS", blocks::object(make_desc("ShpC").with("Nm  ", blocks::text(name)).with("Crv ", crv)));
    return effects_map::contour(holder.items, "TrnS");
  };
  // The same two points give different results depending on the name: "Linear" is recognised as
  // the built-in contour, and "Custom" is kept as a curve of its own.
  EXPECT_TRUE(contour_of("Linear", {{0, 0}, {255, 255}}, {}).is_linear());
  const fx::Contour custom = contour_of("Custom", {{0, 0}, {255, 255}}, {});
  ASSERT_TRUE(custom.custom());
  EXPECT_EQ(custom.custom()->points.size(), 2u);
  // When every point is smooth the corner list is left empty instead of being filled with false,
  // so two equal contours have one representation and compare equal.
  EXPECT_TRUE(
      contour_of("Ring", {{0, 0}, {128, 255}, {255, 0}}, {true, true, true}).custom()->corners.empty());
  // Continuity is the opposite of a corner, and a missing flag means smooth. The first and third
  // points have no flag and the second has false, which gives {false, true, false}.
  EXPECT_EQ(contour_of("Ring", {{0, 0}, {128, 255}, {255, 0}}, {std::nullopt, false}).custom()->corners,
            (std::vector<bool>{false, true, false}));

  // The bevel's sub-effects follow their switches, not the keys that happen to be there.
  const desc::Descriptor bevel =
      make_desc("ebbl")
          .with("useShape", blocks::boolean(false))
          .with("MpgS", blocks::object(make_desc("ShpC")))
          .with("useTexture", blocks::boolean(true))
          .with("bvlS", desc::val::Enumerated{desc::Id::code("BESl"), desc::Id::string("strokeEmboss")});
  // The shape contour is present but switched off, so it is not read. The texture is switched on
  // with no details, so it exists with its defaults, a scale and depth of 1.
  const fx::Bevel b = effects_map::parse_bevel(bevel.items);
  EXPECT_FALSE(b.contour);
  ASSERT_TRUE(b.texture);
  EXPECT_EQ(b.texture->name, "");
  EXPECT_EQ(b.texture->scale, 1);
  EXPECT_EQ(b.texture->depth, 1);
  EXPECT_EQ(b.style, fx::BevelStyle::StrokeEmboss);
  // An unknown style id falls back to the inner bevel and the rest of the effect stays readable.
  EXPECT_EQ(effects_map::parse_bevel(make_desc("ebbl").with("bvlS", blocks::enumerated("BESl", "OtrX")).items)
                .style,
            fx::BevelStyle::InnerBevel);
}

// One effect of every kind with nothing at its default.
std::vector<Effect> every_kind() {
  // Fractions such as 0.25 and 0.125 are exact in binary and survive the scaling to percent and
  // back, so the round-trip test can compare whole effects with ==. Values picked later for these
  // effects need the same property.
  fx::Gradient g;
  g.stops = {{0, rgb(1, 0, 0)}, {1, rgb(0, 0, 1)}};
  g.opacity_stops = {{0, 1}, {1, 0.5f}};
  g.style = doc::GradientStyle::Diamond;
  g.angle = 45;
  g.scale = 1.25f;
  g.reverse = true;
  g.align = false;
  g.offset = {0.5f, -0.25f};
  // Three points with a corner in the middle, so both the points and the per-point flags have to
  // survive. The coordinates scale to 0, 127.5 and 255.
  fx::CustomContour ring{"Ring", {{0, 0}, {0.5f, 1}, {1, 0}}, {false, true, false}};

  // Positional initialisers follow the declared order of the fields, so adding or moving a field
  // in the struct shifts the values after it. The last false turns knocks_out off, against the
  // drop shadow's default.
  fx::Shadow drop{
      {true, BlendMode::Darken, 0.5f}, rgb(0, 1, 0), 30, false, 12, 0.25f, 9, ring, true, 0.125f, false};
  // The inner shadow takes over the drop shadow's knocks_out of false, which is also what the
  // reader gives an inner shadow without the key. Disabling it checks that a switched-off effect
  // is written and read back rather than skipped.
  fx::Shadow inner = drop;
  inner.common.enabled = false;
  fx::Glow outer_glow{{true, BlendMode::Overlay, 0.25f},
                      g,
                      fx::GlowTechnique::Precise,
                      0.5f,
                      3,
                      fx::Contour{},
                      true,
                      0.75f,
                      0.25f,
                      0.5f,
                      fx::GlowSource::Edge};
  // The outer glow is painted with a gradient and this one with a plain colour, so both kinds of
  // glow paint are covered. The source differs from the outer glow's as well.
  fx::Glow inner_glow = outer_glow;
  inner_glow.paint = rgb(1, 1, 0);
  inner_glow.source = fx::GlowSource::Center;
  fx::Bevel bevel;
  bevel.style = fx::BevelStyle::PillowEmboss;
  bevel.technique = fx::BevelTechnique::ChiselSoft;
  bevel.depth = 2.5f;
  bevel.up = false;
  bevel.size = 8;
  bevel.soften = 2;
  bevel.angle = 60;
  bevel.altitude = 45;
  bevel.gloss_contour = ring;
  bevel.highlight = {true, BlendMode::ColorDodge, 0.5f};
  bevel.highlight_color = rgb(1, 1, 0.5f);
  bevel.shadow = {true, BlendMode::ColorBurn, 0.25f};
  bevel.shadow_color = rgb(0, 0, 0.5f);
  // Contour and texture are optional parts whose switches are written from whether they are set.
  // Setting both covers the case that a plain bevel does not reach.
  bevel.contour = fx::BevelContour{ring, 0.75f, true};
  bevel.texture = fx::BevelTexture{"Dots", "id-1", 0.5f, -0.5f, true, false, {3, 4}};
  fx::Satin satin{{true, BlendMode::Multiply, 0.5f}, rgb(0.5f, 0, 0), 19, 11, 14, ring, true, true};
  fx::PatternOverlay pattern{{true, BlendMode::Screen, 0.5f}, "Dots", "id-1", 2, 30, false, {5, 6}};
  // The stroke uses the third kind of paint, a pattern, which strokes can hold in a PSD file
  // although glows cannot.
  fx::StrokeFx stroke{
      {true, BlendMode::Normal, 1}, 4, fx::StrokePosition::Center, fx::PatternPaint{"Dots", "", 0.5f}};
  // The effects are listed in the order in which the reader returns them. The round-trip test
  // compares by index, so a new kind has to go in at its place in that order.
  return {Effect::make<EffectKind::DropShadow>(drop),
          Effect::make<EffectKind::InnerShadow>(inner),
          Effect::make<EffectKind::OuterGlow>(outer_glow),
          Effect::make<EffectKind::InnerGlow>(inner_glow),
          Effect::make<EffectKind::BevelEmboss>(bevel),
          Effect::make<EffectKind::Satin>(satin),
          Effect::make<EffectKind::ColorOverlay>(
              fx::ColorOverlay{{false, BlendMode::Hue, 0.5f}, rgb(0, 0.5f, 1)}),
          Effect::make<EffectKind::GradientOverlay>(
              fx::GradientOverlay{{true, BlendMode::Luminosity, 0.75f}, g, true}),
          Effect::make<EffectKind::PatternOverlay>(pattern),
          Effect::make<EffectKind::Stroke>(stroke)};
}

TEST(PsdEffectsWriter, EveryKindReadsBackTheSame) {
  const std::vector<Effect> effects = every_kind();
  std::vector<std::string> warnings;
  // The master switch is passed as off, the opposite of the reader's default, so a writer that
  // forgot it would be noticed.
  const psd::Bytes block = effects_map::write_lfx2(false, effects, warnings);
  EXPECT_TRUE(warnings.empty());
  const auto back = effects_map::parse_lfx2(block);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->first);
  ASSERT_EQ(back->second.size(), effects.size());
  for (std::size_t i = 0; i < effects.size(); ++i)
    EXPECT_EQ(back->second[i], effects[i]) << back->second[i].debug_string();
}

TEST(PsdEffectsWriter, OrderListsAndLosses) {
  std::vector<std::string> warnings;
  // Writes the effects and reads back the raw descriptor, skipping the four bytes in front of it,
  // because this test looks at keys and not at parsed effects. The shared warnings list keeps
  // growing from call to call until it is cleared.
  auto outer_of = [&](const std::vector<Effect>& effects) {
    const psd::Bytes block = effects_map::write_lfx2(true, effects, warnings);
    psd::Reader r(psd::ByteView(block).subspan(4));
    return desc::VersionedDescriptor::read(r)->descriptor;
  };
  auto keys = [](const desc::Descriptor& d) {
    std::vector<std::string> out;
    for (const auto& it : d.items) out.push_back(it.key.bytes);
    return out;
  };
  const Effect drop = Effect::make<EffectKind::DropShadow>(effects_map::parse_shadow({}, false));
  EXPECT_EQ(keys(outer_of({drop})), (std::vector<std::string>{"Scl ", "masterFXSwitch", "DrSh"}));
  // Two shadows go under the list key alone. The single key is not written beside it, and the
  // reader would prefer the list anyway.
  EXPECT_EQ(keys(outer_of({drop, drop})),
            (std::vector<std::string>{"Scl ", "masterFXSwitch", "dropShadowMulti"}));
  const Effect stroke = Effect::make<EffectKind::Stroke>(fx::StrokeFx{});
  const Effect overlay = Effect::make<EffectKind::ColorOverlay>(fx::ColorOverlay{});
  // Stroke is passed first and comes out last: the writer puts effects into its own order whatever
  // order the layer holds them in.
  EXPECT_EQ(keys(outer_of({stroke, overlay})),
            (std::vector<std::string>{"Scl ", "masterFXSwitch", "SoFi", "FrFX"}));
  EXPECT_TRUE(warnings.empty());

  // What PSD cannot hold is said, not dropped silently.
  fx::Satin first;
  first.size = 1;
  fx::Satin second;
  second.size = 2;
  const desc::Descriptor satins =
      outer_of({Effect::make<EffectKind::Satin>(first), Effect::make<EffectKind::Satin>(second)});
  // Satin has no list form, so one effect is written under the single key and the other is
  // reported. Comparing the whole warnings list also shows that the earlier calls added nothing to
  // it.
  EXPECT_EQ(keys(satins), (std::vector<std::string>{"Scl ", "masterFXSwitch", "ChFX"}));
  EXPECT_EQ(warnings,
            std::vector<std::string>{"PSD holds one Satin effect per layer; 1 of 2 were not written"});
  // Without this the satin message would still be in the list, and the exact comparison after the
  // next write would fail.
  warnings.clear();
  fx::Glow patterned;
  patterned.paint = fx::PatternPaint{"Dots", "x", 1};
  const psd::Bytes glow_block =
      effects_map::write_lfx2(true, std::vector{Effect::make<EffectKind::OuterGlow>(patterned)}, warnings);
  // A glow can hold a colour or a gradient in PSD, so a pattern paint has to be replaced. The
  // block is read back below to check that the white named in the message is what was really
  // written.
  EXPECT_EQ(warnings,
            std::vector<std::string>{"Outer Glow painted with a pattern is written to PSD as a white glow"});
  EXPECT_EQ(*effects_map::parse_lfx2(glow_block)->second[0].get<EffectKind::OuterGlow>()->paint.color(),
            rgb(1, 1, 1));

  // Units and the fields Photoshop always writes.
  fx::Shadow s;
  s.spread = 0.25f;
  s.common.blend = BlendMode::Reflect;
  const auto [key, d] = effects_map::write_one(Effect::make<EffectKind::DropShadow>(s));
  EXPECT_EQ(key, "DrSh");
  // Spread is a fraction in the layer and 25 in the file, under the pixel unit although it is a
  // percentage. Opacity, by contrast, carries the percent unit.
  EXPECT_EQ(*blocks::find(d.items, "Ckmt"), blocks::unit("#Pxl", 25));
  EXPECT_EQ(*blocks::find(d.items, "Opct"), blocks::unit("#Prc", 100));
  // Reflect goes out as Normal. write_one() has no warnings argument, so this replacement is not
  // reported through it.
  EXPECT_EQ(blocks::enum_of(d.items, "Md  "), "Nrml");
  EXPECT_EQ(*blocks::find(d.items, "present"), blocks::boolean(true));
  const desc::Descriptor bevel =
      effects_map::write_one(Effect::make<EffectKind::BevelEmboss>(fx::Bevel{})).second;
  // The switch for the shape contour is written even when it is off, while the keys that describe
  // contour and texture are left out. A reader that went by the presence of keys would see
  // neither.
  EXPECT_EQ(*blocks::find(bevel.items, "useShape"), blocks::boolean(false));
  EXPECT_FALSE(blocks::find(bevel.items, "MpgS"));
  EXPECT_FALSE(blocks::find(bevel.items, "InvT"));
  // A linear contour is not omitted: it is written out under its name with its two end points.
  const desc::Descriptor* linear = blocks::object_of(blocks::find(d.items, "TrnS"));
  EXPECT_EQ(blocks::text_of(blocks::find(linear->items, "Nm  ")), "Linear");
  EXPECT_EQ(blocks::find(linear->items, "Crv ")->as<desc::val::List>()->values.size(), 2u);
}

std::expected<ImportResult, IoError> open_bytes(const std::string& name, const test::Bytes& bytes) {
  return import_with_svg_group_depth_and_interrupt(name, bytes, SVG_GROUP_DEPTH, {});
}

// Finds the first layer with effects in the order of the walk, including layers whose effects are
// switched off. The pointer refers into the document, which must stay alive while it is used.
const doc::Layer* styled(const doc::Document& d) {
  for (const auto& w : d.walk())
    if (!w.layer->effects.items.empty()) return w.layer;
  return nullptr;
}

using test::peer_output;
using test::record_block;

// Photoshop's styled layers open with their effects, save back byte for byte while untouched and
// with the user's change once changed.
TEST(PsdEffectsFiles, SampleStylesOpenAndRoundTrip) {
  struct Case {
    const char* file;
    EffectKind first;
  };
  // The second value is the kind expected at the front of the layer's list, and it is also the
  // effect that gets changed further down.
  const Case cases[] = {{"psd/fx_drop_shadow.psd", EffectKind::DropShadow},
                        {"psd/fx_color_overlay.psd", EffectKind::ColorOverlay},
                        {"psd/fx_gradient_overlay.psd", EffectKind::GradientOverlay},
                        {"psd/fx_outer_glow.psd", EffectKind::OuterGlow},
                        {"psd/fx_bevel_emboss.psd", EffectKind::BevelEmboss},
                        {"psd/fx_stroke.psd", EffectKind::Stroke}};
  for (const Case& c : cases) {
    const test::Bytes original = test::read_bytes(test::testdata(c.file));
    auto r = open_bytes(c.file, original);
    ASSERT_TRUE(r) << c.file;
    for (const auto& w : r->warnings) EXPECT_EQ(w.find("effects"), std::string::npos) << c.file << ": " << w;
    const doc::Layer* layer = styled(r->document);
    ASSERT_TRUE(layer) << c.file;
    EXPECT_EQ(layer->effects.items.front().kind(), c.first) << c.file;
    // The name is how the layer's record is found in both the original file and the saved one, so
    // that the blocks compared belong to the same layer.
    const std::string name(layer->name);

    auto saved = export_with(r->document, "out.psd", {}, {});
    ASSERT_TRUE(saved) << saved.error().message();
    auto source = psd::PsdFile::from_bytes(original);
    auto written = psd::PsdFile::from_bytes(saved->bytes);
    ASSERT_TRUE(source && written);
    ASSERT_TRUE(record_block(*written, name, "lfx2")) << c.file;
    // Comparing the bytes shows that the untouched block was passed through. A block written anew
    // might read the same and still differ here.
    EXPECT_EQ(record_block(*written, name, "lfx2")->data, record_block(*source, name, "lfx2")->data)
        << c.file;
    auto again = open_bytes("again.psd", saved->bytes);
    ASSERT_TRUE(again);
    EXPECT_EQ(styled(again->document)->effects, layer->effects) << c.file;

    doc::Document changed = r->document;
    doc::Layer& target = *changed.layer_mut(layer->id);
    // Most effects have common settings, so their opacity is changed. A bevel has none, since its
    // highlight and shadow each blend on their own, and its size is changed instead. The casts to
    // void give both branches of the conditional the same type.
    target.effects.items.front().common()
        ? (void)(target.effects.items.front().common()->opacity = 0.5f)
        : (void)(target.effects.items.front().get<EffectKind::BevelEmboss>()->size = 21);
    auto resaved = export_with(changed, "out.psd", {}, {});
    ASSERT_TRUE(resaved);
    auto third = open_bytes("third.psd", resaved->bytes);
    ASSERT_TRUE(third);
    const doc::Layer* now = styled(third->document);
    ASSERT_TRUE(now);
    // target still refers to the changed document, so from here on it serves as the expected
    // value.
    EXPECT_EQ(now->effects.items.size(), target.effects.items.size()) << c.file;
    // Compared by what was changed: baked gradient stops move to the nearest 1/4096 when written.
    const Effect& got = now->effects.items.front();
    const Effect& want = target.effects.items.front();
    ASSERT_EQ(got.kind(), want.kind()) << c.file;
    if (want.common())
      EXPECT_EQ(*got.common(), *want.common()) << c.file;
    else
      EXPECT_EQ(got.get<EffectKind::BevelEmboss>()->size, 21) << c.file;
    // Gradient overlays are left out of the full comparison because baked stops seldom fall on
    // whole units: the second of 97 stops lies at 4096 / 96 = 42.67 and is stored as 43.
    if (want.kind() != EffectKind::GradientOverlay) { EXPECT_EQ(got, want) << c.file; }
  }
}

// folder has to be declared before dir, because members are initialised in that order and dir is
// taken from it. The destructor's body runs before the members are destroyed, so the directory is
// removed while folder still exists.
struct Scratch {
  ostrel::test_support::TempFolder folder{"ostrel-psd-styles"};
  std::filesystem::path dir = folder.path();
  ~Scratch() { std::filesystem::remove_all(dir); }
};

// Fill layers and layer styles we write from scratch, as two other readers see them.
TEST(PsdEffectsPeers, PsdToolsAndAgPsdReadOurFillsAndEffectSwitches) {
  doc::Document d("styles", 16, 12, ColorMode::Rgb, color::SampleType::U8);
  doc::GradientFill g;
  g.stops = {{0, rgb(1, 0, 0)}, {1, rgb(0, 0, 1)}};
  doc::PatternFill p;
  p.name = "Dots";
  p.id = "dots-1";
  // The order in which the layers are added is the order of the entries j[0] to j[4] that both
  // peers report, so a new layer changes the indices below.
  d.layers.emplace_back("Solid", doc::LayerContent(doc::Fill(rgb(0.2f, 0.4f, 0.6f))));
  d.layers.emplace_back("Ramp", doc::LayerContent(doc::Fill(g)));
  d.layers.emplace_back("Dots", doc::LayerContent(doc::Fill(p)));
  doc::Layer styled_layer =
      doc::Layer::raster("Styled", color::PixelFormat{ColorMode::Rgb, color::SampleType::U8, true});
  styled_layer.content.raster()->fill_rect(geom::Rect{4, 4, 12, 8}, std::vector<float>{1, 1, 1, 1});
  // The shadow is on and the stroke is off, while the style as a whole is on. The two peers report
  // a switched-off effect differently, and this layer shows it.
  styled_layer.effects.items = {
      Effect::make<EffectKind::DropShadow>(effects_map::parse_shadow({}, false)),
      Effect::make<EffectKind::Stroke>(fx::StrokeFx{{false, BlendMode::Normal, 1}, 2, {}, rgb(1, 0, 0)})};
  d.layers.push_back(std::move(styled_layer));
  doc::Layer off = doc::Layer::raster("Off", color::PixelFormat{ColorMode::Rgb, color::SampleType::U8, true});
  // The opposite case from the layer before: the whole style is off while the single effect in it
  // stays on. The two switches have to reach the file separately.
  off.effects.enabled = false;
  off.effects.items = {
      Effect::make<EffectKind::ColorOverlay>(fx::ColorOverlay{{true, BlendMode::Normal, 1}, rgb(0, 1, 0)})};
  d.layers.push_back(std::move(off));
  auto saved = export_with(d, "styles.psd", {}, {});
  ASSERT_TRUE(saved) << saved.error().message();
  for (const auto& w : saved->warnings) EXPECT_EQ(w.find("not yet written"), std::string::npos) << w;
  // Has to stay in scope until both peers have run, as they open the file by its path.
  Scratch scratch;
  const auto path = scratch.dir / "styles.psd";
  // The stream is a temporary that is closed at the end of this statement. The file is therefore
  // complete on disk before another process reads it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(saved->bytes.data()),
             static_cast<std::streamsize>(saved->bytes.size()));

  // Each peer's checks run only when need_peer() says so, and the two do not depend on each other.
  if (base::testing::need_peer("psd-tools")) {
    const auto out = peer_output("/usr/bin/python3 " +
                                 (std::filesystem::path(OSTREL_PSD_PEERS) / "psd_tools_styles.py").string() +
                                 " " + path.string());
    ASSERT_TRUE(out);
    const auto j = nlohmann::json::parse(*out);
    ASSERT_EQ(j.size(), 5u);
    EXPECT_EQ(j[0]["kind"], "solidcolorfill");
    EXPECT_EQ(j[1]["kind"], "gradientfill");
    EXPECT_EQ(j[2]["kind"], "patternfill");
    EXPECT_EQ(j[3]["style_on"], true);
    // psd-tools lists the switched-on effects only.
    EXPECT_EQ(j[3]["effects"], nlohmann::json::parse(R"([["DropShadow", true]])"));
    // The overlay is still listed as on although the layer's style is off, so the master switch
    // did not leak into the effect's own switch.
    EXPECT_EQ(j[4]["style_on"], false);
    EXPECT_EQ(j[4]["effects"], nlohmann::json::parse(R"([["ColorOverlay", true]])"));
  }
  const std::filesystem::path modules = OSTREL_NPM_MODULES;
  if (base::testing::need_peer("ag-psd")) {
    const auto out = peer_output("NODE_PATH=" + modules.string() + " node " +
                                 (std::filesystem::path(OSTREL_PSD_PEERS) / "ag_psd_styles.cjs").string() +
                                 " " + path.string());
    ASSERT_TRUE(out);
    const auto j = nlohmann::json::parse(*out);
    ASSERT_EQ(j.size(), 5u);
    EXPECT_EQ(j[0]["fill"], "color");
    EXPECT_EQ(j[1]["fill"], "solid:linear");
    EXPECT_EQ(j[2]["fill"], "pattern");
    EXPECT_EQ(j[3]["style_on"], true);
    // Each effect appears as a list of its on and off states. Unlike the other peer, this one also
    // lists the stroke that is switched off.
    EXPECT_EQ(j[3]["effects"]["dropShadow"], nlohmann::json::parse("[true]"));
    EXPECT_EQ(j[3]["effects"]["stroke"], nlohmann::json::parse("[false]"));
    EXPECT_EQ(j[4]["style_on"], false);
    EXPECT_EQ(j[4]["effects"]["solidFill"], nlohmann::json::parse("[true]"));
  }
}

}  // namespace
}  // namespace ostrel::io::psd_effects_test

namespace ostrel::io::psd_effects_test {
namespace {

// One legacy record: "8BIM", the signature, the size, then the data bytes.
void record(psd::Bytes& out, std::string_view sig, const psd::Bytes& data) {
  // The size counts the data bytes alone, without the 12 bytes of head before them, and no padding
  // follows an odd size.
  out.insert(out.end(), {'8', 'B', 'I', 'M'});
  out.insert(out.end(), sig.begin(), sig.end());
  psd::put_u32(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

// The data of one legacy shadow, 42 bytes long. Measures are 16.16 fixed point: 0x00058000 / 65536
// = 5.5, and 0xFFFF0000 read as signed is -65536 / 65536 = -1. The parameters let a test put in an
// unknown blend key or another opacity.
psd::Bytes shadow_data(std::string_view blend_key = "mul ", std::uint8_t opacity = 191) {
  psd::Bytes d;
  psd::put_u32(d, 2);                                                // version
  psd::put_u32(d, 0x00058000);                                       // blur 5.5
  psd::put_u32(d, 0);                                                // intensity
  psd::put_u32(d, 0xFFFF0000);                                       // angle -1
  psd::put_u32(d, 0x00030000);                                       // distance 3
  // Colour channels are 16 bits wide and only the high byte counts. The 0xFF and 0x12 in the low
  // bytes are there to show it: red 0x80FF reads as 128 / 255, and blue 0xFF12 as exactly 1.
  d.insert(d.end(), {0, 0, 0x80, 0xFF, 0x40, 0, 0xFF, 0x12, 0, 0});  // space, r g b x
  d.insert(d.end(), {'8', 'B', 'I', 'M'});
  d.insert(d.end(), blend_key.begin(), blend_key.end());
  d.insert(d.end(), {1, 1, opacity, 0});
  return d;
}

// The count is written as given, high byte first, and is not checked against what the callback
// appends. Tests use that to announce fewer records than really follow.
psd::Bytes legacy(std::uint16_t count, const std::function<void(psd::Bytes&)>& records) {
  psd::Bytes out{0, 0, static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
  records(out);
  return out;
}

TEST(PsdLegacyEffects, RecordsFieldsAndTruncation) {
  // A head that announces no records is a valid block with the effects switched on. Three bytes
  // are too few for the head itself and give nothing.
  const auto empty = effects_map::parse_lrfx(psd::Bytes{0, 0, 0, 0});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->first);
  EXPECT_TRUE(empty->second.empty());
  EXPECT_FALSE(effects_map::parse_lrfx(psd::Bytes{0, 0, 0}));

  // The bevel record yields no effect but is stepped over by its size, so the shadow after it is
  // still found.
  const auto one = effects_map::parse_lrfx(legacy(2, [](psd::Bytes& b) {
    record(b, "bevl", psd::Bytes(20, 0));
    record(b, "dsdw", shadow_data());
  }));
  ASSERT_TRUE(one);
  ASSERT_EQ(one->second.size(), 1u);
  const fx::Shadow& s = *one->second[0].get<EffectKind::DropShadow>();
  EXPECT_EQ(s.size, 5.5f);
  EXPECT_EQ(s.angle, -1.0f);
  EXPECT_EQ(s.distance, 3.0f);
  EXPECT_EQ(s.color, rgb(128 / 255.0f, 64 / 255.0f, 1));
  EXPECT_EQ(s.common, (fx::FxCommon{true, BlendMode::Multiply, 191 / 255.0f}));
  EXPECT_TRUE(s.use_global_light);
  EXPECT_TRUE(s.knocks_out);

  // The count decides, not what follows; a record passed over between two does not stop reading.
  EXPECT_TRUE(effects_map::parse_lrfx(legacy(1, [](psd::Bytes& b) {
                // The one announced record is the bevel, which yields nothing, so reading ends
                // before the shadow. A record that is passed over still uses up the count.
                record(b, "bevl", psd::Bytes(20, 0));
                record(b, "dsdw", shadow_data());
              }))->second.empty());
  // The middle record has an odd size of 7 and the next one starts right behind it. The effects
  // stay in the order of the records, inner shadow first, where the descriptor reader would sort
  // them into its own order.
  const auto both = effects_map::parse_lrfx(legacy(3, [](psd::Bytes& b) {
    record(b, "isdw", shadow_data("zzzz"));
    record(b, "cmnS", psd::Bytes(7, 0));
    record(b, "dsdw", shadow_data());
  }));
  ASSERT_TRUE(both);
  EXPECT_EQ(kinds(both->second), (std::vector<EffectKind>{EffectKind::InnerShadow, EffectKind::DropShadow}));
  EXPECT_FALSE(both->second[0].get<EffectKind::InnerShadow>()->knocks_out);
  // The made-up key "zzzz" reads as Normal, so an unknown blend mode does not cost the user the
  // effect.
  EXPECT_EQ(both->second[0].common()->blend, BlendMode::Normal);

  // Cut inside the blend key: the bytes after it are missing, so the block gives nothing.
  psd::Bytes cut = legacy(1, [](psd::Bytes& b) { record(b, "dsdw", shadow_data()); });
  // After the 4-byte head the record needs 12 + 42 = 54 bytes and 46 are left, so the blend key,
  // the switches and the opacity cannot be read.
  cut.resize(4 + 46);
  EXPECT_FALSE(effects_map::parse_lrfx(cut));
  // The count announces a record, and the 12 bytes that follow are enough for its head but do not
  // start with "8BIM". That makes the whole block unreadable, not just the record.
  EXPECT_FALSE(effects_map::parse_lrfx(legacy(1, [](psd::Bytes& b) { b.insert(b.end(), 12, 'x'); })));

  psd::Bytes glow;
  psd::put_u32(glow, 2);
  psd::put_u32(glow, 0x000A0000);
  psd::put_u32(glow, 0);
  // After the version, a size of 10 and the intensity come the colour, the blend key, the switch
  // and the opacity. Red and green are full, which makes yellow, and 255 is an opacity of 1.
  glow.insert(glow.end(),
              {0, 0, 0xFF, 0, 0xFF, 0, 0, 0, 0, 0, '8', 'B', 'I', 'M', 's', 'c', 'r', 'n', 1, 255});
  psd::Bytes fill;
  psd::put_u32(fill, 2);
  // This record is laid out differently from the glow: the blend key comes before the colour, and
  // the opacity (128) comes before the switch (0). Reading the last two bytes the other way round
  // would give an enabled overlay with no opacity.
  fill.insert(fill.end(), {'8', 'B', 'I', 'M', 'o', 'v', 'e', 'r', 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0, 128, 0});
  const auto glows = effects_map::parse_lrfx(legacy(2, [&](psd::Bytes& b) {
    record(b, "oglw", glow);
    record(b, "sofi", fill);
  }));
  ASSERT_TRUE(glows);
  ASSERT_EQ(kinds(glows->second), (std::vector<EffectKind>{EffectKind::OuterGlow, EffectKind::ColorOverlay}));
  const fx::Glow& g = *glows->second[0].get<EffectKind::OuterGlow>();
  EXPECT_EQ(g.size, 10);
  EXPECT_EQ(*g.paint.color(), rgb(1, 1, 0));
  // The value comes from the reader's defaults, the same 0.5 that a glow in descriptor form gets
  // when its range is missing.
  EXPECT_EQ(g.range, 0.5f);
  EXPECT_EQ(g.common, (fx::FxCommon{true, BlendMode::Screen, 1}));
  const fx::ColorOverlay& c = *glows->second[1].get<EffectKind::ColorOverlay>();
  EXPECT_EQ(c.common, (fx::FxCommon{false, BlendMode::Overlay, 128 / 255.0f}));
  EXPECT_EQ(c.color, rgb(0, 0, 1));
}

// A legacy block travels with the layer only while it still reads as the layer's effects:
// Photoshop falls back to it when a record has no style descriptor, so a stale one would bring
// back the effects the user removed.
TEST(PsdLegacyEffects, StaleLegacyBlocksAreNotSavedAgain) {
  const psd::Bytes block = legacy(1, [](psd::Bytes& b) { record(b, "dsdw", shadow_data()); });
  doc::Layer layer =
      doc::Layer::raster("Old", color::PixelFormat{ColorMode::Rgb, color::SampleType::U8, true});
  layer.psd_blocks.push_back(doc::PsdBlock{psd::code("lrFX"), doc::share_bytes(block)});
  // Sets the layer up as an import would leave it: the raw block is kept, and the effects are the
  // ones parsed from it. The two agree, so the block may travel along.
  layer.effects.items = effects_map::parse_lrfx(block)->second;
  auto has_legacy = [](const psd_export::Kept& kept) { return psd_export::has_key(kept, psd::code("lrFX")); };
  EXPECT_TRUE(has_legacy(psd_export::carried_blocks(layer)));
  // The block itself is untouched; what changes is that it no longer describes the layer's
  // effects. That disagreement alone is enough to keep it out of the save.
  layer.effects.items.clear();
  EXPECT_FALSE(has_legacy(psd_export::carried_blocks(layer)));
}

using test::mean_difference;

// The styles read from Photoshop's files, drawn by our own effects renderer from the layers, against
// what Photoshop drew: the mapping has to give the renderer the settings Photoshop used.
TEST(PsdEffectsFiles, StylesRenderAsPhotoshopDrewThem) {
  // Puts the effects renderer in place and has to come before the first picture is drawn. The
  // figures below measure what that renderer makes of the imported settings.
  compose::effects::install();
  struct Case {
    const char* name;
    double tolerance;
  };
  // The tolerance is the largest mean difference from the reference picture that still passes. The
  // bevel is allowed more than the other styles.
  const Case cases[] = {{"fx_drop_shadow", 3},
                        {"fx_color_overlay", 2},
                        {"fx_gradient_overlay", 3},
                        {"fx_outer_glow", 3},
                        {"fx_bevel_emboss", 8}};
  for (const Case& c : cases) {
    const std::string file = std::string("psd/") + c.name + ".psd";
    auto r = open_bytes(file, test::read_bytes(test::testdata(file)));
    ASSERT_TRUE(r) << c.name;
    std::vector<std::string> warnings;
    const auto ours = flat::document_to_image_for(r->document, warnings, false, false);
    ASSERT_TRUE(ours) << c.name;
    const auto ref =
        codecs::decode(test::read_bytes(test::testdata(std::string("psd/ref/") + c.name + ".png")));
    ASSERT_TRUE(ref) << c.name;
    const double diff = mean_difference(*ours, *ref);
    // The limit applies to the mean over the picture, so small differences along edges are
    // accepted while a wrong colour, size or angle raises the figure.
    EXPECT_LT(diff, c.tolerance) << c.name;
    // Without the style the picture is plainly different, so the comparison sees the effects.
    doc::Document bare = r->document;
    // Clears the effects of the top-level layers in the copy, leaving r->document as it was.
    // Everything else stays the same, so the two figures printed below differ by the effects
    // alone.
    for (auto& layer : bare.layers) layer.effects.items.clear();
    const auto plain = flat::document_to_image_for(bare, warnings, false, false);
    ASSERT_TRUE(plain);
    std::printf("%s: %.3f with the style, %.3f without\n", c.name, diff, mean_difference(*plain, *ref));
  }
}

}  // namespace
}  // namespace ostrel::io::psd_effects_test
