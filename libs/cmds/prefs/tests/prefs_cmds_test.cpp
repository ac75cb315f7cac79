// The preference commands as clients call them: all-or-nothing changes, resets, the dialog pages
// and the menu and toolbar records.
#include <gtest/gtest.h>

#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/session.hpp"
#include "result_readers.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using test::error_of;
using test::parse;

class PrefsCommands : public ::testing::Test {
 protected:
  // One session serves a whole test, so each call sees what the earlier ones changed; every test
  // starts with a new one.
  Session session;
  EngineResult<Value> run(std::string_view id, std::string_view params = "{}") {
    return session.execute(id, parse(params));
  }
};

TEST_F(PrefsCommands, SetIsAllOrNothing) {
  // 1000 is the upper limit itself and must be accepted. The reply maps the path to the stored
  // value.
  auto ok = run("prefs.set", R"({"path": "performance.historyStates", "value": 1000})");
  ASSERT_TRUE(ok) << error_of(ok);
  EXPECT_EQ(*ok, parse(R"({"performance.historyStates": 1000})"));

  // Two snapshots are needed because `colorSettings.*` paths are stored in the session's colour
  // state, outside the preferences record.
  const Preferences before = session.prefs.prefs;
  const ColorSettings colour = session.color.settings;
  // The theme and bpc values are valid; only 5000 is out of range. Neither valid one may remain
  // after the refusal.
  auto r = run("prefs.set", R"({"values": {"interface.theme": "studio", "colorSettings.bpc": false,
                                           "performance.historyStates": 5000}})");
  EXPECT_EQ(
      error_of(r),
      "invalid parameters for `prefs.set`: `performance.historyStates` must be within 1..1000 (got 5000)");
  EXPECT_EQ(session.prefs.prefs, before);
  EXPECT_EQ(session.color.settings, colour);

  // A path without a value gets its own message, while a call with neither names both accepted
  // forms.
  EXPECT_EQ(error_of(run("prefs.set", R"({"path": "x"})")),
            "invalid parameters for `prefs.set`: missing `value`");
  EXPECT_EQ(error_of(run("prefs.set", "{}")),
            "invalid parameters for `prefs.set`: give `path` and `value`, or `values: {path: value, …}`");
}

TEST_F(PrefsCommands, ASectionObjectChangesOnlyItsKeysAndTheThemeLeadsTheAppearance) {
  auto r = run("prefs.set", R"({"path": "interface", "value": {"uiScale": "125"}})");
  ASSERT_TRUE(r) << error_of(r);
  // The reply holds the whole section: the key that was sent and also the theme, still at its
  // default.
  EXPECT_EQ((*r)["interface"]["uiScale"], "125");
  EXPECT_EQ((*r)["interface"]["theme"], "proMedium");
  r = run("prefs.set", R"({"path": "interface.theme", "value": "classic"})");
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, parse(R"({"interface.theme": "classic"})"));
  // Setting the theme alone has to move the appearance mode and the light theme with it.
  EXPECT_EQ(session.prefs.prefs.interface.appearance_mode, AppearanceMode::Light);
  EXPECT_EQ(session.prefs.prefs.interface.light_theme, LightTheme::Classic);
  // A removed shortcut reads back as null.
  r = run("prefs.set", R"({"values": {"shortcuts.edit.copy": null, "shortcuts.edit.cut": "cmd+shift+x"}})");
  ASSERT_TRUE(r) << error_of(r);
  // The shortcut was sent in lower case and comes back in canonical form.
  EXPECT_EQ(*r, parse(R"({"shortcuts.edit.copy": null, "shortcuts.edit.cut": "Cmd+Shift+X"})"));
}

TEST_F(PrefsCommands, GetAndReset) {
  EXPECT_TRUE(run("prefs.get")->contains("colorSettings"));
  // Written straight into the session, so the read is tested without relying on `prefs.set`.
  session.prefs.prefs.shortcuts["file.open"] = "Cmd+Alt+O";
  EXPECT_EQ(*run("prefs.get", R"({"path": "shortcuts.file.open"})"), "Cmd+Alt+O");
  // A trailing dot is not taken as the section itself; the path is refused as unknown.
  EXPECT_EQ(error_of(run("prefs.get", R"({"path": "general."})")),
            "invalid parameters for `prefs.get`: unknown preference `general.`");
  EXPECT_EQ(*run("prefs.get", R"({"path": "colorSettings.workingRgb"})"), "srgb");

  // Three departures from the defaults, each undone by a different form of reset below: a single
  // path, a section, and a call without parameters.
  session.prefs.prefs.performance.history_states = 3;
  session.prefs.prefs.shortcuts["edit.copy"] = "F9";
  session.color.settings.bpc = false;
  // Resetting one shortcut removes the override from the map rather than storing the built-in key,
  // and the reply is null.
  EXPECT_EQ(*run("prefs.reset", R"({"path": "shortcuts.edit.copy"})"), Value());
  EXPECT_FALSE(session.prefs.prefs.shortcuts.contains("edit.copy"));
  auto section = run("prefs.reset", R"({"section": "performance"})");
  ASSERT_TRUE(section) << error_of(section);
  // A section reset replies with the section's values after the reset, here the default of 50.
  EXPECT_EQ((*section)["historyStates"], 50);
  // The empty path resets the record but leaves the colour settings.
  session.prefs.prefs.general.beep_when_done = true;
  auto all = run("prefs.reset", R"({"path": ""})");
  ASSERT_TRUE(all) << error_of(all);
  // Still false from the assignment above, although the whole preferences record is back to its
  // defaults.
  EXPECT_FALSE(session.color.settings.bpc);
  EXPECT_EQ(session.prefs.prefs, Preferences());
  EXPECT_EQ(error_of(run("prefs.reset", R"({"path": "colorSettings.nosuch"})")),
            "invalid parameters for `prefs.reset`: unknown preference `colorSettings.nosuch`");
  EXPECT_EQ(error_of(run("prefs.reset", R"({"path": 5})")),
            "invalid parameters for `prefs.reset`: `path` must be a string, not 5");
  ASSERT_TRUE(run("prefs.reset", R"({})"));
  // Without `path` or `section` the reset reaches the colour settings too, which the empty path
  // left alone.
  EXPECT_TRUE(session.color.settings.bpc);
}

