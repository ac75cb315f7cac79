// Brush preset groups and folders: renaming presets, moving presets, groups and folders, renaming
// and deleting groups and folders.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/session.hpp"
#include "result_readers.hpp"

namespace {

using namespace ostrel;
using base::json::Value;
using brush::BrushPreset;
using engine::Session;
using engine::test::error_of;
using engine::test::parse;

// Only these four fields are set; the others, the brush included, keep their defaults.
BrushPreset preset(std::string name, std::string group, std::vector<std::string> folder = {}, bool builtin = false) {
  BrushPreset p;
  p.name = std::move(name);
  p.group = std::move(group);
  p.folder = std::move(folder);
  p.builtin = builtin;
  return p;
}

// "name:group/folder/…" of every preset, in list order.
std::vector<std::string> layout(const Session& s) {
  // An ungrouped preset leaves nothing after the colon, as in "u:". The built-in mark does not
  // show in a row, so the tests check it separately.
  std::vector<std::string> out;
  for (const BrushPreset& p : s.tools.brush_presets()) {
    std::string row = p.name + ":" + p.group;
    for (const std::string& f : p.folder) row += "/" + f;
    out.push_back(row);
  }
  return out;
}

// Groups X (a, folders f and f/k), the ungrouped u, and Y (y1 built in, y2).
void fill(Session& s) {
  // This replaces the session's whole preset list. The list is flat and u stands between f1 and
  // fk, so the presets of X are not contiguous. Several tests address y1 as element 5, so a change
  // of order here has to be carried over to them.
  s.tools.brush_presets() = {preset("a", "X"),         preset("f1", "X", {"f"}),  preset("u", ""),
                             preset("fk", "X", {"f", "k"}), preset("g", "X", {"g"}), preset("y1", "Y", {}, true),
                             preset("y2", "Y")};
}
// These rows must match what layout returns right after fill, because the refusal tests compare
// against them to show that nothing moved.
const std::vector<std::string> FIXTURE{"a:X", "f1:X/f", "u:", "fk:X/f/k", "g:X/g", "y1:Y", "y2:Y"};

using V = std::vector<std::string>;

// A new name that differs from the preset's own only in case is no clash with itself. The spaces
// around it are trimmed, and the rename takes the built-in mark away.
TEST(BrushPresetRename, NamesCaseAndCounters) {
  Session s;
  fill(s);
  // The selection is spelled in another case than the stored y1, and the rename is still expected
  // to treat that preset as the current one, which is why the brush counter rises too.
  s.tools.current_preset = "Y1";
  const auto presets0 = s.tools.presets_generation;
  const auto brush0 = s.tools.brush_generation;
  auto r = s.execute("brush.presets.rename", parse(R"({"name": "y1", "newName": "  Y1 "})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, (Value{{"name", "Y1"}}));
  EXPECT_EQ(s.tools.brush_presets()[5].name, "Y1");
  EXPECT_FALSE(s.tools.brush_presets()[5].builtin);
  EXPECT_EQ(s.tools.current_preset, "Y1");
  EXPECT_EQ(s.tools.presets_generation, presets0 + 1);
  EXPECT_EQ(s.tools.brush_generation, brush0 + 1);

  // Exactly its own name: nothing moves.
  ASSERT_TRUE(s.execute("brush.presets.rename", parse(R"({"name": "a", "newName": "a"})")));
  // Still one above the start: that step came from the first rename, and this one succeeded
  // without counting.
  EXPECT_EQ(s.tools.presets_generation, presets0 + 1);

  // One character over the limit of 255.
  const std::string long_name(256, 'n');
  const struct {
    std::string params, error;
  } refusals[] = {
      {R"({"name": "a", "newName": "U"})", "a brush preset named `U` already exists"},
      {R"({"name": "a", "newName": "   "})", "missing `newName`"},
      {R"({"name": "a", "newName": ")" + long_name + "\"}", "`newName` is longer than 255 characters"},
      {R"({"name": "nope", "newName": "b"})", "no brush preset named `nope`"},
      {R"({"name": "a", "newName": 5})", "missing `newName`"},
  };
  // The refusals share one session, so each relies on the earlier ones having changed nothing. `U`
  // clashes with the existing u because names are compared without regard to case, and a blank or
  // non-string `newName` counts as missing.
  for (const auto& c : refusals) {
    EXPECT_EQ(error_of(s.execute("brush.presets.rename", parse(c.params))),
              "invalid parameters for `brush.presets.rename`: " + c.error)
        << c.params;
  }
  // 255 characters inside spaces: the name reader counts after trimming.
  ASSERT_TRUE(s.execute("brush.presets.rename",
                        parse(R"({"name": "a", "newName": "  )" + std::string(255, 'n') + "  \"}")));
}

// The `index` in a result is the preset's place among its group's presets after the move, counted
// in list order across all folders. Presets of other groups are skipped: f1 ends up at list
// position 3 but at index 2 of X, because u is not counted.
TEST(BrushPresetMove, PlacesAndMarks) {
  const struct {
    const char* params;
    V layout;
    Value result;
  } cases[] = {
      // No place given: the end of its own folder, subfolders included; the built-in mark stays.
      {R"({"name": "f1"})",
       V{"a:X", "u:", "fk:X/f/k", "f1:X/f", "g:X/g", "y1:Y", "y2:Y"},
       parse(R"({"name": "f1", "group": "X", "folder": ["f"], "index": 2})")},
      // index 0: before the group's first preset, whatever its folder.
      {R"({"name": "y2", "index": 0})",
       V{"a:X", "f1:X/f", "u:", "fk:X/f/k", "g:X/g", "y2:Y", "y1:Y"},
       parse(R"({"name": "y2", "group": "Y", "folder": [], "index": 0})")},
      // A group that does not exist yet is made at the end.
      {R"({"name": "a", "group": "New"})",
       V{"f1:X/f", "u:", "fk:X/f/k", "g:X/g", "y1:Y", "y2:Y", "a:New"},
       parse(R"({"name": "a", "group": "New", "folder": [], "index": 0})")},
      // A new folder of an existing group: right after the group's last preset.
      {R"({"name": "u", "group": "X", "folder": ["z"]})",
       V{"a:X", "f1:X/f", "fk:X/f/k", "g:X/g", "u:X/z", "y1:Y", "y2:Y"},
       parse(R"({"name": "u", "group": "X", "folder": ["z"], "index": 4})")},
      // before alone: its group and folder; before wins over index.
      {R"({"name": "u", "before": "fk", "index": 0})",
       V{"a:X", "f1:X/f", "u:X/f/k", "fk:X/f/k", "g:X/g", "y1:Y", "y2:Y"},
       parse(R"({"name": "u", "group": "X", "folder": ["f", "k"], "index": 2})")},
  };
  // A successful move changes the list, so every case starts from a freshly filled session.
  for (const auto& c : cases) {
    Session s;
  fill(s);
    auto r = s.execute("brush.presets.move", parse(c.params));
    ASSERT_TRUE(r) << c.params << ": " << error_of(r);
    EXPECT_EQ(*r, c.result) << c.params;
    EXPECT_EQ(layout(s), c.layout) << c.params;
  }
  Session s;
  fill(s);
  // Y has only two presets, so index 5 is past the end and y1 goes last.
  ASSERT_TRUE(s.execute("brush.presets.move", parse(R"({"name": "y1", "index": 5})")));
  EXPECT_TRUE(s.tools.brush_presets().back().builtin);  // only its place changed
  // With a group but no folder the preset goes to that group's top, here right after g, which
  // makes it element 5 again. Unlike a move within its group, this one clears the built-in mark.
  ASSERT_TRUE(s.execute("brush.presets.move", parse(R"({"name": "y1", "group": "X"})")));
  EXPECT_FALSE(s.tools.brush_presets()[5].builtin);

  const struct {
    const char* params;
    const char* error;
  } refusals[] = {
      {R"({"name": "a", "before": "a"})", "`before` names the preset being moved"},
      {R"({"name": "a", "index": 1.0})", "`index` must be a non-negative integer"},
      {R"({"name": "a", "before": "u", "index": -1})", "`index` must be a non-negative integer"},
      {R"({"name": "a", "before": "f1", "folder": []})", "`before` is not in that folder"},
      {R"({"name": "a", "before": "y2", "group": "X"})", "`before` is not in group `X`"},
      {R"({"name": "a", "folder": ["  "]})",
       "`folder` must be a list of at most 32 folder names (non-empty strings of at most 255 characters)"},
      {R"({"name": "a", "group": 7})", "`group` must be a group name (string, at most 255 characters)"},
  };
  // A number written as 1.0 is not accepted as an integer. A bad `index` is refused even beside
  // `before`, although `before` would win over a valid one.
  for (const auto& c : refusals) {
    Session t;
  fill(t);
    EXPECT_EQ(error_of(t.execute("brush.presets.move", parse(c.params))),
              std::string("invalid parameters for `brush.presets.move`: ") + c.error)
        << c.params;
    // A refused move must leave the order, groups and folders untouched.
    EXPECT_EQ(layout(t), FIXTURE);
  }
}

TEST(BrushPresetGroups, RenameAndDelete) {
  Session s;
  fill(s);
  const auto g0 = s.tools.presets_generation;
  // Renaming a group or a folder to the name it already has succeeds without raising the preset
  // counter.
  ASSERT_TRUE(s.execute("brush.presets.renameGroup", parse(R"({"group": "X", "newName": "X"})")));
  ASSERT_TRUE(s.execute("brush.presets.renameGroup", parse(R"({"group": "X", "folder": ["f"], "newName": "f"})")));
  EXPECT_EQ(s.tools.presets_generation, g0);

  // The new name replaces one step in the path of every preset below the folder, so fk goes from
  // X/f/k to X/h/k. No preset changes its place in the list.
  auto r = s.execute("brush.presets.renameGroup", parse(R"({"group": "X", "folder": ["f"], "newName": "h"})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, parse(R"({"group": "X", "folder": ["h"]})"));
  EXPECT_EQ(layout(s), (V{"a:X", "f1:X/h", "u:", "fk:X/h/k", "g:X/g", "y1:Y", "y2:Y"}));
  // An empty group name stands for the ungrouped presets here, so u gets a group.
  ASSERT_TRUE(s.execute("brush.presets.renameGroup", parse(R"({"group": "", "newName": "Loose"})")));
  EXPECT_EQ(s.tools.brush_presets()[2].group, "Loose");
  // Renaming the group also clears the built-in mark of y1.
  ASSERT_TRUE(s.execute("brush.presets.renameGroup", parse(R"({"group": "Y", "newName": "Z"})")));
  EXPECT_FALSE(s.tools.brush_presets()[5].builtin);

  const struct {
    const char* command;
    std::string params;
    const char* error;
  } refusals[] = {
      {"brush.presets.renameGroup", R"({"group": "X", "newName": "Z"})", "a group named `Z` already exists"},
      {"brush.presets.renameGroup", R"({"group": "X", "folder": ["h"], "newName": "g"})",
       "a folder named `g` already exists there"},
      {"brush.presets.deleteGroup", R"({"group": null})", "missing `group`"},
      {"brush.presets.deleteGroup", R"({"group": ""})", "no brush preset group named ``"},
      {"brush.presets.deleteGroup", R"({"group": "X", "folder": ["h", "q"]})", "no folder `h/q` in brush preset group `X`"},
      {"brush.presets.deleteGroup", R"({"group": " )" + std::string(255, 'X') + " \"}",
       "`group` must be a group name (string, at most 255 characters)"},
  };
  // These cases depend on the renames above: Z and h exist by now, and no ungrouped preset is left
  // for the empty name to match. In the last one 255 letters between two spaces are refused, so a
  // group name is measured with its spaces, whereas a preset's new name is measured after
  // trimming.
  for (const auto& c : refusals) {
    EXPECT_EQ(error_of(s.execute(c.command, parse(c.params))),
              std::string("invalid parameters for `") + c.command + "`: " + c.error)
        << c.params;
  }

  // The selection again differs in case from the stored fk, which lies in h/k and so goes with
  // folder h.
  s.tools.current_preset = "FK";
  const auto b0 = s.tools.brush_generation;
  r = s.execute("brush.presets.deleteGroup", parse(R"({"group": "X", "folder": ["h"]})"));
  ASSERT_TRUE(r) << error_of(r);
  // Deleting h takes f1 directly and fk through the subfolder, which leaves 5 of the 7 presets.
  EXPECT_EQ(*r, (Value{{"deleted", 2}, {"count", 5}}));
  // With its preset gone the selection is emptied, and the brush counter rises by one.
  EXPECT_FALSE(s.tools.current_preset);
  EXPECT_EQ(s.tools.brush_generation, b0 + 1);
  EXPECT_EQ(layout(s), (V{"a:X", "u:Loose", "g:X/g", "y1:Z", "y2:Z"}));
}

// Here `index` counts sibling groups or sibling folders, not presets, in the order in which they
// first appear in the list. The ungrouped presets count as a group: after X moves to the end the
// order is ungrouped, Y, X, so X has index 2.
TEST(BrushPresetMoveGroup, AmongSiblingsAndInto) {
  const struct {
    const char* params;
    V layout;
    const char* result;
  } cases[] = {
      // A group past the end of the others goes last.
      {R"({"group": "X", "index": 9})", V{"u:", "y1:Y", "y2:Y", "a:X", "f1:X/f", "fk:X/f/k", "g:X/g"},
       R"({"group": "X", "index": 2})"},
      {R"({"group": "Y", "before": ""})", V{"a:X", "f1:X/f", "y1:Y", "y2:Y", "u:", "fk:X/f/k", "g:X/g"},
       R"({"group": "Y", "index": 1})"},
      // Folder g before folder f.
      {R"({"group": "X", "folder": ["g"], "before": "f"})",
       V{"a:X", "g:X/g", "f1:X/f", "u:", "fk:X/f/k", "y1:Y", "y2:Y"},
       R"({"group": "X", "folder": ["g"], "index": 0})"},
      // Without a place, right after the last other preset of its parent folder.
      {R"({"group": "X", "folder": ["f", "k"]})",
       V{"a:X", "f1:X/f", "fk:X/f/k", "u:", "g:X/g", "y1:Y", "y2:Y"},
       R"({"group": "X", "folder": ["f", "k"], "index": 0})"},
      // A whole group into another group's top: it becomes a folder there, its own folders below it;
      // the result gives the moved folder's new path.
      {R"({"group": "X", "into": {"group": "Y", "folder": []}})",
       V{"u:", "y1:Y", "y2:Y", "a:Y/X", "f1:Y/X/f", "fk:Y/X/f/k", "g:Y/X/g"},
       R"({"group": "Y", "folder": ["X"], "index": 0})"},
      // A folder into a sibling folder, after what that folder holds.
      {R"({"group": "X", "folder": ["g"], "into": {"group": "X", "folder": ["f"]}})",
       V{"a:X", "f1:X/f", "u:", "fk:X/f/k", "g:X/f/g", "y1:Y", "y2:Y"},
       R"({"group": "X", "folder": ["f", "g"], "index": 1})"},
      // A folder out to the top level as a group of its own.
      {R"({"group": "X", "folder": ["f"], "into": {}})",
       V{"a:X", "u:", "g:X/g", "y1:Y", "y2:Y", "f1:f", "fk:f/k"},
       R"({"group": "f", "folder": [], "index": 3})"},
  };
  // Every case gets its own session, because the expected layouts all start from the same fixture.
  for (const auto& c : cases) {
    Session s;
  fill(s);
    auto r = s.execute("brush.presets.moveGroup", parse(c.params));
    ASSERT_TRUE(r) << c.params << ": " << error_of(r);
    EXPECT_EQ(*r, parse(c.result)) << c.params;
    EXPECT_EQ(layout(s), c.layout) << c.params;
  }
  Session s;
  fill(s);
  // `into` without a folder means the top of that group, so y1 lands in X/Y while staying element
  // 5. Changing group this way clears its built-in mark.
  ASSERT_TRUE(s.execute("brush.presets.moveGroup", parse(R"({"group": "Y", "into": {"group": "X"}})")));
  EXPECT_FALSE(s.tools.brush_presets()[5].builtin);

  // Builds a target path of 31 folders inside Y, with a comma before every name but the first. It
  // is used by the depth check at the end of this test.
  std::string deep = R"({"group": "X", "into": {"group": "Y", "folder": [)";
  for (int i = 0; i < 31; ++i) deep += std::string(i ? "," : "") + "\"d\"";
  deep += "]}}";
  const struct {
    std::string params, error;
  } refusals[] = {
      {R"({"group": "X", "before": "X"})", "`before` names the group being moved"},
      {R"({"group": "X", "into": 3})", "`into` must be an object {group?, folder?}"},
      {R"({"group": "X", "into": {"folder": ["f"]}})", "`into.folder` needs `into.group`"},
      {R"({"group": "X", "into": {}})", "`into`: the group is already at the top level"},
      {R"({"group": "", "into": {"group": "X"}})",
       "the ungrouped presets are not a folder that can be moved"},
      {R"({"group": "X", "into": {"group": "X", "folder": ["f"]}})",
       "`into` names the folder being moved or one of its own folders"},
      {R"({"group": "X", "folder": ["f"], "into": {"group": "X", "folder": ["f", "k"]}})",
       "`into` names the folder being moved or one of its own folders"},
      {R"({"group": "X", "folder": ["g"], "before": " f"})",
       "`before` must name a folder next to the one being moved"},
      {R"({"group": "X", "folder": ["g"], "before": "g"})", "`before` names the folder being moved"},
      {R"({"group": "X", "into": {"group": "Y"}, "index": 0})",
       "`index` can't be combined with `into` (use `before`)"},
      {R"({"group": "X", "into": {"group": "Y"}, "before": "q"})", "`before`: no folder named `q` there"},
      {R"({"group": "X", "folder": ["f"], "into": {}, "before": 2})", "`before` must be a folder name"},
  };
  // `before` may accompany `into`, but `index` may not. The name in `before` is taken as written:
  // " f" with a leading space does not match folder f.
  for (const auto& c : refusals) {
    Session t;
  fill(t);
    EXPECT_EQ(error_of(t.execute("brush.presets.moveGroup", parse(c.params))),
              "invalid parameters for `brush.presets.moveGroup`: " + c.error)
        << c.params;
    EXPECT_EQ(layout(t), FIXTURE);
  }
  // A folder named like an existing group cannot become that group.
  Session t;
  fill(t);
  // This rename is allowed although a group Y exists, because a folder's name only has to differ
  // from the folders beside it. The clash appears when the folder would become a group.
  ASSERT_TRUE(t.execute("brush.presets.renameGroup", parse(R"({"group": "X", "folder": ["g"], "newName": "Y"})")));
  EXPECT_EQ(error_of(t.execute("brush.presets.moveGroup", parse(R"({"group": "X", "folder": ["Y"], "into": {}})"))),
            "invalid parameters for `brush.presets.moveGroup`: a folder named `Y` already exists there");
  // 31 folders plus the moved group and its two levels are too deep; the list is untouched.
  Session d;
  fill(d);
  // A depth of 31 is within the limit of 32. Moving X there would put fk at 31 + 1 + 2 = 34
  // folders.
  d.tools.brush_presets().push_back(preset("deep", "Y", std::vector<std::string>(31, "d")));
  // The extra preset means the list no longer equals FIXTURE, so the comparison needs its own
  // snapshot.
  const V before = layout(d);
  EXPECT_EQ(error_of(d.execute("brush.presets.moveGroup", parse(deep))),
            "invalid parameters for `brush.presets.moveGroup`: folders can be nested at most 32 deep");
  EXPECT_EQ(layout(d), before);
}

}  // namespace
