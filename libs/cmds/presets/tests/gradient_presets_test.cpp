/*
 * Checks gradients at two levels: the model functions called directly, and the session commands
 * run by name. The model tests turn JSON into a preset and compare what it gives back, or check
 * the stops computed for painting. The command tests each start from their own session and then
 * look at the command's result, the stored presets and the revision counters. Steps within a test
 * often depend on the state left by earlier ones, so they cannot be freely reordered.
 */
#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/fill.hpp"
#include "ostrel/engine/preset_state.hpp"
#include "preset_test_support.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using test::error_of;
using test::parse;
using test::run;
using test::run_with;
namespace gradients = presets::gradients;

// Gives the session one document with an active layer, which the painting and fill layer commands
// in these tests work on.
void open_doc(Session& s) {
  s.add_document(test::document_with({"Layer 1"}), std::nullopt);
  s.active_doc()->active = test::id_of(s.active_doc()->document(), "Layer 1");
}

// Each case goes through from_params and back through to_json, so it pins both how input is read
// and how it is written.
TEST(GradientModel, StopsAreReadSortedAndCheckedAsGiven) {
  constexpr std::string_view ID = "gradient.presets.new";
  struct Case {
    const char* params;
    const char* want;  // the command form, or the error message
  };
  // Bare colours are spread evenly by position, so the middle one of three sits at 0.5 and the
  // last at 1. Locations are clamped before sorting: 1.5 and -2 become 1 and 0, and the two stops
  // swap places. Stops at the same location keep the given order. Hex digits are lowered and extra
  // or missing `#` marks accepted, but the keywords are case-sensitive. A `transparency` of null
  // is an error, unlike leaving it out, and 1e40 fails because it does not fit a float.
  const std::vector<Case> cases = {
      {R"({"stops":["#000000","#ffffff"]})", R"([[0.0,"#000000"],[1.0,"#ffffff"]])"},
      {R"({"stops":["#000000","foreground","#ffffff"]})", R"([[0.0,"#000000"],[0.5,"foreground"],[1.0,"#ffffff"]])"},
      {R"({"stops":[[1.5,"#ff0000"],[-2,"#00ff00"]]})", R"([[0.0,"#00ff00"],[1.0,"#ff0000"]])"},
      {R"({"stops":[[0.5,"#ff0000"],[0.5,"#00ff00"],"#0000ff"]})", R"([[0.5,"#ff0000"],[0.5,"#00ff00"],[1.0,"#0000ff"]])"},
      {R"({"stops":["##FF8000","ff8000"]})", R"([[0.0,"#ff8000"],[1.0,"#ff8000"]])"},
      {R"({"stops":["#ff800g","#000000"]})", "bad stop colour `#ff800g`"},
      {R"({"stops":["#fff","#000000"]})", "bad stop colour `#fff`"},
      {R"({"stops":["Foreground","#000000"]})", "bad stop colour `Foreground`"},
      {R"({"stops":[[0.5],"#000000"]})", R"(stops are [location, "#rrggbb"|"foreground"|"background"])"},
      {R"({"stops":[["#000000",0.5],"#000000"]})", R"(stops are [location, "#rrggbb"|"foreground"|"background"])"},
      {R"({"stops":["#000000"]})", "a gradient needs at least 2 colour stops"},
      {R"({"stops":"#000000"})", "missing `stops`"},
      {R"({"stops":["#000000","#ffffff"],"transparency":null})", "`transparency` is [[location, opacity %], …]"},
      {R"({"stops":["#000000","#ffffff"],"transparency":[[0,50,1]]})", "an opacity stop is [location 0..1, opacity 0..100]"},
      {R"({"stops":["#000000","#ffffff"],"transparency":[[1e40,50]]})", "opacity stops are numbers"},
  };
  for (const Case& c : cases) {
    auto p = gradients::from_params("Custom", parse(c.params), ID);
    // `want` follows the actual outcome, so a case that unexpectedly succeeds compares JSON with
    // error text and fails with both shown.
    const std::string got = p ? gradients::to_json(*p)["stops"].dump() : p.error().message();
    const std::string want = p ? std::string(c.want) : std::string("invalid parameters for `gradient.presets.new`: ") + c.want;
    EXPECT_EQ(got, want) << c.params;
  }
  Value many = parse(R"({"stops":["#000000","#ffffff"],"transparency":[]})");
  // The limit is inclusive: exactly 1024 opacity stops are accepted, and the one pushed after that
  // check is refused.
  for (int i = 0; i < 1024; ++i) many["transparency"].push_back(Value::array({0.5, 50}));
  EXPECT_TRUE(gradients::from_params("", many, ID));
  many["transparency"].push_back(Value::array({0.5, 50}));
  EXPECT_EQ(gradients::from_params("", many, ID).error().message(),
            "invalid parameters for `gradient.presets.new`: too many opacity stops (max 1024)");
}

// Both roundings land on an exact half: 0.5 × 255 = 127.5 becomes 128, written as 80 in hex, and
// 0.125 × 100 = 12.5 becomes 13. The location 0.1 is a float widened to double, which is why it
// prints with its extra digits.
TEST(GradientModel, CommandFormRoundsHalvesAwayFromZero) {
  GradientPreset p{"Grey", {{0.0f, {StopColor::Kind::Rgb, {0.5f, 0.5f, 0.5f}}}, {0.1f, {StopColor::Kind::Background, {}}}},
                   {{0.0f, 0.125f}}};
  EXPECT_EQ(gradients::to_json(p).dump(),
            R"({"name":"Grey","stops":[[0.0,"#808080"],[0.10000000149011612,"background"]],"transparency":[[0.0,13.0]]})");
}

TEST(GradientModel, OpacityIsMergedIntoDenseColourStops) {
  const gradients::RgbaStops stops{{0.0f, {1, 0, 0, 1}}, {1.0f, {1, 0, 0, 1}}};
  const auto out = gradients::apply_opacity(stops, {{0.0f, 1.0f}, {1.0f, 0.0f}});
  // Each interval between keys is cut into four steps, so the single interval from 0 to 1 gives
  // five stops, 0.25 apart. The alpha falls by the same 0.25 per stop while the colour stays red.
  ASSERT_EQ(out.size(), 5u);
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_FLOAT_EQ(out[i].first, 0.25f * static_cast<float>(i));
    EXPECT_FLOAT_EQ(out[i].second[3], 1.0f - 0.25f * static_cast<float>(i));
  }
  // Keys closer than 1e-6 count as one; 2e-6 apart they are two.
  EXPECT_EQ(gradients::apply_opacity({{0.5f, {0, 0, 0, 1}}}, {{0.5000005f, 0.5f}}).size(), 9u);
  // Thirteen stops are three intervals of four steps plus the end: 0 to 0.5, the narrow gap, and
  // on to 1. When the two keys merge, two intervals remain, which gives nine.
  EXPECT_EQ(gradients::apply_opacity({{0.5f, {0, 0, 0, 1}}}, {{0.500002f, 0.5f}}).size(), 13u);
  // Opaque opacity stops leave the stops alone, and no stops resolve to foreground → background.
  EXPECT_EQ(gradients::apply_opacity(stops, {{0.0f, 1.0f}, {1.0f, 1.0f}}), stops);
  const auto resolved = gradients::resolve(GradientPreset{}, {1, 0, 0, 1}, {0, 0, 1, 1});
  EXPECT_EQ(resolved, (gradients::RgbaStops{{0.0f, {1, 0, 0, 1}}, {1.0f, {0, 0, 1, 1}}}));
  // Equal locations make a hard edge: the first at the location, the second just past it.
  const gradients::RgbaStops edge{{0.5f, {1, 0, 0, 1}}, {0.5f, {0, 1, 0, 1}}, {1.0f, {0, 1, 0, 1}}};
  EXPECT_EQ(gradients::sample(edge, 0.5f), (gradients::Rgba{1, 0, 0, 1}));
  EXPECT_EQ(gradients::sample(edge, 0.6f), (gradients::Rgba{0, 1, 0, 1}));
}

// Reads the library through the list command, then paints with a preset by name, so a change to
// the built-in groups or their order shows up here.
TEST(GradientPresets, TheBuiltInLibraryIsFoundByTheGradientTool) {
  Session s;
  const Value list = run(s, "gradient.presets.list", "{}");
  ASSERT_EQ(list["groups"].size(), 10u);
  EXPECT_EQ(list["groups"][0]["presets"][2]["name"], "Black, White");
  EXPECT_EQ(list["groups"][1]["presets"][5]["name"], "Blue 06");
  // Opacity is listed in percent while locations stay within 0..1; this preset fades in over the
  // first eighth and out over the last.
  EXPECT_EQ(list["groups"][9]["presets"][4]["transparency"].dump(), "[[0.0,0.0],[0.125,100.0],[0.875,100.0],[1.0,0.0]]");
  EXPECT_EQ(list["current"]["name"], "Foreground to Background");

  open_doc(s);
  const auto before = test::steps(s);
  // A preset name is enough to paint with; no `stops` are needed, and the paint adds exactly one
  // step.
  run(s, "paint.gradient", R"({"from":[0,0],"to":[63,0],"gradient":"Black, White"})");
  EXPECT_EQ(test::steps(s), before + 1);
  EXPECT_EQ(error_of(s.execute("paint.gradient", parse(R"({"from":[0,0],"to":[63,0],"gradient":"Kiwi"})"))),
            "invalid parameters for `paint.gradient`: no gradient preset \"Kiwi\"");
  // The colour text is shown as given, not as JSON.
  EXPECT_EQ(error_of(s.execute("paint.gradient", parse(R"({"from":[0,0],"to":[63,0],"stops":["#fff","#000000"]})"))),
            "invalid parameters for `paint.gradient`: bad stop colour `#fff`");
}

TEST(GradientPresets, SelectRecoloursAnActiveGradientFillLayer) {
  Session s;
  open_doc(s);
  // The active layer is not a gradient fill, so the selection changes just the current gradient
  // and the result has no `layer` member. Spaces around the name are trimmed, but the next call
  // shows that case must match.
  EXPECT_EQ(run(s, "gradient.presets.select", R"({"preset":" Rainbow "})").dump().find("\"layer\""), std::string::npos);
  EXPECT_EQ(s.presets().gradient.name, "Rainbow");
  EXPECT_EQ(error_of(s.execute("gradient.presets.select", parse(R"({"preset":"rainbow"})"))),
            "invalid parameters for `gradient.presets.select`: no gradient preset \"rainbow\" (see gradient.presets.list)");
  // Giving a group limits the search to it, so a preset that exists elsewhere in the library is
  // not found.
  EXPECT_FALSE(s.execute("gradient.presets.select", parse(R"({"preset":"Rainbow","group":"Basics"})")));

  // Apply creates a new fill layer. The scale of 500 percent is capped at 150 and stored as the
  // factor 1.5, the style name is read without regard to case, and the angle takes its default of
  // 90.
  const Value made = run(s, "gradient.presets.apply", R"({"preset":"Black, White","scale":500,"style":"RADIAL"})");
  EXPECT_EQ(made["preset"], "Black, White");
  const doc::LayerId id{made["layer"].get<std::uint64_t>()};
  const doc::Layer* layer = s.active_doc()->document().layer(id);
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->name, "Gradient Fill 1");
  const doc::GradientFill& g = *layer->content.fill()->gradient();
  EXPECT_EQ(g.scale, 1.5f);
  EXPECT_EQ(g.style, doc::GradientStyle::Radial);
  EXPECT_EQ(g.angle, 90.0f);

  const auto steps = test::steps(s);
  // With `applyToLayer` false, the fill layer made above is left alone even though it is active:
  // no layer is reported and no step added.
  const Value off = run(s, "gradient.presets.select", R"({"preset":"Rainbow","applyToLayer":false})");
  EXPECT_FALSE(off.contains("layer"));
  EXPECT_EQ(test::steps(s), steps);
  // Without that flag the active fill layer is recoloured, as one step.
  const Value on = run(s, "gradient.presets.select", R"({"preset":"Rainbow","transparency":[[0,0]]})");
  EXPECT_EQ(on["layer"], id.value);
  EXPECT_EQ(test::steps(s), steps + 1);
  // The layer is looked up again instead of reusing `g`, which was bound before the edit and may
  // no longer refer to the current fill.
  const doc::GradientFill& recoloured = *s.active_doc()->document().layer(id)->content.fill()->gradient();
  EXPECT_EQ(recoloured.stops.size(), 13u);
  EXPECT_TRUE(recoloured.opacity_stops.empty());  // a library preset ignores "transparency"
  // Recolouring replaces the gradient but keeps the layer's own settings, such as the scale set by
  // apply.
  EXPECT_EQ(recoloured.scale, 1.5f);
}

// Each case edits the default foreground to background gradient in a session of its own.
TEST(GradientPresets, StopEditsChangeOnlyTheCurrentGradient) {
  struct Case {
    const char* params;
    const char* want;  // the current gradient's stops and transparency, or the error
  };
  // A stop added without a colour takes the blend at its location: halfway from black to white is
  // 127.5, written #808080. The first opacity stop added to an opaque gradient also brings in
  // opaque ends at 0 and 1. `kind` defaults to colour, which is why `opacity` is an unknown action
  // without it. An index has to be a whole JSON number from 0, so 1.0 and -1 both count as
  // missing.
  const std::vector<Case> cases = {
      {R"({"action":"add","location":0.5})", R"([[0.0,"foreground"],[0.5,"#808080"],[1.0,"background"]] [])"},
      {R"({"action":"add","kind":"opacity","location":0.5,"opacity":0})",
       R"([[0.0,"foreground"],[1.0,"background"]] [[0.0,100.0],[0.5,0.0],[1.0,100.0]])"},
      {R"({"action":"move","index":0,"location":0.9})", R"([[0.8999999761581421,"foreground"],[1.0,"background"]] [])"},
      {R"({"action":"color","index":1,"color":"#ff0000"})", R"([[0.0,"foreground"],[1.0,"#ff0000"]] [])"},
      {R"({"action":"delete","index":0})", "a gradient keeps at least 2 colour stops"},
      {R"({"action":"delete","index":5})", "no colour stop 5"},
      {R"({"action":"opacity"})", "unknown action `opacity` (add|move|delete|color)"},
      {R"({"action":"color","kind":"opacity"})", "unknown action `color` for opacity stops (add|move|delete|opacity)"},
      {R"({"action":"move","index":1.0,"location":0})", "missing `index` (a stop number from 0)"},
      {R"({"action":"move","index":-1,"location":0})", "missing `index` (a stop number from 0)"},
      {R"({"action":"color","index":0})", "missing `color`"},
      {R"({"action":"midpoint"})", "preset gradients keep midpoints at the centre (edit a Gradient Fill layer to move them)"},
      {R"({"kind":"opacity"})", "missing `action` (add|move|delete|color|opacity)"},
      {R"({"action":"add","kind":"hue","location":0})", "unknown kind `hue` (color|opacity)"},
  };
  for (const Case& c : cases) {
    Session s;
    // Fixed tool colours make the blend of an added stop predictable, since the default gradient
    // takes its ends from them.
    s.tools.foreground = {0, 0, 0, 1};
    s.tools.background = {1, 1, 1, 1};
    const auto revision = s.presets().revision;
    auto r = s.execute("gradient.presets.stop", parse(c.params));
    const Value current = gradients::to_json(s.presets().gradient);
    const std::string got = r ? current["stops"].dump() + " " + current["transparency"].dump() : r.error().message();
    const std::string want = r ? std::string(c.want) : std::string("invalid parameters for `gradient.presets.stop`: ") + c.want;
    EXPECT_EQ(got, want) << c.params;
    // A successful edit raises the revision by exactly one and a rejected one leaves it alone.
    EXPECT_EQ(s.presets().revision, revision + (r ? 1 : 0)) << c.params;
  }
  // An opacity stop set back to 100 % leaves an opaque gradient.
  Session s;
  // This leaves opacity stops at 0, 0.5 and 1, so index 1 in the next call is the transparent one
  // in the middle. Once all three are at 100 the list is stored empty, the form used for an opaque
  // gradient.
  run(s, "gradient.presets.stop", R"({"action":"add","kind":"opacity","location":0.5,"opacity":0})");
  run(s, "gradient.presets.stop", R"({"action":"opacity","kind":"opacity","index":1,"opacity":100})");
  EXPECT_TRUE(s.presets().gradient.opacity.empty());
}

// Covers the defaults for a new preset, then both kinds of reset in a second session whose
// counters start fresh.
TEST(GradientPresets, NewPresetsAndResets) {
  Session s;
  // Without a group or name the preset goes into "Basics" as "Custom"; a repeat gets the next
  // number instead of an error.
  EXPECT_EQ(run(s, "gradient.presets.new", "{}"), parse(R"({"group":"Basics","name":"Custom"})"));
  EXPECT_EQ(run(s, "gradient.presets.new", "{}")["name"], "Custom 2");
  EXPECT_EQ(run(s, "gradient.presets.new", R"({"group":"Mine","name":" Sky ","stops":["#0000ff","#ffffff"]})"),
            parse(R"({"group":"Mine","name":"Sky"})"));
  EXPECT_EQ(s.presets().gradients.back().name, "Mine");
  // "Basics" has three built-in presets, so index 3 is the first one added above.
  EXPECT_EQ(s.presets().gradients[0].items[3].stops,
            s.presets().gradient.stops);  // a copy of the current one

  // The current gradient is a copy, so deleting the preset it came from does not change or clear
  // it.
  run(s, "gradient.presets.select", R"({"preset":"Rainbow"})");
  run(s, "gradient.presets.edit", R"({"action":"delete","preset":"Rainbow"})");
  EXPECT_EQ(run(s, "gradient.presets.list", "{}")["current"]["name"], "Rainbow");

  Session fresh;
  // Appending adds the ten built-in groups after the existing ten. Their names are already taken,
  // so the copies get a number: index 10 is the second "Basics" and 19 the last copy.
  EXPECT_EQ(run(fresh, "gradient.presets.reset", R"({"append":true})")["groups"], 20);
  EXPECT_EQ(fresh.presets().gradients[10].name, "Basics 1");
  EXPECT_EQ(fresh.presets().gradients[19].name, "Rainbows 1");
  EXPECT_EQ(error_of(fresh.execute("gradient.presets.reset", parse(R"({"append":"yes"})"))),
            "invalid parameters for `gradient.presets.reset`: `append` must be a boolean, not \"yes\"");
  // Without appending, the library is replaced, which brings twenty groups back to ten.
  EXPECT_EQ(run(fresh, "gradient.presets.reset", R"({"append":false})")["groups"], 10);
  // Two resets succeeded and one was refused, so both counters stand at 2; the refused call must
  // not count.
  EXPECT_EQ(fresh.presets().revision, 2u);
  EXPECT_EQ(fresh.prefs_revision, 2u);
}

}  // namespace
}  // namespace ostrel::engine
