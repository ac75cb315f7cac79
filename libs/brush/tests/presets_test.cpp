// Brush presets, preset lists, the built-in set and looking presets up by name.

#include <gtest/gtest.h>

#include <map>

#include "ostrel/base/json.hpp"
#include "ostrel/brush/presets.hpp"
#include "ostrel/brush/procedural.hpp"

namespace ostrel::brush {
namespace {

using base::json::parse;
using base::json::Value;

// Checks how brush presets are read from JSON, written back, listed as a built-in set and looked
// up by name. Text first becomes a JSON value through parse, and read then turns that value into a
// BrushPreset or an error. This helper joins the two steps and dereferences the parse result
// unchecked, so its text must be valid JSON; a refusal by the preset reader comes back in the
// Result. The tests share no state. presets::find answers with a pointer into the vector it
// searched, so that vector must stay alive and unresized while the pointer is used.
base::json::Result<BrushPreset> preset_of(const char* text) { return base::json::read<BrushPreset>(*parse(text)); }

TEST(BrushPreset, ReadsWithDefaults) {
  const BrushPreset p = *preset_of(R"({"name": "Soft", "brush": {}})");
  EXPECT_EQ(p.name, "Soft");
  EXPECT_EQ(p.brush, BrushSettings{});
  EXPECT_FALSE(p.builtin);
  EXPECT_TRUE(p.group.empty());
  EXPECT_TRUE(p.folder.empty());
  EXPECT_EQ(p.captures, (PresetCaptures{true, true, false}));
  // The array form fills members by position, and positions left off the end take the same
  // defaults as keys left out of an object.
  EXPECT_EQ(*preset_of(R"(["Soft", {}])"), p);
  // Naming one capture changes that one alone: size turns false while the other two keep their
  // defaults of true and false.
  EXPECT_EQ(preset_of(R"({"name": "Soft", "brush": {}, "captures": {"size": false}})")->captures,
            (PresetCaptures{false, true, false}));
  const BrushPreset full = *preset_of(R"(["Soft", {}, true, "G", ["a", "b"], [false, false, true]])");
  EXPECT_EQ(full.folder, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(full.captures, (PresetCaptures{false, false, true}));
}

TEST(BrushPreset, Refusals) {
  // Absent and null are different: a missing group gets its default, but a null group is refused.
  // When both required fields are absent, the error names `name`, the first one declared.
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"brush": {}})", "missing field `name`"},
      {R"({"name": "Soft"})", "missing field `brush`"},
      {R"({})", "missing field `name`"},
      {R"([])", "invalid length 0, expected struct BrushPreset with 6 elements"},
      {R"(["Soft"])", "invalid length 1, expected struct BrushPreset with 6 elements"},
      {R"(["Soft", {}, false, "", [], {}, 1])", "invalid length 7, expected fewer elements in array"},
      {R"({"name": "Soft", "brush": {}, "group": null})", "invalid type: unit value, expected a string"},
      {R"({"name": 5, "brush": {}})", "invalid type: integer `5`, expected a string"},
      {R"({"name": "Soft", "brush": {}, "builtin": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"name": "Soft", "brush": {}, "folder": "a"})", "invalid type: string \"a\", expected a sequence"},
      {R"({"name": "Soft", "brush": {}, "folder": ["a", 1]})", "invalid type: integer `1`, expected a string"},
      {R"({"name": "Soft", "brush": {}, "captures": null})", "invalid type: unit value, expected struct PresetCaptures"},
      {R"({"name": "Soft", "brush": {}, "captures": [true, true, true, true]})",
       "invalid length 4, expected fewer elements in array"},
      {R"({"name": "Soft", "brush": {}, "captures": {"color": 1}})", "invalid type: integer `1`, expected a boolean"},
      {R"({"name": "Soft", "brush": {"size": "big"}})", "invalid type: string \"big\", expected f32"},
      {R"("Soft")", "invalid type: string \"Soft\", expected struct BrushPreset"},
  };
  for (const auto& c : cases) {
    auto r = preset_of(c.json);
    // Stops the test here if a bad preset was accepted, because the next line asks the Result for
    // an error it would not have.
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().message(), c.error) << c.json;
  }
}

