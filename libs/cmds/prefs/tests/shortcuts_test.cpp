// Keyboard shortcuts: the command's steps and all-or-nothing rule, named sets, Photoshop shortcut
// files both ways and their import, and the HTML summary.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/session.hpp"
#include "prefs_family.hpp"
#include "result_readers.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using test::error_of;
using test::parse;
namespace kys = cmds::prefs_cmds::kys;
namespace fs = std::filesystem;

// Checks the keyboard shortcut command end to end on a real session, and the .kys reader and
// writer and the HTML summary by direct calls. The fixture sends JSON text to the command; tests
// then look at the reply and at the preferences record behind it, which they may also fill in
// directly. GoogleTest builds a new fixture for each test, so overrides and named sets carry over
// between calls inside one test but not between tests. Later assertions often rest on state that
// earlier calls left behind, so their order matters.
class Shortcuts : public ::testing::Test {
 protected:
  Session session;
  EngineResult<Value> run(std::string_view params) {
    return session.execute("edit.keyboardShortcuts", parse(params));
  }
  // Returns a reference into the session: writing through it plants state without running the
  // command, and a before-and-after comparison has to take a copy.
  Preferences& prefs() { return session.prefs.prefs; }
};

TEST_F(Shortcuts, AFreshRecordHasNoOverridesAndAnEmptyListing) {
  auto r = run("{}");
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["overrides"], Value::object());
  EXPECT_EQ((*r)["alternateOverrides"], Value::object());
  EXPECT_EQ((*r)["commands"], Value::array());
  EXPECT_EQ((*r)["defaultsName"], "Zelvora Ostrel Defaults");
  EXPECT_EQ((*r)["modified"], false);
  for (const Value& g : (*r)["conflicts"]) EXPECT_NE(g["shortcut"], "V");  // shared tool keys are no conflict
}

// An override has three states that these checks tell apart: no entry means the built-in applies,
// an empty string or list means the item has no key on purpose, and other values replace the
// built-in. An item that loses its built-in key gets the empty form, or it would fall back to that
// key.
TEST_F(Shortcuts, AnAssignedShortcutIsTakenFromEveryOtherItem) {
  auto r = run(R"({"set": {"edit.copy": "cmd+k"}})");
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(prefs().shortcuts.at("edit.copy"), "Cmd+K");
  EXPECT_EQ(prefs().shortcuts.at("edit.preferences.general"), "");  // its built-in was Cmd+K
  EXPECT_EQ((*r)["conflicts"], Value::array());

  Session other;
  // With removeConflicts false the built-in owner keeps its key, so both items hold Cmd+K and the
  // reply names them as a conflict.
  auto kept = other.execute("edit.keyboardShortcuts",
                            parse(R"({"set": {"edit.copy": "Cmd+K"}, "removeConflicts": false})"));
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["conflicts"],
            parse(R"([{"commands": ["edit.copy", "edit.preferences.general"], "shortcut": "Cmd+K"}])"));

  // F3 is edit.copy's built-in alternate: taking it leaves edit.copy an explicit empty list.
  ASSERT_TRUE(run(R"({"set": {"edit.cut": "F3"}})"));
  EXPECT_EQ(prefs().alternate_shortcuts.at("edit.copy"), std::vector<std::string>());
  // Tools may share a key with tools, not with commands.
  ASSERT_TRUE(run(R"({"set": {"view.extras": "M"}, "removeConflicts": false})"));
  // view.extras still holds the M given to it by the call above, where removal was off. This call
  // takes it away there, while the marquee, a tool itself, gets no entry.
  ASSERT_TRUE(run(R"({"set": {"tools.select.move": "M"}})"));
  EXPECT_FALSE(prefs().shortcuts.contains("tools.select.rectMarquee"));
  EXPECT_EQ(prefs().shortcuts.at("view.extras"), "");
  // Items named in one call keep what they were given.
  auto both = run(R"({"set": {"edit.fill": "Cmd+J", "edit.clear": "Cmd+J"}})");
  ASSERT_TRUE(both);
  EXPECT_EQ((*both)["conflicts"][0]["commands"], parse(R"(["edit.fill", "edit.clear"])"));
}

