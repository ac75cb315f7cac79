// Style, shape, pattern and tool presets through the session.

#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/fill.hpp"
#include "ostrel/engine/preset_state.hpp"
#include "presets_family.hpp"
#include "preset_test_support.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using test::error_of;
using test::parse;
using test::run;
using test::run_with;
using doc::effects::EffectKind;
using doc::vector::PathOp;

// Runs the preset commands of a Session by id with JSON parameters, then checks the reply, the
// session's preset state or the exact error text. Each test builds its own Session, so it starts
// from the built-in presets; inside a test the order counts, since later steps use names that
// earlier ones created, renamed or deleted. Revision and undo step counts are compared with values
// read beforehand, to show which calls count as a change. open_doc needs at least one layer name
// and makes the first one active, which is the layer that commands given no layer list work on.
doc::LayerId open_doc(Session& s, std::initializer_list<std::string> layers = {"Layer 1"}) {
  s.add_document(test::document_with(layers), std::nullopt);
  const doc::LayerId id = test::id_of(s.active_doc()->document(), *layers.begin());
  s.active_doc()->active = id;
  return id;
}

// ---- Styles ----

TEST(StylePresets, BuiltInStylesListByDisplayNames) {
  Session s;
  const Value list = run(s, "style.presets.list", "{}");
  ASSERT_EQ(list["groups"].size(), 3u);
  // The total comes from the session's own groups rather than the reply, so both the listing and
  // the state behind it are covered.
  std::size_t count = 0;
  for (const auto& g : s.presets().styles) count += g.items.size();
  EXPECT_EQ(count, 21u);
  EXPECT_EQ(list["groups"][0]["presets"][0],
            parse(R"j({"blend":null,"effects":[],"fillOpacity":null,"name":"Default Style (None)"})j"));
  // Effects are listed by display name and in order, unlike the keys such as `dropShadow` that a
  // spec uses.
  EXPECT_EQ(list["groups"][1]["presets"][2]["effects"], parse(R"(["Gradient Overlay","Bevel & Emboss","Stroke"])"));
  // Comparing the dumped text pins the number down as a floating-point 0.0; an integer 0 would
  // print as "0".
  EXPECT_EQ(list["groups"][1]["presets"][6]["fillOpacity"].dump(), "0.0");

  // Calls the spec reader directly, without a session. An entry may leave out its parameters, so
  // `["dropShadow"]` still yields one effect.
  const auto spec = [](std::string_view text) { return cmds::presets_cmds::style_from_spec("x", parse(text), std::nullopt); };
  EXPECT_EQ(spec(R"([["dropShadow"]])").effects.size(), 1u);
  // An unknown kind, a kind that is not a string, an empty entry and a spec that is not a list all
  // give a style without effects instead of an error. `style.presets.new` is stricter and refuses
  // such input.
  for (const char* text : {R"([["glow", {}]])", R"([[1, {}]])", "[[]]", R"("dropShadow")"})
    EXPECT_TRUE(spec(text).effects.empty()) << text;
}

TEST(StylePresets, EditWorksOnTheStyleGroups) {
  Session s;
  const std::uint64_t revision = s.presets().revision;
  EXPECT_EQ(run(s, "style.presets.edit", R"({"action":"rename","preset":"Hollow","name":"Empty"})"),
            parse(R"({"name":"Empty"})"));
  EXPECT_EQ(s.presets().revision, revision + 1);
  // Walks the groups again on every call, so the counts below see the state after the rename.
  const auto names = [&] {
    std::vector<std::string> out;
    for (const auto& g : s.presets().styles)
      for (const auto& p : g.items) out.push_back(p.name);
    return out;
  };
  EXPECT_EQ(std::ranges::count(names(), "Empty"), 1);
  EXPECT_EQ(std::ranges::count(names(), "Hollow"), 0);
  open_doc(s);
  EXPECT_EQ(run(s, "style.presets.apply", R"({"preset":"Empty"})")["style"], "Empty");
  // The rename left nothing under the old name, so this delete is refused. The revision check
  // after it covers the apply as well: neither call moves the count past the one made by the
  // rename.
  EXPECT_EQ(error_of(s.execute("style.presets.edit", parse(R"({"action":"delete","preset":"Hollow"})"))),
            "invalid parameters for `style.presets.edit`: no preset \"Hollow\"");
  EXPECT_EQ(s.presets().revision, revision + 1);
}

