/*
 * Tests the group editing that preset libraries share, the running of nested commands through
 * `call`, and the starting contents of `PresetState`. `edit_groups` takes the groups by reference
 * together with an action name and JSON parameters, changes them in place and returns a small JSON
 * result. Its failures carry the command id and must leave the groups as they were, so the tables
 * compare both the returned text and the groups with a new `sample()`.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/preset_state.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::engine::presets {
namespace {

using base::json::Value;
using Groups = std::vector<Group<std::string>>;

// Passed to the editing functions for their error texts, which is why the messages expected below
// name this command.
constexpr std::string_view ID = "gradient.presets.edit";

Value parse(std::string_view text) {
  // Dereferenced unchecked: the tables have to hold valid JSON, even where the parameters are
  // meant to be refused.
  return *base::json::parse(text);
}

std::string error_of(const EngineResult<Value>& r) {
  // The marker makes an unexpected success show up as a readable mismatch instead of reading an
  // error that is not there.
  return r ? std::string("(success)") : r.error().message();
}

// Two groups: A holds a, b; B holds c.
Groups sample() {
  return {{"A", {"a", "b"}}, {"B", {"c"}}};
}

// One row per rule. A single preset name is trimmed, so " a " finds a. A list counts duplicates
// once (c, a, c deletes 2) and passes over entries that are not strings. Moving to an unknown
// group creates it at the end, and renaming a group may produce a second one of the same name.
TEST(PresetGroups, EditActionsChangeTheGroupsAsTold) {
  struct Case {
    const char* params;
    const char* action;
    Groups want;
    const char* result;
  };
  // For `move`, the index counts after the preset has been taken out: a to index 1 of A leaves b,
  // then gives b, a. Both 99 and -1 end up at the end of the group.
  const std::vector<Case> cases = {
      {R"({"preset":"a","name":"a"})", "rename", sample(), R"({"name":"a"})"},
      {R"({"preset":" a ","name":"z"})", "rename", {{"A", {"z", "b"}}, {"B", {"c"}}}, R"({"name":"z"})"},
      {R"({"preset":"c","name":"q","group":"B"})", "rename", {{"A", {"a", "b"}}, {"B", {"q"}}}, R"({"name":"q"})"},
      {R"({"preset":["c","a","c"]})", "delete", {{"A", {"b"}}, {"B", {}}}, R"({"deleted":2})"},
      {R"({"preset":[]})", "delete", sample(), R"({"deleted":0})"},
      {R"({"preset":[1,2]})", "delete", sample(), R"({"deleted":0})"},
      {R"({"preset":"  b "})", "delete", {{"A", {"a"}}, {"B", {"c"}}}, R"({"deleted":1})"},
      {R"({"preset":"c","to":"New"})", "move", {{"A", {"a", "b"}}, {"B", {}}, {"New", {"c"}}}, R"({"group":"New"})"},
      {R"({"preset":"c","to":"A","index":0})", "move", {{"A", {"c", "a", "b"}}, {"B", {}}}, R"({"group":"A"})"},
      {R"({"preset":"c","to":"A","index":99})", "move", {{"A", {"a", "b", "c"}}, {"B", {}}}, R"({"group":"A"})"},
      {R"({"preset":"c","to":"A","index":-1})", "move", {{"A", {"a", "b", "c"}}, {"B", {}}}, R"({"group":"A"})"},
      {R"({"preset":"a","to":"A","index":1})", "move", {{"A", {"b", "a"}}, {"B", {"c"}}}, R"({"group":"A"})"},
      {R"({})", "newGroup", {{"A", {"a", "b"}}, {"B", {"c"}}, {"Group", {}}}, R"({"group":"Group"})"},
      {R"({"name":" A "})", "newGroup", {{"A", {"a", "b"}}, {"B", {"c"}}, {"A 1", {}}}, R"({"group":"A 1"})"},
      {R"({"group":"B","name":"A"})", "renameGroup", {{"A", {"a", "b"}}, {"A", {"c"}}}, R"({"group":"A"})"},
      {R"({"group":"A"})", "deleteGroup", {{"B", {"c"}}}, R"({"deleted":2,"group":"A"})"},
  };
  for (const Case& c : cases) {
    Groups groups = sample();
    auto r = edit_groups(groups, c.action, parse(c.params), ID);
    ASSERT_TRUE(r) << c.action << " " << c.params << ": " << r.error().message();
    // Compares the serialised text, so the order of the keys in the result is part of the
    // expectation.
    EXPECT_EQ(r->dump(), c.result) << c.action << " " << c.params;
    EXPECT_EQ(groups, c.want) << c.action << " " << c.params;
  }
}

// Each failure is found before anything is changed: deleting a, x, b stops at the unknown x and
// must leave a in place. List entries are matched untrimmed, so " a" is unknown there, and action
// names are case-sensitive.
TEST(PresetGroups, FailedEditsNameTheProblemAndChangeNothing) {
  struct Case {
    const char* params;
    const char* action;
    const char* error;
  };
  const std::vector<Case> cases = {
      {R"({"preset":"a","name":"c"})", "rename", R"(a preset named "c" already exists)"},
      {R"({"preset":"c","name":"q","group":"A"})", "rename", R"(no preset "c")"},
      {R"({"preset":"a","name":"   "})", "rename", "missing `name`"},
      {R"({"preset":["a","x","b"]})", "delete", R"(no preset "x")"},
      {R"({"preset":[" a"]})", "delete", R"(no preset " a")"},
      {R"({"preset":"x","to":"B"})", "move", R"(no preset "x")"},
      {R"({"preset":"a"})", "move", "missing `to`"},
      {R"({"group":"Z","name":"Y"})", "renameGroup", R"(no group "Z")"},
      {R"({"group":"Z"})", "deleteGroup", R"(no group "Z")"},
      {R"({"preset":"a","name":"z"})", "Rename", "unknown action Rename"},
  };
  for (const Case& c : cases) {
    Groups groups = sample();
    EXPECT_EQ(error_of(edit_groups(groups, c.action, parse(c.params), ID)),
              std::string("invalid parameters for `gradient.presets.edit`: ") + c.error)
        << c.action << " " << c.params;
    EXPECT_EQ(groups, sample()) << c.action << " " << c.params;
  }
}

// For groups the plain name comes first and the numbering starts at 1: with "Group" taken, the two
// calls give "Group 1" and "Group 2". If just "Group 1" exists, the plain "Group" is still free
// and is used.
TEST(PresetGroups, NewGroupsCountFromOneAndAnEmptyLibraryGetsPresets) {
  Groups groups{{"Group", {}}};
  // A null value serves as parameters here, since the name is optional for this action.
  ASSERT_TRUE(edit_groups(groups, "newGroup", Value(), ID));
  ASSERT_TRUE(edit_groups(groups, "newGroup", Value(), ID));
  EXPECT_EQ(groups.back().name, "Group 2");
  Groups numbered{{"Group 1", {}}};
  ASSERT_TRUE(edit_groups(numbered, "newGroup", Value(), ID));
  EXPECT_EQ(numbered.back().name, "Group");

  Groups one{{"Only", {"x"}}};
  ASSERT_TRUE(edit_groups(one, "deleteGroup", parse(R"({"group":"Only"})"), ID));
  EXPECT_TRUE(one.empty());
  // Not a pure lookup: without a name and with no groups at all, it adds "Presets" and returns its
  // position.
  EXPECT_EQ(group_index(one, std::nullopt), 0u);
  EXPECT_EQ(one, (Groups{{"Presets", {}}}));
}

TEST(PresetGroups, LookupsAndUniqueNames) {
  Groups groups{{"A", {"N", "N 2"}}, {"B", {"x"}}, {"A", {"y"}}};
  // Preset names start counting at 2, unlike group names: "N" and "N 2" are taken, so the next is
  // "N 3".
  EXPECT_EQ(unique_name(groups, "N"), "N 3");
  EXPECT_EQ(unique_name(groups, "M"), "M");
  EXPECT_EQ(find(groups, "y", std::string_view("A")), (Position{2, 0}));  // every group of that name
  // x exists, but in B; a given group limits the search.
  EXPECT_FALSE(find(groups, "x", std::string_view("A")));
  EXPECT_EQ(group_index(groups, std::string_view("A")), 0u);
  // An unknown name yields 3, the position after the three existing groups.
  EXPECT_EQ(group_index(groups, std::string_view("C")), 3u);

  // The no-break space is trimmed like an ordinary one.
  EXPECT_EQ(req_str(parse(R"({"k":" v\u00a0"})"), "k", ID).value(), "v");
  // Blank text, a number, an absent key and parameters that are not an object are all reported as
  // the same missing key.
  for (const char* p : {R"({"k":"   "})", R"({"k":1})", R"({})", R"([])"})
    EXPECT_EQ(req_str(parse(p), "k", ID).error().message(), "invalid parameters for `gradient.presets.edit`: missing `k`");
}

// Three refusals in turn: a name that does not exist, a command that exists but may not be nested,
// and a permitted one whose own predicate says no.
TEST(PresetCall, RunsOnlyTheFixedNestedCommandsAndAsksTheirPredicate) {
  Session session;
  EXPECT_EQ(error_of(call(session, "no.such.command", Value::object())), "unknown command `no.such.command`");
  // A command that opens a file must go through dispatch and its file-access checks.
  EXPECT_EQ(error_of(call(session, "file.placeEmbedded", parse(R"({"path":"/etc/passwd"})"))),
            "command `file.placeEmbedded` is not available right now: it cannot run inside another command");
  // Without a document the pattern fill's predicate refuses, and its handler does not run.
  EXPECT_EQ(error_of(call(session, "layer.newFillLayer.pattern", parse(R"({"pattern":"x"})"))),
            "command `layer.newFillLayer.pattern` is not available right now: no document open");
}

TEST(PresetState, StartsWithTheCurrentGradientAndEmptyClonesAndDocumentLists) {
  const PresetState state;
  EXPECT_EQ(state.gradient.name, "Foreground to Background");
  // Stops the test here if the count is wrong, because the lines below index both stops.
  ASSERT_EQ(state.gradient.stops.size(), 2u);
  EXPECT_EQ(state.gradient.stops[0].second.kind, StopColor::Kind::Foreground);
  EXPECT_EQ(state.gradient.stops[1].first, 1.0f);
  EXPECT_TRUE(state.document_presets.empty() && state.recent_documents.empty() && state.export_presets.empty());
  EXPECT_EQ(state.clone_overlay, CloneOverlay{});
  EXPECT_EQ(state.revision, 0u);

  // The built-in swatches: 46 ordinary rgb swatches in five groups, no name used twice.
  std::vector<std::string> names;
  for (const auto& g : state.swatches)
    for (const Swatch& w : g.items) {
      EXPECT_EQ(w.color.model, SwatchColor::Model::Rgb) << w.name;
      EXPECT_EQ(w.kind, SwatchKind::Process) << w.name;
      names.push_back(w.name);
    }
  ASSERT_EQ(state.swatches.size(), 5u);
  EXPECT_EQ(names.size(), 46u);
  EXPECT_EQ(state.swatches[3].items[3].name, "Yellow Green");  // "Pure" names its hues alone
  // Compares for exact equality, which works because the component is the same byte divided by 255
  // in float.
  EXPECT_EQ(state.swatches[4].items[9].color.v[0], 0x6e / 255.0f);
  // Sorting brings equal names side by side, so the search for neighbours finds any duplicate.
  std::ranges::sort(names);
  EXPECT_EQ(std::ranges::adjacent_find(names), names.end());
}

}  // namespace
}  // namespace ostrel::engine::presets