TEST_F(Shortcuts, ARefusedStepChangesNothing) {
  // A planted override gives the `reset` case something to lose: a reset applied before the
  // unknown id is found would drop F9 and fail the comparison.
  prefs().shortcuts["edit.undo"] = "F9";
  const Preferences before = prefs();
  struct Case {
    const char* params;
    const char* error;
  };
  // Several cases put a valid step in front of a bad one: F2 for `edit.copy` is fine, `Cmd+` for
  // `edit.cut` has no key, and neither may stick. List errors count from 0, so the 3 in second
  // place is `reset[1]`.
  const Case cases[] = {
      {R"({"set": {"file.close": "cmd+tab"}})",
       "`cmd+tab` (for `file.close`) is reserved by the system and can't be assigned"},
      {R"({"alternates": {"file.close": ["F9", "command+tab"]}})",
       "`Cmd+Tab` (for `file.close`) is reserved by the system and can't be assigned"},
      {R"({"set": {"no.such": "F9"}})", "unknown command `no.such`"},
      {R"({"reset": true, "set": {"a.ok": "F2", "edit.copy": "Cmd+"}})", "unknown command `a.ok`"},
      {R"({"set": {"edit.copy": "F2", "edit.cut": "Cmd+"}})", "`Cmd+` is not a valid shortcut"},
      {R"({"alternates": "F3"})", "`alternates` maps command ids to lists of shortcuts"},
      {R"({"useSet": "nope"})", "no shortcut set named `nope`"},
      {R"({"exportKys": "a.kys"})", "expected true or {\"path\": …}"},
      {R"({"exportKys": {"path": "a.kys", "pth": "b.kys"}})",
       "unknown parameter `exportKys.pth`; `exportKys` takes path; did you mean `exportKys.path`?"},
      {R"({"reset": ["edit.undo", 3]})", "`reset[1]` must be a string, not 3"},
      {R"({"summarize": {"path": "  "}})", "`path` must be a non-empty string"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(run(c.params)),
              std::string("invalid parameters for `edit.keyboardShortcuts`: ") + c.error)
        << c.params;
    EXPECT_EQ(prefs(), before) << c.params;
  }
  auto unknown = run(R"({"set": {"no.such": "F9"}, "allowUnknown": true})");
  ASSERT_TRUE(unknown) << error_of(unknown);
  EXPECT_EQ(prefs().shortcuts.at("no.such"), "F9");
}

// A parameter can be present without asking for anything: `reset: false` is no step and leaves the
// revision alone, while an empty list is a step that names no items and still raises the revision
// by one.
TEST_F(Shortcuts, ResetFilterAndWhatCountsAsAChange) {
  prefs().shortcuts["edit.undo"] = "F9";
  std::uint64_t revision = session.prefs_revision;
  EXPECT_EQ(error_of(run(R"({"reset": false, "set": "x"})")),
            "invalid parameters for `edit.keyboardShortcuts`: `set` must be an object, not \"x\"");
  ASSERT_TRUE(run(R"({"reset": false})"));
  EXPECT_EQ(session.prefs_revision, revision);
  ASSERT_TRUE(run(R"({"reset": []})"));
  EXPECT_EQ(session.prefs_revision, revision + 1);
  ASSERT_TRUE(run(R"({"reset": ["edit.undo"]})"));
  EXPECT_TRUE(prefs().shortcuts.empty());

  auto zoom = run(R"({"filter": "ZOOM"})");
  ASSERT_TRUE(zoom);
  ASSERT_FALSE((*zoom)["commands"].empty());
  for (const Value& e : (*zoom)["commands"]) {
    const std::string text = e["id"].get<std::string>() + e["label"].get<std::string>();
    std::string lower = text;
    // std::tolower is undefined for negative values, which a plain char can give for the bytes of
    // non-ASCII labels, hence the cast.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(lower.find("zoom"), std::string::npos) << text;
  }
  const auto all = run(R"({"filter": ""})");
  // An empty filter is still a filter: it matches the whole listing, while a call without one
  // lists nothing.
  EXPECT_EQ((*all)["commands"].size(), (*run(R"({"list": true})"))["commands"].size());
  for (const Value& e : (*all)["commands"]) {
    if (e["id"] == "view.zoomIn") { EXPECT_EQ(e["defaultAlternates"], parse(R"(["Cmd++"])")); }
    if (e["id"] == "tools.select.move") { EXPECT_EQ(e["tool"], true); }
    if (e["id"] == "tools.temporary.hand") { EXPECT_EQ(e["menu"], parse(R"(["Tools", "Temporary"])")); }
  }
}