TEST_F(PrefsCommands, PagesShowTheirSection) {
  auto general = run("edit.preferences.general", R"({})");
  ASSERT_TRUE(general) << error_of(general);
  EXPECT_EQ((*general)["section"], "general");
  EXPECT_EQ((*general)["title"], "General");
  // The page shows the same values as the section of the preferences JSON, so the two can't drift
  // apart unnoticed.
  EXPECT_EQ((*general)["values"], session.prefs.prefs.to_json()["general"]);
  // These titles can't be derived from the command id: "Raw" gains a word and "And" becomes an
  // ampersand.
  EXPECT_EQ((*run("edit.preferences.rawDefaults"))["title"], "Camera Raw Defaults");
  EXPECT_EQ((*run("edit.preferences.transparencyAndGamut"))["title"], "Transparency & Gamut");
}

TEST_F(PrefsCommands, MenusHideShowAndColour) {
  struct Case {
    const char* params;
    const char* result;  // the record as JSON, or the error
  };
  // The rows share one session and depend on their order. The fourth hides "a" and "b" once each
  // despite the duplicate, and the fifth adds nothing new. In the sixth `show` wins over `hide`,
  // so "c" stays visible and "a" returns, leaving "b" for the next row. There the colour 3 is
  // skipped without an error, unlike the unknown word "pink". The last row clears the record
  // before its own changes, so neither "b" nor the red colour is left.
  const Case cases[] = {
      {R"({"hide": ["file.save"]})", "invalid parameters for `edit.menus`: `file.save` can't be hidden"},
      {R"({"hide": ["edit.preferences.general"]})",
       "invalid parameters for `edit.menus`: `edit.preferences.general` can't be hidden"},
      {R"({"color": {"edit.copy": "pink"}})",
       "invalid parameters for `edit.menus`: unknown colour `pink` "
       "(none|red|orange|yellow|green|blue|violet|gray)"},
      {R"({"hide": ["a", "a", "b"]})", R"({"colors": {}, "hidden": ["a", "b"]})"},
      {R"({"hide": ["a"]})", R"({"colors": {}, "hidden": ["a", "b"]})"},
      {R"({"hide": ["c"], "show": ["c", "a"]})", R"({"colors": {}, "hidden": ["b"]})"},
      {R"({"color": {"edit.copy": "red", "edit.cut": 3}})",
       R"({"colors": {"edit.copy": "red"}, "hidden": ["b"]})"},
      {R"({"color": {"edit.copy": "none"}, "hide": "x"})", "invalid parameters for `edit.menus`: `hide` must be an array, not \"x\""},
      {R"({"reset": true, "hide": ["x"], "color": {"y": "gray"}})",
       R"({"colors": {"y": "gray"}, "hidden": ["x"]})"},
  };
  for (const Case& c : cases) {
    auto r = run("edit.menus", c.params);
    // The outcome picks the comparison: a record is parsed and dumped on both sides so spacing
    // doesn't matter, an error is compared as plain text.
    EXPECT_EQ(r ? r->dump() : error_of(r), r ? parse(c.result).dump() : c.result) << c.params;
  }
  EXPECT_EQ(error_of(run("edit.toolbar", R"({"order": ["move", "brush"], "hidden": "x"})")),
            "invalid parameters for `edit.toolbar`: `hidden` must be an array, not \"x\"");
  // The message gives the index of the bad element, counted from 0.
  EXPECT_EQ(error_of(run("edit.toolbar", R"({"order": ["move", 5, "brush"]})")),
            "invalid parameters for `edit.toolbar`: `order[1]` must be a string, not 5");
  auto bar = run("edit.toolbar", R"({"order": ["move", "brush"]})");
  ASSERT_TRUE(bar) << error_of(bar);
  // `hidden` was not sent and comes back as an empty array, not as a missing key.
  EXPECT_EQ(*bar, parse(R"({"hidden": [], "order": ["move", "brush"]})"));
  const std::uint64_t revision = session.prefs_revision;
  EXPECT_EQ(*run("edit.toolbar"), *bar);
  // A call without parameters returns the current record and still raises the revision by one.
  EXPECT_EQ(session.prefs_revision, revision + 1);
  // A colour set by path is not limited to the menu colour words.
  ASSERT_TRUE(run("prefs.set", R"({"path": "menus.colors.layer.new", "value": "pink"})"));
  // `edit.menus` refused this same word above.
  EXPECT_EQ(session.prefs.prefs.menus.colors.at("layer.new"), "pink");
}

}  // namespace
}  // namespace ostrel::engine