TEST(StylePresets, ApplyReplacesOrAddsEffectsInOneStep) {
  Session s;
  const doc::LayerId id = open_doc(s, {"A", "B"});
  // These values are set directly on the layer, before the step count is read, so they play no
  // part in it. Multiply and 0.5 are not defaults, which lets the checks tell a kept value from a
  // replaced one.
  doc::Layer& layer = *test::doc_of(s).layer_mut(id);
  layer.blend = color::blend::BlendMode::Multiply;
  layer.fill_opacity = 0.5f;
  const auto steps = test::steps(s);

  Value r = run(s, "style.presets.apply", R"({"preset":"Hollow"})");
  EXPECT_EQ(r, (Value{{"layers", Value::array({id.value})}, {"style", "Hollow"}}));
  EXPECT_EQ(test::steps(s), steps + 1);
  // Hollow brings its own fill opacity, so 0.5 becomes 0, but it leaves the layer's blend mode at
  // Multiply.
  const doc::Layer* styled = s.active_doc()->document().layer(id);
  ASSERT_EQ(styled->effects.items.size(), 1u);
  EXPECT_EQ(styled->effects.items[0].kind(), EffectKind::Stroke);
  EXPECT_EQ(styled->fill_opacity, 0.0f);
  EXPECT_EQ(styled->blend, color::blend::BlendMode::Multiply);

  // The same layer is named twice. With `add` the stroke from Hollow stays, so a total of three
  // means that this call brought two effects.
  run(s, "style.presets.apply", fmt::format(R"({{"preset":"Drop Shadow","layers":[{0},{0}],"add":true}})", id.value));
  EXPECT_EQ(s.active_doc()->document().layer(id)->effects.items.size(), 3u);
  EXPECT_EQ(s.active_doc()->document().layer(id)->fill_opacity, 0.0f);  // no blend mode: fill opacity stays

  // Without `add` the whole list is replaced, here by an empty one. The fill opacity also goes
  // back to 1 although this preset lists it as null, whereas the added style above left it at 0.
  run(s, "style.presets.apply", R"j({"preset":"Default Style (None)"})j");
  EXPECT_TRUE(s.active_doc()->document().layer(id)->effects.items.empty());
  EXPECT_EQ(s.active_doc()->document().layer(id)->fill_opacity, 1.0f);

  const auto before = test::steps(s);
  struct Case {
    const char* params;
    const char* error;
  };
  // Entries that are not layer ids are passed over, so `["a",3.5]` ends up with no targets, just
  // like an empty list. Style names are matched with their case, which is why "gold" does not find
  // "Gold". Only the start of each message is compared, because the one for a missing layer goes
  // on after the semicolon.
  for (const Case& c : std::vector<Case>{
           {R"({"preset":"Gold","layers":[]})", "invalid parameters for `style.presets.apply`: no target layers"},
           {R"({"preset":"Gold","layers":["a",3.5]})", "invalid parameters for `style.presets.apply`: no target layers"},
           {R"({"preset":"Gold","layers":[999999]})", "no such layer 999999;"},
           {R"({"preset":"gold"})", "invalid parameters for `style.presets.apply`: no style \"gold\" (see style.presets.list)"},
       })
    EXPECT_TRUE(error_of(s.execute("style.presets.apply", parse(c.params))).starts_with(c.error)) << c.params;
  // None of the refused calls may leave an undo step behind.
  EXPECT_EQ(test::steps(s), before);
}