// A set is a saved copy of the bindings, and the active set is a name beside the live ones. The
// two can differ, which the reply reports as `modified`.
TEST_F(Shortcuts, NamedSets) {
  // `set` takes effect before `saveSet` in the same call, so the new set already contains F9. The
  // name is trimmed.
  ASSERT_TRUE(run(R"({"set": {"edit.undo": "F9"}, "saveSet": "  Mine "})"));
  EXPECT_EQ(prefs().shortcut_set, "Mine");
  EXPECT_EQ(prefs().shortcut_sets.at("Mine").shortcuts.at("edit.undo"), "F9");
  // The built-in set is found regardless of case and outer spaces, and being active it is reported
  // as an empty name. Saved sets need the exact case, so `mine` does not find `Mine`.
  auto r = run(R"({"useSet": "  zelvora ostrel defaults "})");
  ASSERT_TRUE(r);
  EXPECT_TRUE(prefs().shortcuts.empty());
  EXPECT_EQ((*r)["activeSet"], "");
  EXPECT_EQ(error_of(run(R"({"useSet": "mine"})")),
            "invalid parameters for `edit.keyboardShortcuts`: no shortcut set named `mine`");
  ASSERT_TRUE(run(R"({"useSet": "Mine"})"));
  EXPECT_EQ(prefs().shortcuts.at("edit.undo"), "F9");

  // Deleting the active set unmarks it and leaves the bindings, which now differ from the built-in set.
  r = run(R"({"deleteSet": "Mine"})");
  EXPECT_EQ((*r)["activeSet"], "");
  EXPECT_EQ((*r)["modified"], true);
  EXPECT_EQ(prefs().shortcuts.at("edit.undo"), "F9");

  struct Case {
    const char* params;
    const char* error;
  };
  const std::string long_name(65, 'n');
  const Case cases[] = {
      {R"({"saveSet": "   "})", "a set needs a name"},
      {R"({"saveSet": "a\u0007b"})", "a set name can't contain control characters"},
      {R"({"saveSet": "ZELVORA OSTREL DEFAULTS"})", "`Zelvora Ostrel Defaults` is the built-in set"},
      {R"({"saveSet": 3})", "`saveSet` is a set name"},
      {R"({"sets": []})", "`sets` maps set names to {shortcuts, alternateShortcuts}"},
      {R"({"sets": {"A": {"shortcuts": {"edit.copy": "Cmd+"}}}})",
       "set `A`: `Cmd+` for `edit.copy` is not a valid shortcut (e.g. Cmd+Shift+N, F7)"},
      {R"({"sets": {"A": {"alternateShortcuts": {"x": ["1","2","3","4","5","6","7","8","9"]}}}})",
       "set `A`: `x`: at most 8 alternate shortcuts (got 9)"},
      {R"({"sets": {"A": {"alternateShortcuts": {"x": "F3"}}}})",
       "set `A`: invalid type: string \"F3\", expected a sequence"},
      {R"({"activeSet": "B"})", "no shortcut set named `B`"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_of(run(c.params)),
              std::string("invalid parameters for `edit.keyboardShortcuts`: ") + c.error)
        << c.params;
  EXPECT_TRUE(run(R"({"saveSet": ")" + std::string(64, 'n') + "\"}"));
  EXPECT_EQ(error_of(run(R"({"saveSet": ")" + long_name + "\"}")),
            "invalid parameters for `edit.keyboardShortcuts`: a set name is at most 64 characters");

  // "sets" runs before "saveSet": the snapshot lands in the new map.
  r = run(R"({"sets": {"A": {"shortcuts": {"edit.copy": ""}}}, "saveSet": "B"})");
  ASSERT_TRUE(r) << error_of(r);
  // `sets` replaces the whole map: the set with the 64-letter name saved above is gone, and A and
  // the snapshot B are left.
  EXPECT_EQ((*r)["sets"], parse(R"(["A", "B"])"));
  // `activeSet` marks a set without loading it, in contrast to `useSet`. The live edit.undo
  // override is not part of A, so the reply says modified.
  r = run(R"({"activeSet": "A"})");
  EXPECT_EQ((*r)["activeSet"], "A");
  EXPECT_EQ((*r)["modified"], true);
  // Builds s0 to s63, exactly the limit of 64. The comma goes in front of each entry but the
  // first, since JSON allows no trailing one.
  std::string many = R"({"sets": {)";
  for (int i = 0; i < 64; ++i) many += (i ? "," : "") + std::string("\"s") + std::to_string(i) + "\": {}";
  ASSERT_TRUE(run(many + "}}"));
  EXPECT_EQ(error_of(run(R"({"saveSet": "new"})")),
            "invalid parameters for `edit.keyboardShortcuts`: at most 64 shortcut sets");
  // Overwriting a set adds none, so saving as s3 works while the map is full.
  EXPECT_TRUE(run(R"({"saveSet": "s3"})"));
}