TEST(PresetList, ReadsAllOrNothing) {
  EXPECT_TRUE(read_preset_list(*parse("[]"))->empty());
  EXPECT_EQ(read_preset_list(*parse(R"({"name": "Soft", "brush": {}})")).error().message(),
            "invalid type: map, expected a sequence");
  // The bad entry sits between two good ones, so neither an early stop nor skipping it could pass:
  // the whole list fails with that entry's own error.
  EXPECT_EQ(read_preset_list(*parse(R"([{"name": "A", "brush": {}}, {"name": "B"}, {"name": "C", "brush": {}}])"))
                .error()
                .message(),
            "missing field `brush`");
  const auto list = read_preset_list(*parse(R"([{"name": "A", "brush": {}}, ["B", {"size": 3}]])"));
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].brush.size, 3.0f);
}

TEST(PresetList, WrittenFormLeavesDefaultsOutAndRoundTrips) {
  BrushPreset p = *preset_of(R"({"name": "Soft", "brush": {}})");
  const std::string plain = base::json::text_of(p);
  EXPECT_EQ(plain.substr(0, 24), R"({"name":"Soft","brush":{)");
  // builtin is written even when false and closes the object here, unlike group and captures,
  // which are left out while they hold their defaults.
  EXPECT_EQ(plain.substr(plain.size() - 17), R"(,"builtin":false})");
  EXPECT_EQ(plain.find("group"), std::string::npos);
  EXPECT_EQ(plain.find("captures"), std::string::npos);
  p.group = "G";
  p.folder = {"a", "b"};
  // Moving one capture off its default makes the writer emit the whole captures object, with the
  // two unchanged members included.
  p.captures.color = true;
  p.builtin = true;
  // The last built-in carries a sampled tile in its dual brush, so the list's round trip covers
  // tile data as well as plain members.
  const std::vector<BrushPreset> list{p, presets::builtin()[35]};
  const std::string text = base::json::text_of(list);
  EXPECT_NE(text.find(R"("group":"G","folder":["a","b"],"captures":{"size":true,"toolSettings":true,"color":true}})"),
            std::string::npos);
  EXPECT_EQ(*read_preset_list(*parse(text)), list);
  EXPECT_EQ(*read_preset_list(base::json::value_of(list)), list);
}

TEST(BuiltinPresets, TheSetAndItsGroups) {
  const std::vector<BrushPreset> set = presets::builtin();
  ASSERT_EQ(set.size(), 36u);
  // Counting by group name and comparing the whole map also catches an unexpected group. The
  // expected counts add up to the full set: 12 + 8 + 6 + 10 = 36.
  std::map<std::string, int> groups;
  for (const BrushPreset& p : set) {
    ++groups[p.group];
    EXPECT_TRUE(p.builtin);
    EXPECT_TRUE(p.folder.empty());
    EXPECT_EQ(p.captures, (PresetCaptures{true, true, false}));
    // Both plain pressure switches are off throughout the set; presets that react to the pen do it
    // through their sections, as Hard Round Pressure Size does with shapeDynamics.
    EXPECT_FALSE(p.brush.pressureSize) << p.name;
    EXPECT_FALSE(p.brush.pressureOpacity) << p.name;
    EXPECT_EQ(p.brush.locks, SectionLocks{});
    EXPECT_TRUE(p.brush.smoothing.enabled);
    // Every built-in round-trips exactly through both writers.
    EXPECT_EQ(*base::json::read_text<BrushSettings>(base::json::text_of(p.brush)), p.brush) << p.name;
    EXPECT_EQ(*base::json::read<BrushSettings>(base::json::value_of(p.brush)), p.brush) << p.name;
  }
  EXPECT_EQ(groups, (std::map<std::string, int>{{"General", 12}, {"Dry Media", 8}, {"Wet Media", 6},
                                                 {"Special Effects", 10}}));
  // Positions 12 and 20 follow from the group sizes, 12 and 12 + 8, and 35 is the last one.
  // Reordering the set breaks these checks and the other tests that use indexes.
  EXPECT_EQ(set[0].name, "Hard Round");
  EXPECT_EQ(set[12].name, "Hard Pencil");
  EXPECT_EQ(set[20].name, "Watercolor Wet Edges");
  EXPECT_EQ(set[35].name, "Dual Grain");
  EXPECT_EQ(presets::builtin(), set);  // tiles included
  // Looks up each name in a list holding just one earlier preset, for 36 * 35 / 2 = 630 pairs.
  // Using find rather than == means that two names differing only in ASCII case count as
  // duplicates too.
  for (std::size_t i = 0; i < set.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(presets::find({set[j]}, set[i].name)) << set[i].name;
  }
}