TEST(StylePresets, ApplyingToTheBackgroundMakesItANormalLayer) {
  Session s;
  const doc::LayerId id = open_doc(s);
  // The document has a single layer, so the front one is also the active one. The name and the two
  // locks set here are what make it a background for the command.
  doc::Layer& bottom = test::doc_of(s).layers.front();
  bottom.name = "Background";
  bottom.locks.transparency = bottom.locks.position = true;
  run(s, "style.presets.apply", R"({"preset":"Gold"})");
  // The id still finds the layer after the conversion; only its name and locks have changed.
  const doc::Layer* layer = s.active_doc()->document().layer(id);
  EXPECT_EQ(layer->name, "Layer 0");
  EXPECT_FALSE(layer->locks.transparency || layer->locks.position);
  EXPECT_EQ(layer->effects.items.size(), 3u);
}

TEST(StylePresets, NewStylesTakeTheLayersStyleOrAnExplicitList) {
  Session s;
  open_doc(s);
  // Gives the active layer Gold's three effects, so the count of 3 below can only come from that
  // layer.
  run(s, "style.presets.apply", R"({"preset":"Gold"})");
  EXPECT_EQ(run(s, "style.presets.new", "{}"), parse(R"({"effects":3,"group":"Basics","name":"Style"})"));
  // The default name is taken, so a number is added. An unknown blend mode becomes Normal, and
  // `fillOpacity` is a percentage held to its range: 150 gives 1.0, not 1.5.
  EXPECT_EQ(run(s, "style.presets.new", R"({"blend":"nonsense","fillOpacity":150})")["name"], "Style 2");
  const StylePreset& second = s.presets().styles[0].items.back();
  EXPECT_EQ(second.blend, color::blend::BlendMode::Normal);
  EXPECT_EQ(second.fill_opacity, 1.0f);
  // An empty `effects` list differs from a missing one: it stores no effects instead of copying
  // the layer's three. The numbering also looks across groups, giving "Style 3" even though "Mine"
  // is new.
  EXPECT_EQ(run(s, "style.presets.new", R"({"effects":[],"group":"Mine"})"), parse(R"({"effects":0,"group":"Mine","name":"Style 3"})"));
  // Leaving out both effects and blending is refused even when a list is passed, and one bad entry
  // refuses the whole list.
  for (const auto& [params, error] : std::vector<std::pair<const char*, const char*>>{
           {R"({"includeEffects":false,"includeBlending":false,"effects":[["dropShadow"]]})", "include effects and/or blending options"},
           {R"({"effects":[["dropShadow",{}],"x"]})", "each effect is [kind, params]"},
           {R"({"effects":[["glow"]]})", "unknown effect glow"},
       })
    EXPECT_EQ(error_of(s.execute("style.presets.new", parse(params))),
              std::string("invalid parameters for `style.presets.new`: ") + error);
  // A new session is used because the one above already has an extra group. Appending puts the
  // three built-in groups after the existing three, so index 4 is the second copy, and its taken
  // name gets " 1".
  Session fresh;
  EXPECT_EQ(run(fresh, "style.presets.reset", R"({"append":true})")["groups"], 6);
  EXPECT_EQ(fresh.presets().styles[4].name, "Text Effects 1");
}

// ---- Shapes ----