// Reading is lenient about single entries and strict about the file as a whole: unusable commands
// and tools are dropped without an error, while a wrong root, a document type or an oversized text
// is refused.
TEST(KysFiles, ReadingKeepsWhatIsUsable) {
  const std::string text =
      "\xEF\xBB\xBF\xEF\xBB\xBF<?xml version=\"1.0\"?>\n"
      "<k:photoshop-keyboard-shortcuts xmlns:k=\"urn:x\" filename=\"$$$/x/My Set=My Set\">"
      "<group><command name=\" Save As... \"><shortcut> Ctrl+Shift+S </shortcut><shortcut>  "
      "</shortcut></command></group>"
      "<command name=\"Empty\"><shortcut></shortcut></command>"
      "<command name=\"  \"><shortcut>F1</shortcut></command>"
      "<command name=\"Undo\" qv-id=\" edit.undo "
      "\"><shortcut>Ctrl+Alt+Z</shortcut><x><shortcut>F2</shortcut></x></command>"
      "<tool>V</tool><tool name=\"Move Tool\">v</tool><tool name=\"Blank\"> </tool>"
      "</k:photoshop-keyboard-shortcuts>";
  auto set = kys::parse(text);
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(set->name, "My Set");
  // Save As... and Undo remain: `Empty` has no key, and the blank name gives nothing to match by.
  ASSERT_EQ(set->commands.size(), 2u);
  EXPECT_EQ(set->commands[0].name, "Save As...");
  EXPECT_EQ(set->commands[0].shortcuts, std::vector<std::string>{"Ctrl+Shift+S"});
  EXPECT_EQ(set->commands[1].qv_id, "edit.undo");
  EXPECT_EQ(set->commands[1].shortcuts.size(), 1u);
  // Counts the tools that have a key, V and v, whether named or not; the list below needs both a
  // name and a key, which leaves Move Tool.
  EXPECT_EQ(set->tool_count, 2u);
  ASSERT_EQ(set->tools.size(), 1u);
  // A file that uses Ctrl and no Cmd is taken as a Windows file, where Ctrl stands for Cmd. The
  // Cmd in the next text makes that one a Mac file, whose Ctrl is kept as Ctrl.
  EXPECT_TRUE(set->windows);
  EXPECT_EQ(kys::to_ours(*set, "Ctrl+Alt+Z"), "Cmd+Alt+Z");

  const auto mixed = kys::parse(
      "<photoshop-keyboard-shortcuts><command name=\"a\"><shortcut>Cmd+A</shortcut></command>"
      "<command name=\"b\"><shortcut>Ctrl+Tab</shortcut></command></photoshop-keyboard-shortcuts>");
  EXPECT_FALSE(mixed->windows);
  EXPECT_EQ(kys::to_ours(*mixed, "Ctrl+Tab"), "Ctrl+Tab");

  EXPECT_EQ(kys::parse("<shortcuts/>").error(),
            "not a keyboard shortcut set (.kys): no <photoshop-keyboard-shortcuts> root");
  EXPECT_EQ(kys::parse("<!DOCTYPE x [<!ENTITY a \"b\">]><photoshop-keyboard-shortcuts/>").error(),
            "not a keyboard shortcut set (.kys): document type declarations are not allowed");
  EXPECT_TRUE(kys::parse("<photoshop-keyboard-shortcuts")
                  .error()
                  .starts_with("not a keyboard shortcut set (.kys): "));
  // 4194305 is 4 × 1024 × 1024 + 1, one byte over. The blanks have no root either, so this message
  // needs the size to be checked first.
  EXPECT_EQ(kys::parse(std::string(4194305, ' ')).error(),
            "not a keyboard shortcut set (.kys): larger than 4 MiB");
}