TEST(BuiltinPresets, RowsAndSections) {
  const std::vector<BrushPreset> set = presets::builtin();
  // Returns a reference into set and dereferences the lookup unchecked, so a renamed preset ends
  // in a null dereference here rather than a tidy test failure.
  const auto at = [&](std::string_view name) -> const BrushSettings& { return presets::find(set, name)->brush; };
  // std::get throws if the tip is not a GrayTile, so asking for the side also checks the kind of
  // tip.
  const auto tile_side = [](const TipShape& t) { return std::get<GrayTile>(t).width(); };

  const BrushSettings& hard = at("Hard Round");
  // Starts from the default brush, so the comparison proves that Hard Round differs from it in
  // these three members and nowhere else.
  BrushSettings base_brush;
  base_brush.spacing = 0.25f;
  base_brush.pressureSize = false;
  base_brush.size = 30;
  EXPECT_EQ(hard, base_brush);

  const BrushSettings& pressure_size = at("Hard Round Pressure Size");
  EXPECT_TRUE(pressure_size.shapeDynamics.enabled);
  EXPECT_EQ(pressure_size.shapeDynamics.size.control, Control::PenPressure);

  const BrushSettings& flow = at("Hard Round Pressure Opacity and Flow");
  EXPECT_EQ(flow.hardness, 0.9f);
  EXPECT_EQ(flow.transfer.flow.minimum, 0.2f);

  const BrushSettings& air = at("Airbrush Pressure Flow");
  EXPECT_EQ(air.flow, 0.15f);
  EXPECT_TRUE(air.buildUp);
  EXPECT_EQ(air.buildUpRate, 30.0f);

  EXPECT_EQ(tile_side(at("Grass").tip), 96u);
  EXPECT_EQ(tile_side(at("Ink Wash Sponge").tip), 96u);
  EXPECT_EQ(tile_side(at("Chalk").tip), 64u);
  const BrushSettings& dual = at("Dual Grain");
  EXPECT_TRUE(std::holds_alternative<RoundTip>(dual.tip));
  EXPECT_EQ(tile_side(dual.dualBrush.tip), 48u);
  // The generator's tile is wrapped in a TipShape because the member is a variant; equality then
  // needs the same alternative and the same samples.
  EXPECT_EQ(dual.dualBrush.tip, TipShape(procedural::spatter_tip(48, 23, 20)));
  EXPECT_EQ(dual.dualBrush.count, 2u);
  EXPECT_TRUE(dual.noise);
  int tiles = 0;
  for (const BrushPreset& p : set) tiles += std::holds_alternative<GrayTile>(p.brush.tip);
  // The loop looks at main tips only and finds 13. The extra one is the tile inside Dual Grain's
  // dual brush, whose main tip is round.
  EXPECT_EQ(tiles + 1, 14);

  const BrushSettings& charcoal = at("Charcoal");
  EXPECT_EQ(charcoal.tip, TipShape(procedural::charcoal_tip(64, 4)));
  EXPECT_EQ(std::get<ProceduralPattern>(charcoal.texture.pattern), (ProceduralPattern{PatternStyle::Paper, 128, 5}));
  EXPECT_EQ(charcoal.texture.mode, MaskMode::Subtract);
  EXPECT_EQ(charcoal.shapeDynamics.angle.control, Control::Direction);

  const BrushSettings& dry = at("Dry Bristle");
  EXPECT_EQ(dry.transfer.flow.control, Control::Fade);
  EXPECT_EQ(dry.transfer.flow.fadeSteps, 400u);

  const BrushSettings& wax = at("Wax Crayon");
  EXPECT_EQ(wax.texture.depthJitter.jitter, 0.3f);
  EXPECT_TRUE(wax.texture.eachTip);
  EXPECT_EQ(wax.texture.mode, MaskMode::HardMix);

  const BrushSettings& ink = at("Ink Pen");
  EXPECT_EQ(ink.smoothing.amount, 0.35f);

  const BrushSettings& oil = at("Oil Bristle");
  EXPECT_FALSE(oil.colorDynamics.perTip);
  EXPECT_EQ(oil.colorDynamics.fgBg.jitter, 0.15f);

  const BrushSettings& spatter = at("Spatter");
  EXPECT_EQ(spatter.scattering.count, 2u);
  EXPECT_EQ(spatter.scattering.scatter.jitter, 1.5f);
  EXPECT_TRUE(spatter.shapeDynamics.flipYJitter);

  const BrushSettings& grass = at("Grass");
  EXPECT_EQ(grass.shapeDynamics.size.control, Control::PenPressure);
  EXPECT_EQ(grass.shapeDynamics.size.jitter, 0.4f);
  EXPECT_EQ(grass.shapeDynamics.size.minimum, 0.4f);

  EXPECT_EQ(std::get<ProceduralPattern>(at("Halftone Dots").texture.pattern).style, PatternStyle::Dots);
  EXPECT_EQ(at("Halftone Dots").texture.depth, 1.0f);
}

