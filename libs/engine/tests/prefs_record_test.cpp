// The preferences record: its JSON form read by the common rules, the checks of single paths, the
// reset of a path, the shortcut notation and typed lengths.
#include <gtest/gtest.h>

#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/prefs.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;

// The result is dereferenced unchecked, so `text` must be well-formed JSON.
Value parse(std::string_view text) {
  return *base::json::parse(text);
}

// Success is returned as an empty string, so a table row whose expected error is "" asserts that
// the text reads.
std::string read_error(std::string_view text) {
  auto r = preferences_from_json(parse(text));
  return r ? std::string() : r.error();
}

TEST(PreferencesRecord, DefaultsAndTheWrittenForm) {
  const Value json = Preferences().to_json();
  ASSERT_EQ(json.size(), 35u);
  // Keys come out in alphabetical order, so the first and last ones pin the order of the written
  // form. `interface` is checked in the same way below.
  EXPECT_EQ(json.begin().key(), "alternateShortcuts");
  EXPECT_EQ(std::prev(json.end()).key(), "workspaces");
  EXPECT_EQ(json["shortcuts"], Value::object());
  EXPECT_EQ(json["shortcutSet"], "");
  EXPECT_EQ(json["workspaceLocked"], false);
  EXPECT_TRUE(json["lastBrush"].is_null());
  EXPECT_TRUE(json["performance"]["renderingMode"].is_null());
  EXPECT_EQ(json["scratchDisks"], parse(R"j({"disks": [{"enabled": true, "path": "(system temp)"}]})j"));
  EXPECT_EQ(json["tools"]["pressureCurve"], parse("[[0.0, 0.0], [1.0, 1.0]]"));
  // The bit depth is written as a string. Reading the number 16 here is an error, as the table in
  // the next test shows.
  EXPECT_EQ(json["rawDefaults"]["bitDepth"], "16");
  EXPECT_EQ(json["interface"].begin().key(), "appearanceMode");
  EXPECT_EQ(json["scriptEvents"], parse(R"({"bindings": [], "enabled": false})"));
  // Every key reads back as written.
  auto back = preferences_from_json(json);
  // The error text can be streamed here because the message is evaluated only when the assertion
  // fails.
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, Preferences());
  EXPECT_EQ(*preferences_from_json(Value::object()), Preferences());
  // A section may also be given as an array of its fields in order, so an empty array leaves each
  // field at its default, just as an empty object does.
  EXPECT_EQ(*preferences_from_json(Value::array()), Preferences());
}