TEST(KysFiles, WritingAndReadingBack) {
  // Modifiers are renamed and put in a fixed order, Opt, Shift, then Cmd: `Cmd+Alt+Shift+K` comes
  // out as `Opt+Shift+Cmd+K`.
  EXPECT_EQ(kys::photoshop_key("Cmd+Shift+S"), "Shift+Cmd+S");
  EXPECT_EQ(kys::photoshop_key("Cmd+Alt+Shift+K"), "Opt+Shift+Cmd+K");
  EXPECT_EQ(kys::photoshop_key("Ctrl+Tab"), "Control+Tab");
  EXPECT_EQ(kys::photoshop_key("Cmd++"), "Cmd++");
  // The plus key alone is written as itself, so a binding to it survives an export.
  EXPECT_EQ(kys::photoshop_key("+"), "+");
  EXPECT_EQ(kys::photoshop_key("Cmd+"), std::nullopt);
  // An entry holds the id, the label, its shortcuts and whether it is a tool. The keyless `Cmd+`
  // is skipped next to V, and `none`, which has nothing else, is missing from the output. The tool
  // comes first here but is written after the commands.
  const std::vector<kys::Entry> entries = {{"tools.select.move", "Move Tool", {"V", "Cmd+"}, true},
                                           {"file.open", "Open\u2026", {"Cmd+O", "Cmd+Alt+O"}, false},
                                           {"a&b", "Say \"hi\" <'x'>", {"F1"}, false},
                                           {"none", "None", {"Cmd+"}, false}};
  const std::string text = kys::write(" Mine & Co ", entries);
  EXPECT_EQ(
      text,
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<photoshop-keyboard-shortcuts version=\"4\" filename=\"$$$/FileName/Presets/KeyboardCustomization/"
      "Mine &amp; Co=Mine &amp; Co\">\n"
      "\t<command kind=\"static\" name=\"Open...\" qv-id=\"file.open\"><shortcut>Cmd+O</shortcut>"
      "<shortcut>Opt+Cmd+O</shortcut></command>\n"
      "\t<command kind=\"static\" name=\"Say &quot;hi&quot; &lt;&apos;x&apos;&gt;\" qv-id=\"a&amp;b\">"
      "<shortcut>F1</shortcut></command>\n"
      "\t<tool name=\"Move Tool\" qv-id=\"tools.select.move\">V</tool>\n"
      "</photoshop-keyboard-shortcuts>\n");
  auto back = kys::parse(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->name, "Mine & Co");
  EXPECT_FALSE(back->windows);
  EXPECT_EQ(back->commands[0].qv_id, "file.open");
  EXPECT_EQ(kys::to_ours(*back, back->commands[0].shortcuts[1]), "Cmd+Alt+O");
}