TEST(BuiltinPresets, TipsAreDeterministicAndDrawSomething) {
  const GrayTile tiles[] = {
      procedural::chalk_tip(64, 7),       procedural::charcoal_tip(64, 4), procedural::bristle_tip(64, 5),
      procedural::rake_tip(64, 3, 7),     procedural::sponge_tip(96, 8),   procedural::spatter_tip(64, 11, 14),
      procedural::leaf_tip(64),           procedural::grass_tip(96, 6, 11), procedural::star_tip(64),
  };
  for (const GrayTile& t : tiles) {
    EXPECT_EQ(t.width(), t.height());
    std::uint64_t sum = 0;
    for (std::uint16_t s : t.samples()) sum += s;
    EXPECT_GT(sum, 0u);
    // With the check above, this puts the sum strictly between an all-zero tile and a full one.
    // For 64 by 64 samples the upper bound is 4096 * 65535 = 268431360.
    EXPECT_LT(sum, 65535ull * t.samples().size());
  }
  EXPECT_EQ(procedural::rake_tip(32, 1, 0), procedural::rake_tip(32, 1, 1));  // no teeth counts as one
  // Only the second argument changes, so a generator that ignored it would fail here.
  EXPECT_NE(procedural::spatter_tip(64, 11, 14), procedural::spatter_tip(64, 12, 14));
  // A side of zero gives an empty tile instead of failing.
  EXPECT_EQ(procedural::star_tip(0).width(), 0u);
}

TEST(FindPreset, ComparesAsciiLettersWithoutCase) {
  std::vector<BrushPreset> set = presets::builtin();
  // Comparing addresses proves that the result is the element in the caller's vector and not a
  // copy.
  EXPECT_EQ(presets::find(set, "hard round"), &set[0]);
  EXPECT_EQ(presets::find(set, "HARD ROUND PRESSURE OPACITY AND FLOW"), &set[8]);
  // The whole name must match: a trailing space or a doubled inner space is enough to miss.
  EXPECT_EQ(presets::find(set, "Hard Round "), nullptr);
  EXPECT_EQ(presets::find(set, "Hard  Round"), nullptr);
  EXPECT_EQ(presets::find(set, ""), nullptr);
  EXPECT_EQ(presets::find({}, "Hard Round"), nullptr);
  BrushPreset user;
  user.name = "hard round";
  set.push_back(user);
  // The added preset matches the query's case exactly, yet the earlier Hard Round still wins, so
  // order decides and not closeness. The address is taken after push_back, which may have moved
  // the elements.
  EXPECT_EQ(presets::find(set, "hard round"), &set[0]);
  std::vector<BrushPreset> accents(1);
  accents[0].name = "\xc3\xa9tude";  // é
  EXPECT_EQ(presets::find(accents, "\xc3\xa9tude"), &accents[0]);
  // The second bytes, A9 and 89, differ by 0x20, the same distance as between ASCII cases. Folding
  // bytes outside A to Z would therefore match these two by mistake.
  EXPECT_EQ(presets::find(accents, "\xc3\x89tude"), nullptr);  // É: non-ASCII letters keep their case
}

}  // namespace
}  // namespace ostrel::brush