TEST(PreferencesRecord, ReadingFollowsTheCommonRules) {
  struct Case {
    const char* json;
    const char* error;  // "" when it reads
  };
  // An enum reads from its name or from a map with that single key, as in {"adobe": null}, but not
  // from a number. A null is refused where a section or a string is expected, yet accepted for
  // `panelLayout`. Whole-number fields take neither -1 nor 1000.0. The error text is compared word
  // for word, down to the backquotes and the list of allowed names.
  const Case cases[] = {
      {R"({"general": null})", "invalid type: null, expected struct General"},
      {R"({"general": {}, "colorSettings": 1, "colors": 2, "interface": {"Theme": "x"}})", ""},
      {R"({"shortcutSet": null})", "invalid type: null, expected a string"},
      {R"({"panelLayout": null, "viewExtras": {"any": [1]}})", ""},
      {R"({"general": {"colorPicker": {"adobe": null}}})", ""},
      {R"({"general": {"colorPicker": {}}})", "invalid value: map, expected map with a single key"},
      {R"({"interface": {"uiScale": 100}})", "invalid type: integer `100`, expected string or map"},
      {R"({"interface": {"darkTheme": "proLight"}})",
       "unknown variant `proLight`, expected one of `pro`, `proMedium`, `studio`, `solarizedDark`, "
       "`adwaitaDark`, "
       "`breezeDark`, `softDark`"},
      {R"({"interface": {"notificationDurationSeconds": -1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"tools": {"nudgeBundlePauseMs": 1000.0}})", "invalid type: floating point `1000.0`, expected u32"},
      {R"({"tools": {"pressureCurve": [[0, 0, 0]]}})", "invalid length 3, expected fewer elements in array"},
      {R"({"historyLog": {"filePath": null}})", "invalid type: null, expected a string"},
      {R"({"export": {"quickExportFormat": "jpeg"}})",
       "unknown variant `jpeg`, expected one of `png`, `jpg`, `gif`, `webp`, `avif`"},
      {R"({"export": {"quickExportLocation": "here"}})",
       "unknown variant `here`, expected `ask` or `sameFolder`"},
      {R"({"fileHandling": {"recentFiles": ["a", 1]}})", "invalid type: integer `1`, expected a string"},
      {R"({"performance": {"linuxDisplayServer": "X11"}})",
       "unknown variant `X11`, expected `auto` or `x11`"},
      {R"({"rawDefaults": {"bitDepth": 16}})", "invalid type: integer `16`, expected string or map"},
      {R"({"rawDefaults": {"resolution": "300"}})", "invalid type: string \"300\", expected f64"},
      {R"({"type": {"recentFonts": 12.5}})", "invalid type: floating point `12.5`, expected u32"},
      {R"({"shortcutSets": {"a": "x"}})", "invalid type: string \"x\", expected struct ShortcutSet"},
      {R"({"shortcutSets": []})", "invalid type: sequence, expected a map"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error(c.json), c.error) << c.json;

  // The record's 35 keys in declaration order, then one more.
  std::string positional = "[";
  // 21 empty objects and the 15 values appended below make 36 elements, one more than the record
  // has keys. Each of the first 35 must suit the type of its slot, or a type error would be
  // reported before the length. A new key in the record has to be added here at its place.
  for (int i = 0; i < 21; ++i) positional += "{},";
  positional += R"("", {}, {}, [], {}, false, null, {}, null, null, null, null, null, {}, null])";
  EXPECT_EQ(read_error(positional), "invalid length 36, expected fewer elements in array");
}

TEST(PreferencesRecord, MissingKeysTakeTheRecordsOwnDefaults) {
  // Three sections are given as arrays, which fill their fields in order: [false, 8080] sets
  // `allow_agent_control` and then `control_port`. Fields past the end of the array keep their
  // defaults.
  auto p = preferences_from_json(parse(R"({
    "transparencyAndGamut": ["small", "custom"],
    "historyLog": [true],
    "integrations": [false, 8080],
    "enhancedControls": {"rotateViewWithTrackpad": true},
    "guidesGridAndSlices": {"gridlineEvery": 2, "guideStyle": {"dots": null}},
    "scratchDisks": {"disks": [{"path": "/a"}, {"enabled": true}]},
    "interface": {"favoriteThemes": ["pro", "pro"]}
  })"));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->transparency_and_gamut.grid_size, prefs::CheckerSize::Small);
  EXPECT_EQ(p->transparency_and_gamut.grid_colors, prefs::CheckerColors::Custom);
  EXPECT_EQ(p->transparency_and_gamut.custom_dark, "#cccccc");
  EXPECT_TRUE(p->history_log.enabled);
  EXPECT_EQ(p->history_log.detail, prefs::LogDetail::Concise);
  EXPECT_FALSE(p->integrations.allow_agent_control);
  EXPECT_EQ(p->integrations.control_port, 8080u);
  // Another key of this section was given, and this one still falls back to true.
  EXPECT_TRUE(p->enhanced_controls.touch_gestures);
  EXPECT_EQ(p->guides_grid_and_slices.gridline_every, 2.0);
  EXPECT_EQ(p->guides_grid_and_slices.guide_style, prefs::LineStyle::Dots);
  ASSERT_EQ(p->scratch_disks.disks.size(), 2u);
  // A disk without `enabled` reads as disabled, although the one disk in the default list is
  // enabled. The default list does not serve as a pattern for the entries of a list that is given.
  EXPECT_FALSE(p->scratch_disks.disks[0].enabled);
  EXPECT_EQ(p->scratch_disks.disks[1].path, "");
  // Reading accepts the repeated theme. `set` refuses the same list as a duplicate.
  EXPECT_EQ(p->interface.favorite_themes.size(), 2u);
  // A list given as empty stays empty and does not get the default disk back.
  EXPECT_TRUE(
      preferences_from_json(parse(R"({"scratchDisks": {"disks": []}})"))->scratch_disks.disks.empty());
}

TEST(PreferencesRecord, ACopyIsDeep) {
  Preferences a;
  a.workspaces["w"] = PrefsJson(parse(R"({"x": [1]})"));
  Preferences b = a;
  // `get` hands out the JSON value for changing in place, so the copy must hold its own value or
  // the push would show up in `a`.
  b.workspaces["w"].get()["x"].push_back(2);
  b.shortcuts["a"] = "F1";
  EXPECT_EQ(a.workspaces["w"].get(), parse(R"({"x": [1]})"));
  EXPECT_TRUE(a.shortcuts.empty());
}

TEST(PreferencesSet, EachPathIsCheckedBeforeItIsStored) {
  struct Case {
    const char* path;
    const char* value;
    const char* error;  // "" when it is stored
  };
  // Some failures come from a rule for the single path, such as the range 1..1000. Others come
  // from the reader and carry the prefix "invalid value for". Limits are inclusive, so 1000 is
  // stored and 1001 is not. `interface.uiScale` takes the string "100" but not the number, and a
  // colour may start with more than one #. After `shortcuts.` the rest of the path is one key,
  // dots included, so `shortcuts.edit.copy` names the command `edit.copy`.
  const Case cases[] = {
      {"performance.historyStates", "1001", "`performance.historyStates` must be within 1..1000 (got 1001)"},
      {"performance.historyStates", "1000", ""},
      {"performance.historyStates", "\"5\"", "`performance.historyStates` must be a number"},
      {"guidesGridAndSlices.gridlineEvery", "0",
       "`guidesGridAndSlices.gridlineEvery` must be within 0.001..10000 (got 0)"},
      {"export.jpegQuality", "2.5",
       "invalid value for `export.jpegQuality`: invalid type: floating point `2.5`, expected u32"},
      {"interface.uiScale", "100",
       "`interface.uiScale` must be one of auto|75|80|85|90|95|100|125|150|175|200|250|300"},
      {"interface.uiScale", "\"110\"",
       "`interface.uiScale` must be one of auto|75|80|85|90|95|100|125|150|175|200|250|300 (got `110`)"},
      {"interface.uiScale", "\"100\"", ""},
      {"performance.renderingMode", "null", ""},
      {"interface.favoriteThemes", R"(["pro","pro"])", "duplicate favorite theme `pro`"},
      {"interface.favoriteThemes", R"(["foo"])", "unknown favorite theme `\"foo\"`"},
      {"interface.favoriteThemes", "[7]", "unknown favorite theme `7`"},
      {"interface.favoriteThemes", "{}", "`interface.favoriteThemes` must be a list of theme ids"},
      {"interface.language", "\"en_GB\"",
       "`interface.language` must be `auto` or a language code such as `en` or `ja`"},
      {"interface.language", "\"pt-BR\"", ""},
      {"tools.pressureCurve", "[[0,0]]", "`tools.pressureCurve` needs 2..=16 points (got 1)"},
      {"tools.pressureCurve", "[[0,0],[1,1.5]]",
       "`tools.pressureCurve` points are [input, output] pairs within 0..1 (got [1,1.5])"},
      {"tools.pressureCurve", "[[0,0],[1,1]]", ""},
      {"interface.canvasCustomColor", "\"##A0b0C0\"", ""},
      {"interface.canvasCustomColor", "\"a0b0c\"", "`interface.canvasCustomColor` must be a #rrggbb colour"},
      {"interface.canvasCustomColor", "\"#a0b0cg\"",
       "`interface.canvasCustomColor` must be a #rrggbb colour"},
      {"cursors.brushPreviewColor", "null", "`cursors.brushPreviewColor` must be a #rrggbb colour"},
      {"shortcuts.edit.copy", "5", "shortcut for `edit.copy` must be a string"},
      {"shortcuts.edit.copy", "\"Cmd+\"", "`Cmd+` is not a valid shortcut"},
      {"alternateShortcuts.edit.copy", "[3]",
       "`alternateShortcuts.edit.copy`: alternate shortcut `3` must be a string"},
      {"alternateShortcuts", "[]", "`alternateShortcuts` maps command ids to lists of shortcuts"},
      {"alternateShortcuts", R"({"a": null})",
       "`alternateShortcuts.a`: alternate shortcuts are a list of shortcuts (e.g. [\"F3\"])"},
      {"general.nosuch", "1", "unknown preference `general.nosuch`"},
      {"general.beepWhenDone", "1",
       "invalid value for `general.beepWhenDone`: invalid type: integer `1`, expected a boolean"},
      {"menus.colors.layer.new", "\"pink\"", ""},
  };
  for (const Case& c : cases) {
    // Each case starts from fresh defaults, so a stored value cannot influence the next row.
    Preferences p;
    const Preferences before = p;
    auto r = p.set(c.path, parse(c.value));
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.path << " " << c.value;
    // A refused value must leave the whole record as it was, not just the field named by the path.
    if (!r) { EXPECT_EQ(p, before) << c.path; }
  }
}

TEST(PreferencesSet, KeyedMapsAndNormalisedPaths) {
  Preferences p;
  // The shortcut is stored in its canonical form, not as typed.
  ASSERT_TRUE(p.set("shortcuts.edit.copy", parse("\"cmd+shift+x\"")));
  EXPECT_EQ(p.shortcuts.at("edit.copy"), "Cmd+Shift+X");
  ASSERT_TRUE(p.set("shortcuts.edit.cut", parse("\"\"")));
  // An empty string is kept as an entry of its own, while null removes the entry, as the next step
  // shows.
  EXPECT_EQ(p.shortcuts.at("edit.cut"), "");
  ASSERT_TRUE(p.set("shortcuts.edit.copy", Value()));
  EXPECT_FALSE(p.shortcuts.contains("edit.copy"));
  ASSERT_TRUE(p.set("alternateShortcuts.edit.copy", parse(R"(["f3","F3","shift+f3"])")));
  // Duplicates are dropped after normalising: "f3" and "F3" both become F3, and two of the three
  // entries remain.
  EXPECT_EQ(p.alternate_shortcuts.at("edit.copy"), (std::vector<std::string>{"F3", "Shift+F3"}));
  // An empty part between two dots is skipped, so this path means `general.beepWhenDone`.
  ASSERT_TRUE(p.set("general..beepWhenDone", Value(true)));
  EXPECT_TRUE(p.general.beep_when_done);
  ASSERT_TRUE(p.set("menus.colors.layer.new", Value("red")));
  EXPECT_EQ(p.menus.colors.at("layer.new"), "red");
}

TEST(PreferencesReset, APathGetsItsDefaultBack) {
  Preferences p;
  p.performance.history_states = 3;
  p.performance.effect_cache_mb = 20;
  p.shortcuts["edit.copy"] = "F9";
  p.menus.colors["a"] = "red";
  ASSERT_TRUE(p.reset("performance.historyStates"));
  EXPECT_EQ(p.performance.history_states, 50u);
  // Resetting one field leaves its neighbour in the same section alone.
  EXPECT_EQ(p.performance.effect_cache_mb, 20u);
  ASSERT_TRUE(p.reset("shortcuts.edit.copy"));
  ASSERT_TRUE(p.reset("menus.colors.a"));
  // Resetting a key that a map does not hold succeeds. An unknown field in a section is an error,
  // as checked further down.
  ASSERT_TRUE(p.reset("shortcuts.absent"));
  EXPECT_TRUE(p.shortcuts.empty());
  EXPECT_TRUE(p.menus.colors.empty());
  ASSERT_TRUE(p.reset("performance"));
  // The name of a section resets all of its fields, including the 20 that was still set for the
  // effect cache.
  EXPECT_EQ(p.performance, Preferences::Performance());
  EXPECT_EQ(p.reset("performance.nosuch").error(), "unknown preference `performance.nosuch`");
  p.general.beep_when_done = true;
  // The empty path stands for the whole record.
  ASSERT_TRUE(p.reset(""));
  EXPECT_EQ(p, Preferences());
}

TEST(ShortcutNotation, OneCanonicalForm) {
  struct Case {
    const char* text;
    const char* canonical;  // "" for no shortcut
  };
  // Modifiers are put in the order Cmd, Ctrl, Alt, Shift and repeated ones merge, so
  // "Shift+Cmd+Alt+Ctrl+k" gives "Cmd+Ctrl+Alt+Shift+K". A plus at the end can be the key itself:
  // "Cmd++" is Cmd with the plus key, whereas "Cmd+" has no key and is refused. Named keys get one
  // capital and then small letters, as in "ESCAPE" to "Escape", except that "F1x" keeps its form.
  // Modifier symbols count as modifiers when joined by a plus. Without one, the whole text is
  // taken as a key and left as it is.
  const Case cases[] = {
      {"cmd+shift+x", "Cmd+Shift+X"},
      {"Shift+Cmd+X", "Cmd+Shift+X"},
      {"\u2318+\u21E7+x", "Cmd+Shift+X"},
      {"Shift+Cmd+Alt+Ctrl+k", "Cmd+Ctrl+Alt+Shift+K"},
      {"cmd+cmd+x", "Cmd+X"},
      {"Cmd + X", ""},
      {"Cmd+ x", "Cmd+ x"},
      {"  Cmd+X  ", "Cmd+X"},
      {"\u2318\u21E7N", "\u2318\u21E7N"},
      {"Cmd++", "Cmd++"},
      {"+", "+"},
      {"++", "+"},
      {"Cmd+++", "Cmd++"},
      {"Cmd+X++", ""},
      {"Cmd+", ""},
      {"Cmd++X", "Cmd+X"},
      {"Cmd+Shift", ""},
      {"esc", "Esc"},
      {"ESCAPE", "Escape"},
      {"pageup", "Pageup"},
      {"f12", "F12"},
      {"F1x", "F1x"},
      {"f", "F"},
      {"`", "`"},
      {"\u00DF", "SS"},
      {"", ""},
      // White space that would end up at an outer end of the canonical text.
      {"Control\v+", ""},
      {"X +Cmd", ""},
      {"+ x", ""},
  };
  for (const Case& c : cases) {
    // A refused text gives no value, which `value_or` turns into the "" of the table.
    EXPECT_EQ(prefs::normalize_shortcut(c.text).value_or(""), c.canonical) << c.text;
    // The canonical form is its own canonical form, except where one character's upper case is
    // spelt with two letters, which then read as a named key.
    if (*c.canonical && std::string_view(c.text) != "\u00DF") {
      EXPECT_EQ(prefs::normalize_shortcut(c.canonical).value_or(""), c.canonical) << c.text;
    }
  }

  // The check reads other spellings and any letter case, so "command+tab" is recognised as
  // Cmd+Tab.
  EXPECT_TRUE(prefs::reserved_shortcut("command+tab"));
  EXPECT_TRUE(prefs::reserved_shortcut("CMD+ALT+ESCAPE"));
  // Esc and Escape remain two different key names, and only the latter is reserved in this
  // combination.
  EXPECT_FALSE(prefs::reserved_shortcut("Cmd+Alt+Esc"));
  EXPECT_FALSE(prefs::reserved_shortcut("Ctrl+Tab"));
}

TEST(ShortcutNotation, AlternateLists) {
  struct Case {
    const char* json;
    const char* result;  // the list as JSON, or the error
  };
  // A single string counts as a list of one, and an empty string as an empty list. The limit is 8,
  // so nine keys are refused with the count in the message.
  const Case cases[] = {
      {"\"\"", "[]"},
      {"\"f3\"", R"(["F3"])"},
      {R"(["f3","F3","Shift+F3"])", R"(["F3","Shift+F3"])"},
      {R"(["1","2","3","4","5","6","7","8","9"])", "at most 8 alternate shortcuts (got 9)"},
      {"[3]", "alternate shortcut `3` must be a string"},
      {"null", "alternate shortcuts are a list of shortcuts (e.g. [\"F3\"])"},
      {"{}", "alternate shortcuts are a list of shortcuts (e.g. [\"F3\"])"},
      {R"(["Cmd+"])", "`Cmd+` is not a valid shortcut (e.g. Cmd+Shift+N, F7)"},
  };
  for (const Case& c : cases) {
    // `dump` writes compact JSON without spaces, and the expected lists must be spelt the same
    // way.
    auto r = prefs::alternate_keys(parse(c.json));
    EXPECT_EQ(r ? Value(*r).dump() : r.error(), c.result) << c.json;
  }

  Preferences p;
  // The second argument is the command's main shortcut. No alternates are stored yet, so the
  // built-in F3 is returned.
  EXPECT_EQ(p.alternates("edit.copy", "Cmd+C"), (std::vector<std::string>{"F3"}));
  // An alternate equal to the main shortcut is left out. The comparison uses the canonical form,
  // since "f3" matches F3.
  EXPECT_TRUE(p.alternates("edit.copy", "f3").empty());
  EXPECT_EQ(p.alternates("view.zoomIn", std::nullopt), (std::vector<std::string>{"Cmd++"}));
  EXPECT_TRUE(p.alternates("layer.new.layer", "Cmd+Shift+N").empty());
  // A stored empty list replaces the built-in alternates, which is how a user can have none at
  // all.
  p.alternate_shortcuts["edit.copy"] = {};
  EXPECT_TRUE(p.alternates("edit.copy", "Cmd+C").empty());
}

TEST(TypedLengths, NumberAndUnit) {
  using prefs::Unit;
  struct Case {
    const char* text;
    // The outer optional is empty when the text is no length at all. The inner one is empty when
    // there is a number but no unit, as for "72".
    std::optional<std::pair<double, std::optional<Unit>>> length;
  };
  // A comma is read as the decimal sign, so "2,5 cm" is 2.5 and "1,000px" is 1 pixel, not a
  // thousand. Exponents such as "1e3" are refused. The unit may be in any letter case and may
  // follow a space, but has to match a known spelling in full: "10 centimetres" reads and "10 cms"
  // does not.
  const Case cases[] = {
      {"72", std::pair{72.0, std::optional<Unit>()}},
      {"  72 px ", std::pair{72.0, std::optional(Unit::Pixels)}},
      {"72PX", std::pair{72.0, std::optional(Unit::Pixels)}},
      {"72 Pixels", std::pair{72.0, std::optional(Unit::Pixels)}},
      {"2,5 cm", std::pair{2.5, std::optional(Unit::Centimeters)}},
      {"1,000px", std::pair{1.0, std::optional(Unit::Pixels)}},
      {"3\"", std::pair{3.0, std::optional(Unit::Inches)}},
      {"50%", std::pair{50.0, std::optional(Unit::Percent)}},
      {"12pc", std::pair{12.0, std::optional(Unit::Picas)}},
      {"-0.5in", std::pair{-0.5, std::optional(Unit::Inches)}},
      {"+4mm", std::pair{4.0, std::optional(Unit::Millimeters)}},
      {".5pt", std::pair{0.5, std::optional(Unit::Points)}},
      {"10 centimetres", std::pair{10.0, std::optional(Unit::Centimeters)}},
      {"10 CM", std::pair{10.0, std::optional(Unit::Centimeters)}},
      {"1e3", std::nullopt},
      {"px", std::nullopt},
      {"1.2.3cm", std::nullopt},
      {"", std::nullopt},
      {"10 cms", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(prefs::parse_length(c.text), c.length) << c.text;
  // Outer spaces and the # are optional, and each pair of digits is one channel: FF is 255, 80 is
  // 128 and 00 is 0.
  EXPECT_EQ(prefs::parse_hex(" #FF8000 "), (std::array<std::uint8_t, 3>{255, 128, 0}));
  EXPECT_EQ(prefs::parse_hex("ff8000"), (std::array<std::uint8_t, 3>{255, 128, 0}));
  // Five digits cannot be split into three pairs and give no colour.
  EXPECT_FALSE(prefs::parse_hex("ff800"));
}

TEST(MenuCustomization, EssentialCommandsStayOnTheMenus) {
  // These include the commands for editing menus and shortcuts and for opening the preferences, so
  // a user who hides entries can still get back to the place where they are shown again.
  for (const char* id : {"file.save", "file.saveAs", "file.exit", "edit.menus", "edit.keyboardShortcuts",
                         "edit.preferences.general", "edit.preferences"})
    EXPECT_FALSE(MenuCustomization::hideable(id)) << id;
  EXPECT_TRUE(MenuCustomization::hideable("layer.new.layer"));
  // An id that names no command is still hideable, so a true result does not prove that the
  // command exists.
  EXPECT_TRUE(MenuCustomization::hideable("not.a.command"));
}

}  // namespace
}  // namespace ostrel::engine