// Importing a file that merely repeats the built-ins must not leave overrides for registered
// commands, so the import has to compare each key with the built-in before storing it.
TEST_F(Shortcuts, AnExportOfAFreshRecordImportsBackToNothing) {
  auto exported = run(R"({"exportKys": true})");
  ASSERT_TRUE(exported);
  const std::string text = (*exported)["kys"].get<std::string>();
  auto parsed = kys::parse(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->name, "Zelvora Ostrel Defaults");
  auto imported = run(Value{{"importKys", text}}.dump());
  ASSERT_TRUE(imported) << error_of(imported);
  const Value& report = (*imported)["import"];
  // Only items off the menus cannot be matched.
  for (const Value& name : report["unknown"]) {
    bool off_menus = false;
    // An unmatched label is accepted when some item with that label has no menu or is a hold key.
    for (const auto& item : cmds::prefs_cmds::bindable_items())
      if (item.label == name.get<std::string>() &&
          (item.menu.empty() || item.kind == cmds::prefs_cmds::BindKind::Hold))
        off_menus = true;
    EXPECT_TRUE(off_menus) << name;
  }
  EXPECT_EQ(report["unreadable"], Value::array());
  EXPECT_EQ(report["unknownTools"], Value::array());
  EXPECT_EQ(report["windows"], false);
  // Guards against a round trip that passes because nothing was matched.
  EXPECT_GT(report["imported"].get<int>(), 50);
  // Registered commands come back to their built-ins; editor items keep explicit entries.
  EXPECT_FALSE(prefs().shortcuts.contains("edit.copy"));
  EXPECT_FALSE(prefs().shortcuts.contains("tools.select.move"));
  EXPECT_EQ(prefs().shortcuts.at("file.open"), "Cmd+O");
  EXPECT_TRUE(prefs().alternate_shortcuts.empty()) << Value(prefs().alternate_shortcuts).dump();
}