TEST(ShapePresets, PathLanguage) {
  struct Case {
    const char* text;
    const char* want;  // subpath knot counts and ops, or the error
  };
  // Each subpath is written as its knot count plus `s` for subtract or `c` otherwise. A last point
  // equal to the first is dropped, so "M 0 0 L 100 0 L 0 0 Z" has two knots. `!` marks only the
  // next subpath, and a circle has four knots but leaves no point for a following `L`. Tokens need
  // a space or comma between them, so `L10` is an unknown command. `L` takes several points, so in
  // "L 1 2 3" the 3 starts a second one that lacks its y.
  const std::vector<Case> cases = {
      {"M 0 0 L 100 0 L 100 100", "3c"},
      {"M 0 0 L 100 0 L 0 0 Z", "2c"},
      {"M 0,0 L 10,10 L 0 10", "3c"},
      {"!M 0 0 L 10 0 L 0 10", "3s"},
      {"! O 1 1 1 O 2 2 2", "4s 4c"},
      {"O 50 50 20 ! O 50 50 9", "4c 4s"},
      {"M 0 0 Q 10 10 20 0 C 1 1 2 2 3 3", "3c"},
      {"M 0 0 L10 10", "unknown command `L10`"},
      {"m 0 0", "unknown command `m`"},
      {"M 0 0 5", "unknown command `5`"},
      {"M 0", "unexpected end"},
      {"M 0 x", "expected a number at `x`"},
      {"M 0 nan", "expected a number at `nan`"},
      {"M 0 -inf", "expected a number at `-inf`"},
      {"M 0 1e400", "expected a number at `1e400`"},
      {"M +1 .5 L -2. 1e2", "2c"},
      {"M 0 0 L 1 2 3", "unexpected end"},
      {"L 1 2", "L before M"},
      {"O 1 1 1 L 1 2", "L before M"},
      {"C 1 2 3 4 5 6", "curve before M"},
      {"", "empty path"},
      {"Z", "empty path"},
  };
  for (const Case& c : cases) {
    auto p = cmds::presets_cmds::parse_shape_path(c.text);
    std::string got;
    if (p) {
      for (const auto& sp : p->subpaths) {
        if (!got.empty()) got += ' ';
        got += std::to_string(sp.knots.size()) + (sp.op == PathOp::Subtract ? "s" : "c");
        // Subpaths come out closed whether or not the text ends in `Z`.
        EXPECT_TRUE(sp.closed) << c.text;
      }
    } else {
      // The error goes into the same string as a result would, so one comparison serves both kinds
      // of case.
      got = p.error();
    }
    EXPECT_EQ(got, c.want) << c.text;
  }
}

TEST(ShapePresets, BuiltInShapes) {
  const auto groups = cmds::presets_cmds::builtin_shapes();
  std::size_t count = 0;
  for (const auto& g : groups) count += g.items.size();
  EXPECT_EQ(groups.size(), 5u);
  EXPECT_EQ(count, 34u);
  // Returns a reference into `groups`, which outlives it. A name that is not found throws and so
  // fails the test.
  auto shape = [&](std::string_view name) -> const ShapePreset& {
    for (const auto& g : groups)
      for (const auto& p : g.items)
        if (p.name == name) return p;
    throw std::runtime_error("no shape");
  };
  EXPECT_EQ(shape("Burst").path.subpaths[0].knots.size(), 32u);
  EXPECT_EQ(shape("Sun").path.subpaths.size(), 13u);
  const auto& star = shape("Star").path.subpaths[0].knots;
  EXPECT_EQ(star[0].anchor, (geom::Point{50, 0}));
  // The star fits a box of 0 to 100 with its tip at the top. The next knot is the inner corner at
  // radius 20, 36 degrees round: 50 + 20 sin 36° = 61.7557 and 50 - 20 cos 36° = 33.8197. The
  // narrow tolerance therefore expects coordinates already rounded to three decimals.
  EXPECT_NEAR(star[1].anchor.x, 61.756, 1e-9);
  EXPECT_NEAR(star[1].anchor.y, 33.820, 1e-9);
  const auto& flower = shape("Flower").path.subpaths;
  // The one subtracting subpath has to come last, because it cuts from the subpaths combined
  // before it.
  EXPECT_EQ(std::ranges::count_if(flower, [](const auto& s) { return s.op == PathOp::Subtract; }), 1);
  EXPECT_EQ(flower.back().op, PathOp::Subtract);
}

