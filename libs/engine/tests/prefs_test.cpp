/*
 * Drives the session's preference calls and the plug-in folder step, checking the returned error
 * or warning text as well as the state left behind. A value enters through `set_pref` under a
 * dotted path, lands in `session.prefs.prefs` or `session.color.settings`, and raises
 * `prefs_revision` on success. `apply_prefs` is the separate second stage: it pushes the stored
 * limits into the open histories, the effect cache budget and the missing-glyph switch, and
 * returns warnings. The service slot and the plug-in folder record outlive a single test, so a
 * probe object and a fixture put them back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/compose/effects/cache.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/plugin_folder.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "plugin_folder_step.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;

Value parse(std::string_view text) {
  // The result is dereferenced unchecked, so `text` has to be valid JSON; the malformed values in
  // these tests are wrong in type or range, not in syntax.
  return *base::json::parse(text);
}

// While one lives, the missing-glyph switch records what the session passes it instead of switching
// the text engine. The slots are sealed once the command table is built; the test swaps this one in
// place, on the one thread that runs commands, and puts it back.
class GlyphProtectionProbe {
 public:
  // `slot_` is bound to the live slot first and `saved_` then copies what it holds, so the old
  // function is kept before the body overwrites it.
  GlyphProtectionProbe() : slot_(const_cast<Services&>(services()).missing_glyph_protection), saved_(slot_) {
    // The record is shared by all probes, so values left by an earlier one are dropped here.
    passed().clear();
    // The lambda captures nothing and reaches the record through the static `passed()`, so it does
    // not depend on the address of this probe.
    slot_ = [](bool on) { passed().push_back(on); };
  }
  ~GlyphProtectionProbe() { slot_ = saved_; }
  // A copy would put the saved function back a second time, at the end of its own life, possibly
  // while the first probe is still recording.
  GlyphProtectionProbe(const GlyphProtectionProbe&) = delete;
  GlyphProtectionProbe& operator=(const GlyphProtectionProbe&) = delete;
  static std::vector<bool>& passed() {
    static std::vector<bool> values;
    return values;
  }

 private:
  // Must stay declared before `saved_`: members are initialised in declaration order, and `saved_`
  // is read through this reference.
  decltype(Services::missing_glyph_protection)& slot_;
  decltype(Services::missing_glyph_protection) saved_;
};

// Covers the all-or-nothing rule of `set_pref`: when one key of an object is refused, the keys
// accepted before it are not stored either. In the first case `effectCacheMb` 100 is fine and
// `historyStates` 5000 is out of range, so the session must still hold the old cache size too.
TEST(SessionPrefs, AFailingKeyLeavesPreferencesAndColourSettingsAsTheyWere) {
  struct Case {
    const char* path;
    const char* value;
    const char* error;
  };
  // An empty path hands the value to the root, where each key names a section. A plain 5 there is
  // refused with an empty name between the backticks, and a wrong key below `colorSettings` is
  // reported without its section name.
  const Case cases[] = {
      // The earlier keys of the object were accepted before the failing one.
      {"performance", R"({"effectCacheMb": 100, "historyStates": 5000})",
       "`performance.historyStates` must be within 1..1000 (got 5000)"},
      // The colour settings come first in key order; a later section fails.
      {"", R"({"colorSettings": {"workingRgb": "display-p3"}, "performance": {"historyStates": "many"}})",
       "`performance.historyStates` must be a number"},
      {"", R"({"colorSettings": {"bpc": false}, "nosuch": {"x": 1}})", "unknown preference `nosuch`"},
      {"shortcuts", R"("Cmd+K")", "`shortcuts` needs an object"},
      {"", "5", "`` needs an object"},
      {"interface.theme", R"("Classic")",
       "`interface.theme` must be one of "
       "pro|proMedium|proLightGray|proLight|studio|studioLight|classic|solarizedDark|adwaita|adwaitaDark|"
       "breezeLight|"
       "breezeDark|softDark|softLight (got `Classic`)"},
      {"interface.appearanceMode", "1", "`interface.appearanceMode` must be one of auto|dark|light"},
      {"performance.nosuch", "1", "unknown preference `performance.nosuch`"},
      {"type.missingGlyphProtection", "1",
       "invalid value for `type.missingGlyphProtection`: invalid type: integer `1`, expected a boolean"},
      {"colorSettings.bpc", R"("yes")",
       "invalid value for `colorSettings.bpc`: invalid type: string \"yes\", expected a boolean"},
      {"colorSettings", "[1]",
       "invalid value for `colorSettings`: invalid type: integer `1`, expected a string"},
      {"colorSettings.nosuch", "1", "unknown preference `nosuch`"},
  };
  for (const Case& c : cases) {
    // A new session for each case keeps the revision at 0 and stops one case from leaking into the
    // next.
    Session session;
    // These are copies, not references; a reference would follow the session and make the
    // comparisons below pass whatever happened.
    const Preferences prefs_before = session.prefs.prefs;
    const ColorSettings color_before = session.color.settings;
    auto r = session.set_pref(c.path, parse(c.value), false);
    ASSERT_FALSE(r) << c.path << " " << c.value;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(session.prefs.prefs, prefs_before) << c.path;
    EXPECT_EQ(session.color.settings, color_before) << c.path;
    // A refused call does not count as a change, so the revision stays where a new session starts.
    EXPECT_EQ(session.prefs_revision, 0u);
  }
}

TEST(SessionPrefs, SectionsMergeKeyByKeyAndTheEmptyPathTakesColourSettings) {
  Session session;
  auto r = session.set_pref("performance", parse(R"({"historyStates": 7})"), false);
  ASSERT_TRUE(r);
  // The value inside a successful result tells whether the colour settings were written: false for
  // this section, true for the call below that includes `colorSettings`.
  EXPECT_FALSE(*r);
  EXPECT_EQ(session.prefs.prefs.performance.history_states, 7u);
  EXPECT_EQ(session.prefs.prefs.performance.memory_usage_mb, 8192u);  // the section is merged, not replaced

  // One call with an empty path spreads over three sections. `workingCmyk` takes the arbitrary
  // name "x" because the last argument is false, which leaves out the check of the colour
  // settings.
  r = session.set_pref("",
                       parse(R"({"colorSettings": {"workingCmyk": "x"}, "performance": {"effectCacheMb": 64},
                                     "plugIns": {"additionalPluginsFolder": "/p", "useAdditionalPluginsFolder": true}})"),
                       false);
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  EXPECT_EQ(session.color.settings.working_cmyk, "x");
  EXPECT_EQ(session.color.settings.working_rgb, "srgb");
  EXPECT_EQ(session.prefs.prefs.performance.effect_cache_mb, 64u);
  // Still 7 from the first call: the second one named `effectCacheMb` alone in this section.
  EXPECT_EQ(session.prefs.prefs.performance.history_states, 7u);
  EXPECT_TRUE(session.prefs.prefs.plug_ins.use_additional_plugins_folder);
  EXPECT_EQ(session.prefs.prefs.plug_ins.additional_plugins_folder, "/p");
  // Every successful call counts once, also one that stores what was there.
  EXPECT_EQ(session.prefs_revision, 2u);
  // 7 is already stored, yet the revision goes from 2 to 3; it counts successful calls, not
  // differences.
  ASSERT_TRUE(session.set_pref("performance.historyStates", Value(7), false));
  EXPECT_EQ(session.prefs_revision, 3u);
}

// Contrasts two ways of writing colour settings: the bare `colorSettings` path replaces the whole
// record, while a path to one of its fields changes that field and keeps the others.
TEST(SessionPrefs, ColourSettingsPaths) {
  Session session;
  auto r = session.set_pref("colorSettings", parse(R"({"intent": "perceptual"})"), true);
  ASSERT_TRUE(r);
  EXPECT_TRUE(*r);
  // The whole record was replaced: the keys not given are back at their defaults.
  EXPECT_EQ(session.color.settings, (ColorSettings{.intent = "perceptual"}));

  ASSERT_TRUE(session.set_pref("colorSettings.workingRgb", Value("display-p3"), true));
  EXPECT_EQ(session.color.settings.working_rgb, "display-p3");
  // Empty path segments are skipped, so the doubled dot reaches the same field as a single one.
  ASSERT_TRUE(session.set_pref("colorSettings..workingGray", Value("gray-gamma-22"), true));
  EXPECT_EQ(session.color.settings.working_gray, "gray-gamma-22");
  // Set by the first call, and still there after two writes to single fields.
  EXPECT_EQ(session.color.settings.intent, "perceptual");

  // Checked only when asked: prefs.set checks once after all its paths.
  auto refused = session.set_pref("colorSettings.intent", Value("bogus"), true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "unknown intent `bogus` (perceptual|relative|saturation|absolute)");
  // With the check switched on, a refused value is not left behind in the settings.
  EXPECT_EQ(session.color.settings.intent, "perceptual");
  // The same value passes once the check is off, so a caller passing false has to check the
  // settings itself afterwards.
  ASSERT_TRUE(session.set_pref("colorSettings.intent", Value("bogus"), false));
  EXPECT_EQ(session.color.settings.intent, "bogus");
}

TEST(SessionPrefs, TheAppearanceFollowsTheTheme) {
  Session session;
  // A reference into the session, so the expectations below see each later `set_pref` without
  // fetching the record again.
  Preferences::Interface& ui = session.prefs.prefs.interface;
  ASSERT_TRUE(session.set_pref("interface.theme", Value("classic"), false));
  // Classic is a light theme: the appearance turns light and the light slot takes it, while the
  // dark slot keeps its default.
  EXPECT_EQ(ui.appearance_mode, AppearanceMode::Light);
  EXPECT_EQ(ui.light_theme, LightTheme::Classic);
  EXPECT_EQ(ui.dark_theme, DarkTheme::ProMedium);

  // Setting the same theme again derives again.
  ASSERT_TRUE(session.set_pref("interface.appearanceMode", Value("auto"), false));
  EXPECT_EQ(ui.appearance_mode, AppearanceMode::Auto);
  EXPECT_EQ(ui.theme, Theme::Classic);  // the appearance alone touches neither theme nor slots
  EXPECT_EQ(ui.light_theme, LightTheme::Classic);
  ASSERT_TRUE(session.set_pref("interface.theme", Value("classic"), false));
  EXPECT_EQ(ui.appearance_mode, AppearanceMode::Light);

  // A changed theme overrides an appearance set in the same call; an unchanged one does not.
  ASSERT_TRUE(
      session.set_pref("interface", parse(R"({"appearanceMode": "light", "theme": "breezeDark"})"), false));
  EXPECT_EQ(ui.appearance_mode, AppearanceMode::Dark);
  EXPECT_EQ(ui.dark_theme, DarkTheme::BreezeDark);
  EXPECT_EQ(ui.light_theme, LightTheme::Classic);
  ASSERT_TRUE(
      session.set_pref("interface", parse(R"({"appearanceMode": "light", "theme": "breezeDark"})"), false));
  EXPECT_EQ(ui.appearance_mode, AppearanceMode::Light);
}

// `prefs_view` joins two separate records, the preferences and the colour settings, into one JSON
// value that dotted paths can read.
TEST(SessionPrefs, TheViewCarriesTheColourSettings) {
  Session session;
  const Value view = session.prefs_view();
  ASSERT_TRUE(view.contains("colorSettings"));
  // This is the float 1.45 widened to double; the view keeps the widened digits, so a plain 1.45
  // would not compare equal.
  EXPECT_EQ(view["colorSettings"]["blendTextGamma"].get<double>(), 1.4500000476837158);
  EXPECT_EQ(view["colorSettings"]["policyRgb"], "preserve");
  EXPECT_EQ(view["performance"]["historyStates"], 50);
  EXPECT_EQ(view["interface"]["theme"], "proMedium");
  EXPECT_EQ(*prefs::get_path(view, "colorSettings.workingCmyk"), "coated-cmyk");
}

// Covers the path rules on plain JSON without a session. What follows `shortcuts` is one key, dots
// included, and the same holds below `menus.colors`; in a section such as `general` each dot steps
// one level down.
TEST(PrefsPaths, GetAndSet) {
  Value root = parse(R"({"general": {"a": 1}, "shortcuts": {"file.open": "Cmd+O"}, "menus": {"colors": {}},
                         "alternateShortcuts": 3})");
  EXPECT_EQ(*prefs::get_path(root, "shortcuts.file.open"), "Cmd+O");
  // A path that ends in a dot finds nothing when read, and neither does one that tries to step
  // into the number 1.
  EXPECT_EQ(prefs::get_path(root, "general."), nullptr);
  EXPECT_EQ(prefs::get_path(root, "general.a.b"), nullptr);
  // Compares addresses: the empty path yields the root value itself, not a copy.
  EXPECT_EQ(prefs::get_path(root, ""), &root);

  struct Case {
    const char* path;
    const char* error;  // "" when it succeeds
  };
  // The cases share one `root` and run in order. The maps accept new keys such as `edit.undo`,
  // while `general.b` is refused because ordinary sections take known keys alone. A path of
  // nothing but dots has no segment left and counts as empty.
  const Case cases[] = {
      {"general..a", ""},
      {"shortcuts.edit.undo", ""},
      {"menus.colors.layer.new", ""},
      {"..", "empty path"},
      {"general.b", "unknown preference `general.b`"},
      {"nosuch.a", "unknown preference `nosuch.a`"},
      {"general.a.b", "`general.a.b` is not inside a section"},
      {"alternateShortcuts.x", "`alternateShortcuts` is not a map"},
  };
  for (const Case& c : cases) {
    auto r = prefs::set_path(root, c.path, Value(2));
    // Success is turned into an empty string, so one comparison covers both outcomes.
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.path;
  }
  // Also shows that the later, failing `general.a.b` did not disturb the number written by the
  // first case.
  EXPECT_EQ(root["general"]["a"], 2);
  EXPECT_EQ(root["shortcuts"]["edit.undo"], 2);
  EXPECT_EQ(root["menus"]["colors"]["layer.new"], 2);
}

TEST(SessionPrefs, ApplyPushesLimitsIntoLiveState) {
  // Made before the session so that it is destroyed after it; the recording function is in place
  // for the session's whole life.
  GlyphProtectionProbe probe;
  Session session;
  session.add_document(test::document_with({"A"}), std::nullopt);
  session.add_document(test::document_with({"B"}), std::nullopt);

  // Gives the first document several undo steps to trim; the second one has none recorded here, so
  // both situations go through the same loop below.
  for (int i = 0; i < 3; ++i) session.docs[0].history.record("Step", session.docs[0].doc, {});
  // Writes straight into the record and so goes around the range checks of `set_pref`; that is how
  // a history limit of 0, below the accepted 1..1000, gets in.
  Preferences& p = session.prefs.prefs;
  p.performance.history_states = 0;
  p.performance.memory_usage_mb = 0;
  p.performance.effect_cache_mb = 0;
  p.type.missing_glyph_protection = false;
  // An empty list means there were no warnings.
  EXPECT_TRUE(session.apply_prefs().empty());
  for (const DocState& state : session.docs) {
    // The stored 0 is raised to 1 on the way into the history, while a memory budget of 0 is
    // passed on as it is.
    EXPECT_EQ(state.history.max_states(), 1u);
    EXPECT_EQ(state.history.memory_budget(), 0u);
    EXPECT_LE(state.history.undo_entries().size(), 1u);  // trimmed at once, not at the next step
  }
  // The cache budget has a floor of 1 MiB: 0 MB gives 1,048,576 bytes rather than 0.
  EXPECT_EQ(compose::FX_CACHE_BUDGET.load(), 1'048'576u);
  // One entry after one `apply_prefs`: the switch got the value once, and setting up the session
  // passed nothing.
  EXPECT_EQ(GlyphProtectionProbe::passed(), std::vector<bool>{false});

  p.performance.history_states = 50;
  p.performance.memory_usage_mb = 1;
  p.performance.effect_cache_mb = 768;
  p.type.missing_glyph_protection = true;
  session.apply_prefs();
  for (const DocState& state : session.docs) {
    EXPECT_EQ(state.history.max_states(), 50u);
    EXPECT_EQ(state.history.memory_budget(), 1'048'576u);
  }
  // Above the floor the budget is a plain product: 768 × 1,048,576 = 805,306,368.
  EXPECT_EQ(compose::FX_CACHE_BUDGET.load(), 805'306'368u);
  EXPECT_EQ(GlyphProtectionProbe::passed(), (std::vector<bool>{false, true}));
  p.performance.effect_cache_mb = 1;
  session.apply_prefs();
  EXPECT_EQ(compose::FX_CACHE_BUDGET.load(), 1'048'576u);
}

TEST(SessionPrefs, ApplyTrimsEveryHistoryToTheNewBudget) {
  Session session;
  // 512 × 512 pixels at four bytes each make 1,048,576 bytes, exactly the budget of 1 MB set
  // further down.
  doc::Document d("Doc", 512, 512, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(test::pixel_layer("A"));
  session.add_document(std::move(d), std::nullopt);
  // Each step repaints the whole layer: every undo entry holds 1 MiB of tiles of its own.
  for (float shade : {0.25f, 0.5f, 0.75f}) {
    ASSERT_TRUE(
        session.edit("Paint", [&](doc::Document& doc, std::optional<doc::LayerId>&) -> EngineResult<void> {
          const float rgba[4] = {shade, 0, 0, 1};
          doc.layers[0].content.raster()->fill_rect({1, 1, 512, 512}, rgba);
          return {};
        }));
  }
  const DocState& state = session.docs[0];
  // One entry for the opened document and one for each of the three edits.
  ASSERT_EQ(state.history.entries().size(), 4u);
  session.prefs.prefs.performance.memory_usage_mb = 1;
  session.apply_prefs();
  // At 1 MB the older entries go, leaving two of the four.
  EXPECT_EQ(state.history.entries().size(), 2u);  // the newest undo entry always stays
  // A larger budget brings no trimmed state back.
  session.prefs.prefs.performance.memory_usage_mb = 8192;
  session.apply_prefs();
  EXPECT_EQ(state.history.entries().size(), 2u);
}

// Runs the plug-in folder step with a stand-alone loader that notes the folder names, so no real
// folder is touched.
class PluginFolderStep : public ::testing::Test {
 protected:
  // The record of the last loaded folder is shared by the whole process. It is cleared before a
  // test, in case something else filled it, and again after, so nothing leaks out.
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    // The record is guarded by the mutex stored beside it, so it is replaced under that lock.
    std::lock_guard lock(plugin_folder::folder().lock);
    plugin_folder::folder().record = {};
  }

  std::optional<std::string> run(bool on, std::string folder) {
    Preferences p;
    p.plug_ins.use_additional_plugins_folder = on;
    p.plug_ins.additional_plugins_folder = std::move(folder);
    // The loader hands back the folder name as its report, which lets a test tell from the record
    // which load produced it.
    return plugin_folder_step::run(p, [&](const std::string& f) {
      loads.push_back(f);
      return Value{{"folder", f}};
    });
  }
  static std::optional<std::string> recorded() { return plugin_folder::folder().record.folder; }

  // Needs no reset: the test framework builds a new fixture object for each test.
  std::vector<std::string> loads;
};

// Remembers one folder, the last one loaded. A repeat straight after is skipped, but `/plugins`
// loads again once `/Plugins` has come between them.
TEST_F(PluginFolderStep, LoadsEachDistinctFolderOnce) {
  run(true, "/plugins");
  run(true, "  /plugins \t");  // the same folder once trimmed
  // A folder with the switch off, and a blank one with it on, neither load nor replace the record.
  run(false, "/other");
  run(true, "   ");
  EXPECT_EQ(loads, std::vector<std::string>{"/plugins"});
  EXPECT_EQ(recorded(), "/plugins");
  run(true, "/Plugins");  // letter case counts
  run(true, "/plugins");
  EXPECT_EQ(loads, (std::vector<std::string>{"/plugins", "/Plugins", "/plugins"}));
  EXPECT_EQ(plugin_folder::folder().record.report.get()["folder"], "/plugins");
}

TEST_F(PluginFolderStep, AConfinedSessionLoadsNoFolderThePolicyRefuses) {
  // Loaded before the scope exists, so there is an earlier record that the refusal must leave
  // alone.
  run(true, "/allowed/plugins");
  file_access::Policy policy = std::make_shared<const file_access::PolicyFn>(
      [](const std::filesystem::path& path, file_access::Access) -> std::expected<void, std::string> {
        // The trailing slash matters: `/allowed/plugins` passes, but a sibling such as `/allowed2`
        // would not.
        if (path.string().starts_with("/allowed/")) return {};
        return std::unexpected(std::string("outside the allowed folders"));
      });
  {
    // The policy applies while this object lives; the inner braces end it before the last call of
    // the test.
    file_access::Scope confined(policy);
    const auto warning = run(true, "/home/someone/evil");
    EXPECT_EQ(warning, "loading `/home/someone/evil` is not allowed: outside the allowed folders");
    EXPECT_EQ(recorded(), "/allowed/plugins");
    // The loader was not called for the refused path, so the check comes ahead of loading.
    EXPECT_EQ(loads, std::vector<std::string>{"/allowed/plugins"});
  }
  // The refusal was not recorded as the folder loaded last: an unconfined session loads it.
  EXPECT_FALSE(run(true, "/home/someone/evil"));
  EXPECT_EQ(loads.back(), "/home/someone/evil");
}

TEST_F(PluginFolderStep, ApplyPrefsReportsTheRefusal) {
  Session session;
  // Set before the scope below starts, so what is refused there is the loading and not the storing
  // of the preference.
  ASSERT_TRUE(session.set_pref(
      "plugIns", parse(R"({"additionalPluginsFolder": "/x", "useAdditionalPluginsFolder": true})"), false));
  file_access::Scope confined(std::make_shared<const file_access::PolicyFn>(
      [](const std::filesystem::path&, file_access::Access) -> std::expected<void, std::string> {
        return std::unexpected(std::string("no files"));
      }));
  // The same warning text as from the step itself, now carried out in the list that `apply_prefs`
  // returns.
  EXPECT_EQ(session.apply_prefs(), std::vector<std::string>{"loading `/x` is not allowed: no files"});
  // Nothing was recorded, so the folder can be tried again by a later call.
  EXPECT_FALSE(recorded());
}

}  // namespace
}  // namespace ostrel::engine