// The file order does not decide the main key. Copy lists F3 before Cmd+C, but Cmd+C is the
// built-in and becomes the main key, with F3 as alternate; as both equal the built-ins, no
// override is stored.
TEST_F(Shortcuts, ImportMatchesByLabelAndChoosesTheBuiltIn) {
  const std::string text = R"(<photoshop-keyboard-shortcuts>
    <command name="Save As..."><shortcut>Cmd+Alt+S</shortcut></command>
    <command name="Copy"><shortcut>F3</shortcut><shortcut>Cmd+C</shortcut></command>
    <command name="Cut"><shortcut>F6</shortcut><shortcut>F7</shortcut><shortcut>F8</shortcut><shortcut>F9</shortcut>
      <shortcut>F10</shortcut><shortcut>F11</shortcut><shortcut>F12</shortcut><shortcut>F13</shortcut>
      <shortcut>F14</shortcut><shortcut>F15</shortcut></command>
    <command name="Paste"><shortcut>Cmd+Tab</shortcut></command>
    <command name="Nothing Like It"><shortcut>F1</shortcut></command>
    <command name="Undo"><shortcut>Cmd+</shortcut></command>
    <tool name="Move Tool">v</tool><tool name="Brush Tool">Shift+M</tool><tool name="Lasso Tool">Q</tool>
    <tool name="Nope Tool">N</tool>
  </photoshop-keyboard-shortcuts>)";
  auto r = run(Value{{"importKys", text}}.dump());
  ASSERT_TRUE(r) << error_of(r);
  const Value& report = (*r)["import"];
  EXPECT_EQ(report["set"]["file.saveAs"], "Cmd+Alt+S");
  EXPECT_EQ(report["set"]["edit.copy"], "Cmd+C");
  EXPECT_EQ(report["alternateKeys"]["edit.copy"], parse(R"(["F3"])"));
  // Cut lists ten keys, F6 to F15: one becomes the main key and nine are left, of which eight fit
  // the limit. The count below still includes the ninth: 1 from Copy plus 9 from Cut.
  EXPECT_EQ(report["alternateKeys"]["edit.cut"].size(), 8u);
  EXPECT_EQ(report["alternates"], 1 + 9);
  EXPECT_EQ(report["reserved"], parse(R"(["edit.paste: Cmd+Tab"])"));
  EXPECT_EQ(report["unknown"], parse(R"(["Nothing Like It"])"));
  EXPECT_EQ(report["unreadable"], parse(R"(["Undo"])"));
  EXPECT_EQ(report["tools"], parse(R"({"tools.select.lasso": "Q", "tools.select.move": "V"})"));
  EXPECT_EQ(report["unknownTools"], parse(R"(["Nope Tool"])"));
  // Counts the tool elements read, so it includes Brush Tool with its Shift+M, which appears in
  // neither list above, and the unknown Nope Tool.
  EXPECT_EQ(report["toolKeys"], 4);
  EXPECT_EQ(prefs().shortcuts.at("file.saveAs"), "Cmd+Alt+S");
  EXPECT_FALSE(prefs().shortcuts.contains("edit.copy"));            // back to its built-in
  EXPECT_FALSE(prefs().alternate_shortcuts.contains("edit.copy"));  // equal to the built-in alternates
  EXPECT_FALSE(prefs().shortcuts.contains("edit.paste"));
  // V is the built-in key of this tool: the report lists it, but no entry is stored.
  EXPECT_FALSE(prefs().shortcuts.contains("tools.select.move"));
  EXPECT_EQ(prefs().shortcuts.at("tools.select.lasso"), "Q");
  // An explicit entry wins over the imported one.
  auto explicit_wins = run(Value{{"importKys", text}, {"set", {{"file.saveAs", "F4"}}}}.dump());
  ASSERT_TRUE(explicit_wins) << error_of(explicit_wins);
  EXPECT_EQ(prefs().shortcuts.at("file.saveAs"), "F4");
}