TEST(ShapePresets, PlaceFitsTheOutlineIntoTheRectangle) {
  Session s;
  s.add_document(doc::Document("Wide", 400, 200, color::ColorMode::Rgb, color::SampleType::U8), std::nullopt);
  Value r = run(s, "shape.presets.place", R"({"preset":"Diamond"})");
  EXPECT_EQ(r["preset"], "Diamond");
  const doc::Layer& layer = s.active_doc()->document().layers.back();
  EXPECT_EQ(layer.name, "Diamond");
  // The bounds are left, top, right and bottom. The default square starts at (400 - 100) / 2 = 150
  // across and (200 - 100) / 2 = 50 down; the diamond, 80 wide, leaves 10 free on each side and so
  // runs from 160 to 240.
  const auto bounds = layer.content.shape()->path.control_bounds();
  ASSERT_TRUE(bounds);
  // The default square (150, 50, 100, 100), the 80 × 100 diamond centred in it.
  EXPECT_NEAR((*bounds)[0], 160, 1e-9);
  EXPECT_NEAR((*bounds)[1], 50, 1e-9);
  EXPECT_NEAR((*bounds)[2], 240, 1e-9);
  EXPECT_NEAR((*bounds)[3], 150, 1e-9);

  // A negative size runs back from the corner, so this rectangle covers 50 to 100 both ways.
  run(s, "shape.presets.place", R"({"preset":"Plus","rect":[100,100,-50,-50],"name":"P"})");
  const auto moved = s.active_doc()->document().layers.back().content.shape()->path.control_bounds();
  EXPECT_NEAR((*moved)[0], 50, 1e-9);
  EXPECT_NEAR((*moved)[3], 100, 1e-9);
  // A side of half a pixel already counts as empty, not only one of zero.
  EXPECT_EQ(error_of(s.execute("shape.presets.place", parse(R"({"preset":"Plus","rect":[0,0,0.5,10]})"))),
            "invalid parameters for `shape.presets.place`: the shape rect is empty");
  EXPECT_EQ(error_of(s.execute("shape.presets.place", parse(R"({"preset":"Blob"})"))),
            "invalid parameters for `shape.presets.place`: no shape \"Blob\" (see shape.presets.list)");
}

TEST(ShapePresets, NewPresetsAndTheSessionsCustomShapes) {
  Session s;
  // "Heart" is built in, so the new shape becomes "Heart 2". Its 200 × 50 outline is scaled by 0.5
  // to 100 × 25, which leaves (100 - 25) / 2 = 37.5 above it.
  EXPECT_EQ(run(s, "shape.presets.new", R"({"name":"Heart","path":"M 0 0 L 200 0 L 200 50"})"),
            parse(R"({"group":"Symbols","name":"Heart 2"})"));
  const auto bounds = s.presets().shapes[0].items.back().path.control_bounds();
  EXPECT_NEAR((*bounds)[1], 37.5, 1e-9);  // fitted into the box, centred
  EXPECT_NEAR((*bounds)[2], 100, 1e-9);
  // No document is open here. "L 1 1" gets the message about the missing document, while a path
  // that starts with `M` gets the parser's own error.
  EXPECT_EQ(error_of(s.execute("shape.presets.new", parse(R"({"path":"L 1 1"})"))),
            "invalid parameters for `shape.presets.new`: no document (pass `path`)");
  EXPECT_EQ(error_of(s.execute("shape.presets.new", parse(R"({"path":"M 0 0 L 1"})"))),
            "invalid parameters for `shape.presets.new`: unexpected end");

  // Shapes kept in the edit state are not part of the preset groups. The listing shows them as a
  // last group, and rename and delete reach them there by name.
  s.edit_state.custom_shapes.push_back(CustomShape{"Mine", *cmds::presets_cmds::parse_shape_path("O 5 5 5")});
  const Value list = run(s, "shape.presets.list", "{}");
  EXPECT_EQ(list["groups"].back(), parse(R"({"name":"Custom Shapes","shapes":[{"name":"Mine","subpaths":1}]})"));
  EXPECT_EQ(run(s, "shape.presets.edit", R"({"action":"rename","preset":"Mine","name":"Ours"})"), parse(R"({"name":"Ours"})"));
  EXPECT_EQ(run(s, "shape.presets.edit", R"({"action":"delete","preset":"Ours"})"), parse(R"({"deleted":1})"));
  EXPECT_TRUE(s.edit_state.custom_shapes.empty());
  // Five built-in groups and five appended copies make ten; index 5 is the first copy.
  Session fresh;
  EXPECT_EQ(run(fresh, "shape.presets.reset", R"({"append":true})")["groups"], 10);
  EXPECT_EQ(fresh.presets().shapes[5].name, "Symbols 1");
}

// ---- Patterns ----