TEST_F(Shortcuts, ImportAndExportPathsGoThroughTheFileAccessPolicy) {
  const ostrel::test_support::TempFolder temp("ostrel-kys");
  const fs::path dir = temp.path();
  const std::string kys_path = (dir / "in.kys").string();
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the command reads it.
  std::ofstream(kys_path) << "<photoshop-keyboard-shortcuts/>";
  EXPECT_EQ(error_of(run(Value{{"importKys", {{"path", dir.string()}}}}.dump())),
            "invalid parameters for `edit.keyboardShortcuts`: " + dir.string() +
                ": not a file of at most 4096 KiB");
  EXPECT_EQ(error_of(run(R"({"importKys": {"path": " "}})")),
            "invalid parameters for `edit.keyboardShortcuts`: `importKys.path` is a .kys file");
  EXPECT_EQ(error_of(run(R"({"importKys": 3})")),
            "invalid parameters for `edit.keyboardShortcuts`: `importKys` is the text of a .kys file, or {\"path\": …}");
  // A root with no children is a valid set, so this import succeeds with nothing to bring in.
  ASSERT_TRUE(run(Value{{"importKys", {{"path", kys_path}}}}.dump()));

  // An export to a folder fails before anything is written, also the summary beside it.
  const std::string html = (dir / "s.html").string();
  EXPECT_EQ(
      error_of(run(Value{{"exportKys", {{"path", dir.string()}}}, {"summarize", {{"path", html}}}}.dump())),
      "invalid parameters for `edit.keyboardShortcuts`: " + dir.string() + ": is a folder");
  EXPECT_FALSE(fs::exists(html));
  auto written = run(
      Value{{"exportKys", {{"path", (dir / "out.kys").string()}}}, {"summarize", {{"path", html}}}}.dump());
  ASSERT_TRUE(written) << error_of(written);
  EXPECT_EQ((*written)["htmlPath"], html);
  EXPECT_FALSE(written->contains("kys"));
  EXPECT_TRUE(fs::exists(dir / "out.kys"));

  {
    const auto refuse = std::make_shared<const file_access::PolicyFn>(
        [](const fs::path&, file_access::Access) -> std::expected<void, std::string> {
          return std::unexpected(std::string("outside the allowed folders"));
        });
    file_access::Scope scope(refuse);
    EXPECT_NE(error_of(run(Value{{"importKys", {{"path", kys_path}}}}.dump())).find("is not allowed"),
              std::string::npos);
    EXPECT_NE(error_of(run(Value{{"exportKys", {{"path", (dir / "x.kys").string()}}}}.dump()))
                  .find("is not allowed"),
              std::string::npos);
    // The refusal comes before the target is created, so not even an empty file is left.
    EXPECT_FALSE(fs::exists(dir / "x.kys"));
  }
  fs::remove_all(dir);
}

TEST(ShortcutSummary, EscapedGroupsOfKeyedEntries) {
  using cmds::prefs_cmds::SummaryGroup;
  // The first group has one entry without shortcuts, so it must vanish together with its heading.
  // `Cmd + "X"` with its spaces is shown as given, apart from the escaping, for both values of the
  // platform flag.
  const std::vector<SummaryGroup> groups = {
      {"Empty", {{"Nothing", {}}}},
      {"A & B", {{"<Cut>", {"Cmd+Alt+Shift+K", "Cmd+Ctrl+F"}}, {"Plus", {"Cmd++", "Cmd + \"X\""}}}},
  };
  const std::string mac = cmds::prefs_cmds::summarize("T \"1\"", groups, true);
  EXPECT_NE(mac.find("<title>T &quot;1&quot;</title>"), std::string::npos);
  EXPECT_NE(mac.find("<h1>T &quot;1&quot;</h1>"), std::string::npos);
  EXPECT_EQ(mac.find("Empty"), std::string::npos);
  EXPECT_NE(mac.find("<h2>A &amp; B</h2>"), std::string::npos);
  EXPECT_NE(mac.find("<tr><td>&lt;Cut&gt;</td><td>Cmd+Option+Shift+K, Cmd+Control+F</td></tr>"),
            std::string::npos);
  EXPECT_NE(mac.find("<td>Cmd++, Cmd + &quot;X&quot;</td>"), std::string::npos);
  const std::string pc = cmds::prefs_cmds::summarize("T", groups, false);
  // Off the Mac, Cmd is shown as Ctrl, so `Cmd+Ctrl+F` would name Ctrl twice; it is folded into
  // `Ctrl+F`.
  EXPECT_NE(pc.find("<td>Ctrl+Alt+Shift+K, Ctrl+F</td>"), std::string::npos);
  EXPECT_NE(pc.find("<td>Ctrl++, Cmd + &quot;X&quot;</td>"), std::string::npos);
  EXPECT_EQ(cmds::prefs_cmds::summarize("T", {}, true).find("<table>"), std::string::npos);
  EXPECT_TRUE(pc.ends_with("</body></html>\n"));
}

}  // namespace
}  // namespace ostrel::engine