TEST(PatternPresets, GroupsFollowTheLibrary) {
  Session s;
  const Value list = run(s, "pattern.presets.list", "{}");
  ASSERT_EQ(list["groups"].size(), 2u);
  EXPECT_EQ(list["groups"][0]["patterns"].size(), 4u);
  EXPECT_EQ(list["groups"][1]["patterns"][2]["name"], "Paper Noise");
  EXPECT_TRUE(list["current"].is_null());

  open_doc(s);
  const Value made = run(s, "pattern.presets.new", R"({"name":"Mine","group":"Own","rect":[0,0,8,8]})");
  const std::string id = made["pattern"].get<std::string>();
  // Pattern groups hold ids, not names, so renaming a pattern would not touch them.
  EXPECT_EQ(s.presets().pattern_groups.back(), (Group<std::string>{"Own", {id}}));
  // A pattern defined straight into the library lands in "Patterns", which the new preset above
  // left behind before its own group.
  const std::string loose = run(s, "edit.definePattern", R"({"name":"Loose","rect":[0,0,4,4]})")["pattern"].get<std::string>();
  const Value groups = run(s, "pattern.presets.list", "{}")["groups"];
  EXPECT_EQ(groups[2]["name"], "Patterns");
  EXPECT_EQ(groups[2]["patterns"][0]["id"], loose);

  // The pattern is picked by name, but the listing reports the current one by id.
  run(s, "pattern.presets.select", R"({"pattern":"Mine"})");
  EXPECT_EQ(run(s, "pattern.presets.list", "{}")["current"], id);
  // Names ignore case here, so both entries mean the same pattern and it is deleted and counted
  // once. It was also the current pattern, so that goes back to null.
  const Value deleted = run(s, "pattern.presets.edit", R"({"action":"delete","preset":["Mine","mine"]})");
  EXPECT_EQ(deleted, parse(R"({"deleted":1})"));
  EXPECT_TRUE(run(s, "pattern.presets.list", "{}")["current"].is_null());
  // Deleting a group deletes its patterns too: 7 built in + 2 new - 1 - 4 leaves 4 in the library.
  EXPECT_EQ(run(s, "pattern.presets.edit", R"({"action":"deleteGroup","group":"Geometric"})"),
            parse(R"({"deleted":4,"group":"Geometric"})"));
  EXPECT_EQ(s.patterns().size(), 4u);  // three textures and "Loose"
}

TEST(PatternPresets, AFailedDeleteThatDeletedSomethingStillCountsAsAChange) {
  Session s;
  const auto revision = s.presets().revision;
  // Nothing found: nothing deleted, nothing counted.
  EXPECT_EQ(error_of(s.execute("pattern.presets.edit", parse(R"({"action":"delete","preset":["Dots","Nope"]})"))),
            "invalid parameters for `pattern.presets.edit`: no library pattern \"Nope\"");
  EXPECT_EQ(s.patterns().size(), 7u);
  EXPECT_EQ(s.presets().revision, revision);
  // A pattern without an id (as a damaged import could leave one) is found by its name but cannot be
  // deleted by id: "Dots" goes first, then the run stops.
  doc::Pattern broken;
  broken.name = "Broken";
  s.patterns().push_back(std::move(broken));
  // Both names are found this time, so deletion starts. The message names `pattern.delete` because
  // that command does the work for each id. Since "Dots" is already gone when it fails, both
  // revisions must still move.
  EXPECT_EQ(error_of(s.execute("pattern.presets.edit", parse(R"({"action":"delete","preset":["Dots","Broken"]})"))),
            "invalid parameters for `pattern.delete`: no library pattern \"\"");
  EXPECT_FALSE(doc::Pattern::find(s.patterns(), "", "Dots"));
  EXPECT_EQ(s.presets().revision, revision + 1);
  EXPECT_EQ(s.prefs_revision, 1u);
}

TEST(PatternPresets, SelectChangesAnActivePatternFillLayer) {
  Session s;
  open_doc(s);
  // Adds a pattern fill layer on top and leaves it active, which the selections below depend on.
  run(s, "pattern.presets.apply", R"({"pattern":"Dots"})");
  const doc::Layer& fill = s.active_doc()->document().layers.back();
  ASSERT_TRUE(fill.content.fill() && fill.content.fill()->pattern());
  const auto steps = test::steps(s);
  // Selecting alone changes no document, so the reply has no `layer` and no undo step is made.
  EXPECT_FALSE(run(s, "pattern.presets.select", R"({"pattern":"Grid","applyToLayer":false})").contains("layer"));
  EXPECT_EQ(test::steps(s), steps);
  // A value that is not a boolean is refused before anything changes, rather than read as true or
  // false.
  EXPECT_EQ(error_of(s.execute("pattern.presets.select", parse(R"({"pattern":"Grid","applyToLayer":"no"})"))),
            "invalid parameters for `pattern.presets.select`: `applyToLayer` must be a boolean, not \"no\"");
  EXPECT_EQ(test::steps(s), steps);
  // Without the flag the active fill layer is changed as well, in one undo step.
  const Value r = run(s, "pattern.presets.select", R"({"pattern":"Grid"})");
  EXPECT_EQ(r["layer"], fill.id.value);
  EXPECT_EQ(s.active_doc()->document().layers.back().content.fill()->pattern()->name, "Grid");
  EXPECT_EQ(test::steps(s), steps + 1);
}

// ---- Tool presets ----

TEST(ToolPresets, ListNewSelectAndEdit) {
  Session s;
  // The filter accepts a display name or an id, and one made only of spaces filters nothing, so
  // all five presets are returned.
  EXPECT_EQ(run(s, "tool.presets.list", R"({"tool":"Brush Tool"})")["presets"].size(), 2u);
  EXPECT_EQ(run(s, "tool.presets.list", R"({"tool":"clone_stamp"})")["presets"][0]["name"], "Clone Soft 40 px");
  EXPECT_EQ(run(s, "tool.presets.list", R"({"tool":"   "})")["presets"].size(), 5u);
  // The hardness is held as a float; 0.2f widened to a double prints these digits.
  EXPECT_EQ(s.presets().tool_presets[4].options.get()["brush"]["hardness"].dump(), "0.20000000298023224");

  // Without a name the preset takes the tool's, and without options it stores the current
  // settings. A null name counts as missing, so the second one gets a number. Options that are
  // passed in are stored as they are.
  EXPECT_EQ(run(s, "tool.presets.new", R"({"tool":"pencil"})"), parse(R"({"name":"pencil","tool":"pencil"})"));
  EXPECT_TRUE(s.presets().tool_presets.back().options.get().contains("brush"));
  EXPECT_EQ(run(s, "tool.presets.new", R"({"tool":"pencil","name":null})")["name"], "pencil 2");
  run(s, "tool.presets.new", R"({"tool":"crop","options":{"width":4}})");
  EXPECT_EQ(s.presets().tool_presets.back().options.get(), parse(R"({"width":4})"));
  for (const auto& [params, error] : std::vector<std::pair<const char*, const char*>>{
           {R"({"tool":"crop","options":[]})", "`options` must be an object"},
           {R"({"tool":"crop","name":5})", "`name` must be a string"},
           {R"({"name":"x"})", "missing `tool`"},
       })
    EXPECT_EQ(error_of(s.execute("tool.presets.new", parse(params))), std::string("invalid parameters for `tool.presets.new`: ") + error);
  // Names are counted in characters, not bytes, once trimmed.
  std::string longest;
  // This letter takes two bytes in UTF-8, so the name is 510 bytes but 255 characters long. The
  // outer spaces are trimmed before counting; one more letter makes 256 and is refused.
  for (int i = 0; i < 255; ++i) longest += "\u00E9";
  const auto named = [](const std::string& name) {
    Value p = parse(R"({"tool":"crop"})");
    p["name"] = name;
    return p;
  };
  EXPECT_EQ(run_with(s, "tool.presets.new", named("  " + longest + " "))["name"], longest);
  EXPECT_EQ(error_of(s.execute("tool.presets.new", named(longest + "e"))),
            "invalid parameters for `tool.presets.new`: preset names are at most 255 characters");

  // The gradient preset holds neither a colour nor a brush, so selecting it must leave both as
  // they were.
  const auto fg = s.tools.foreground;
  const float size = s.tools.brush.size;
  run(s, "tool.presets.select", R"({"preset":"Radial Gradient"})");
  EXPECT_EQ(s.tools.foreground, fg);
  EXPECT_EQ(s.tools.brush.size, size);
  // A preset's brush goes through the brush command.
  EXPECT_EQ(run(s, "tool.presets.select", R"({"preset":"Hard Round 12 px"})")["tool"], "brush");
  EXPECT_EQ(s.tools.brush.size, 12.0f);
  EXPECT_EQ(error_of(s.execute("tool.presets.edit", parse(R"({"action":"move","preset":"pencil"})"))),
            "invalid parameters for `tool.presets.edit`: tool presets support rename and delete");
  // Tool presets have no groups: a group names none of them.
  EXPECT_EQ(error_of(s.execute("tool.presets.edit", parse(R"({"action":"rename","preset":"pencil","name":"x","group":"G"})"))),
            "invalid parameters for `tool.presets.edit`: no preset \"pencil\"");
  EXPECT_EQ(error_of(s.execute("tool.presets.edit", parse(R"({"action":"rename","preset":"nope","name":"x"})"))),
            "invalid parameters for `tool.presets.edit`: no preset \"nope\"");
  EXPECT_EQ(run(s, "tool.presets.edit", R"({"action":"delete","preset":["Soft Round 100 px","Hard Round 12 px"]})"),
            parse(R"({"deleted":2})"));
  // Four presets were added to the five built in and two were deleted, leaving seven. A reset
  // without `append` replaces them with the five.
  EXPECT_EQ(run(s, "tool.presets.reset", "{}"), parse(R"({"presets":5})"));
}

TEST(ToolPresets, ForegroundColoursAreCheckedAndKeptWithinRange) {
  Session s;
  run(s, "tool.presets.new", R"({"tool":"brush","name":"Red","options":{"foreground":[2,-1,0.5]}})");
  // Out-of-range numbers are clamped when the preset is stored: 2 becomes 1 and -1 becomes 0.
  EXPECT_EQ(s.presets().tool_presets.back().options.get()["foreground"], parse("[1.0,0.0,0.5]"));
  // 1e39 is finite as a double but above the largest float, about 3.4e38, so it is refused and not
  // clamped.
  EXPECT_EQ(error_of(s.execute("tool.presets.new", parse(R"({"tool":"brush","options":{"foreground":[1e39,0,0]}})"))),
            "invalid parameters for `tool.presets.new`: `foreground` values must be finite numbers");
  run(s, "tool.presets.select", R"({"preset":"Red"})");
  EXPECT_EQ(s.tools.foreground, (std::array<float, 4>{1, 0, 0.5f, 1}));
  // A preset from elsewhere (migrated) is kept within range when it is applied.
  s.presets().tool_presets.push_back(
      ToolPreset{"Old", "brush", doc::text_styles::JsonBox(parse(R"({"foreground":[3,0,"x",7]})"))});
  // This preset was put into the list directly, past the checks of `tool.presets.new`. On
  // selection 3 becomes 1, the text becomes 0 and alpha ends up as 1.
  run(s, "tool.presets.select", R"({"preset":"Old"})");
  EXPECT_EQ(s.tools.foreground, (std::array<float, 4>{1, 0, 0, 1}));
  // These values are exact in a float, so they can be compared as JSON without rounding.
  s.tools.foreground = {0.25f, 0.5f, 0.75f, 1};
  EXPECT_EQ(error_of(s.execute("tool.presets.new", parse(R"({"tool":"brush","includeColor":"yes"})"))),
            "invalid parameters for `tool.presets.new`: `includeColor` must be a boolean, not \"yes\"");
  // The colour is left out unless `includeColor` is true, and then only red, green and blue are
  // stored, without alpha.
  run(s, "tool.presets.new", R"({"tool":"brush"})");
  EXPECT_FALSE(s.presets().tool_presets.back().options.get().contains("foreground"));
  run(s, "tool.presets.new", R"({"tool":"brush","includeColor":true})");
  EXPECT_EQ(s.presets().tool_presets.back().options.get()["foreground"], parse("[0.25,0.5,0.75,1.0]"));
}

}  // namespace
}  // namespace ostrel::engine
