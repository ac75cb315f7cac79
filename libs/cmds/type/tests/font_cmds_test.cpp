// The missing-font report, its replacement and the font list, on documents built in memory. The
// text engine holds its built-in faces only, so what is installed does not depend on the machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "missing_fonts.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/text_layer.hpp"
#include "ostrel/engine/doc_state.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/text/engine.hpp"
#include "session_fixture.hpp"

namespace ostrel::cmds::type {
namespace {

using base::json::Value;
using Strings = std::vector<std::string>;

// Being at namespace scope, it sets the variable while globals are initialised, ahead of the test
// bodies that use the text engine.
const bool built_in_only = [] { return setenv("OSTREL_NO_SYSTEM_FONTS", "1", 1) == 0; }();

// Without a third value a run names its family alone. With one, the PostScript name can make the
// family count as installed, as Inter-Regular does for My Inter below.
struct Run {
  std::string text;
  std::string family;
  std::optional<std::string> postscript = std::nullopt;
};

// Run lengths are bytes of the joined text and must add up to its size: runs ab and cd give
// lengths 2 and 2 over abcd. The summary is synced last, once text and runs are complete.
doc::Layer type_layer(std::string name, std::vector<Run> runs) {
  doc::TextLayer text;
  for (const Run& r : runs) {
    doc::text::TextRun run;
    run.len = r.text.size();
    run.style.font_family = r.family;
    run.style.postscript_name = r.postscript;
    text.text += r.text;
    text.runs.push_back(std::move(run));
  }
  text.sync_summary();
  return doc::Layer(std::move(name), doc::LayerContent(std::move(text)));
}

// A session with one open document holding the given layers, listed from the lowest up.
struct TypeDoc {
  engine::Session session;
  explicit TypeDoc(std::vector<doc::Layer> layers) {
    EXPECT_TRUE(built_in_only);
    doc::Document d("D", 64, 64, color::ColorMode::Rgb, color::SampleType::U8);
    for (doc::Layer& l : layers) d.layers.push_back(std::move(l));
    session.add_document(std::move(d), std::nullopt);
  }
  const doc::Document& document() { return session.active_doc()->document(); }
  // Looks the layer up afresh at each call, so a call after a command reads the current document.
  // The name must belong to a type layer, since nothing here checks for null.
  const doc::TextLayer& text(std::string_view name) {
    return *document().layer(engine::test::id_of(document(), name))->content.text();
  }
  engine::EngineResult<Value> run(std::string_view id, Value params = Value::object()) {
    return session.execute(id, std::move(params));
  }
};

// Empty on success, so a search for expected words in it also fails when a command wrongly
// succeeds.
std::string error_of(const engine::EngineResult<Value>& r) {
  return r ? "" : r.error().message();
}

TEST(MissingFonts, ListsFamiliesOnceInWalkOrderAndSkipsWhatResolves) {
  // The lowest layer uses A; inside a group above it A again, then B; a renamed family whose
  // PostScript name is an installed face, an empty family and an installed family in any letter case
  // are not missing.
  TypeDoc s({type_layer("low", {{"ab", "Absent A"}}),
             engine::test::group_layer("g", {type_layer("mid", {{"x", "Absent A"},
                                                                {"y", "My Inter", "Inter-Regular"},
                                                                {"z", ""},
                                                                {"w", "jetbrains mono"},
                                                                {"v", "Absent B"}})}),
             type_layer("top", {{"q", "Absent B", "NoSuchFace-Bold"}})});
  EXPECT_EQ(missing_fonts(s.document()), (Strings{"Absent A", "Absent B"}));
  // Asked about one layer, the report covers that layer's runs alone. NoSuchFace-Bold is not
  // installed either, so the PostScript name does not rescue the family.
  EXPECT_EQ(missing_fonts_in_layer(s.text("top")), Strings{"Absent B"});
  // The service the front ends call is this family's.
  EXPECT_EQ(engine::services().missing_fonts(s.document()), (Strings{"Absent A", "Absent B"}));
  EXPECT_EQ(fonts_to_warnings({"Absent A"}),
            Strings{"font 'Absent A' is not installed; text may render using a fallback face"});
}

TEST(MissingFonts, ResolveReportsAndReplacesOnlyWhatTheMapNames) {
  TypeDoc s({type_layer("one", {{"ab", "Absent A", "AbsentA-Bold"}, {"cd", "Absent B"}}),
             type_layer("two", {{"ef", "Absent B"}})});
  const auto listed = s.run("type.resolveMissingFonts");
  ASSERT_TRUE(listed) << error_of(listed);
  EXPECT_EQ(*listed, (Value{{"missing", {"Absent A", "Absent B"}}}));
  // Undo finding nothing also shows that opening the document is no step, which the undo counts
  // below rely on.
  EXPECT_FALSE(s.session.undo()) << "a report changes nothing";

  // A value that is no string leaves its family alone.
  const auto mapped =
      s.run("type.resolveMissingFonts", Value{{"map", {{"Absent A", "Inter"}, {"Absent B", 3}}}});
  ASSERT_TRUE(mapped) << error_of(mapped);
  // The missing list is taken before the replacement, so Absent A is still in it. The next call
  // lists Absent B alone.
  EXPECT_EQ(*mapped, (Value{{"missing", {"Absent A", "Absent B"}}, {"replaced", 1}}));
  const std::vector<doc::text::TextRun> runs = s.text("one").char_runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].style.font_family, "Inter");
  // The old PostScript name has to go with the family, or AbsentA-Bold would still name a face of
  // the replaced font.
  EXPECT_FALSE(runs[0].style.postscript_name);
  EXPECT_EQ(runs[1].style.font_family, "Absent B");
  EXPECT_EQ(s.text("one").font_family, "Inter");

  // A map naming no missing family still records its step.
  const auto none = s.run("type.resolveMissingFonts", Value{{"map", Value::object()}});
  ASSERT_TRUE(none) << error_of(none);
  EXPECT_EQ(*none, (Value{{"missing", {"Absent B"}}, {"replaced", 0}}));
  // Two steps to take back: the empty map's, then the replacement's. The plain report added none.
  EXPECT_TRUE(s.session.undo());
  EXPECT_TRUE(s.session.undo());
  EXPECT_EQ(s.text("one").char_runs()[0].style.font_family, "Absent A");
}

// Layer one has two missing runs around an installed one, so a count of 1 shows that layers are
// counted, not runs or families.
TEST(MissingFonts, ReplaceAllCountsEachLayerOnceAndDoesNothingWhenAllIsInstalled) {
  TypeDoc s({type_layer("one", {{"a", "Absent A"}, {"b", "Inter"}, {"c", "Absent B"}}),
             type_layer("two", {{"d", "Inter"}})});
  const auto all = s.run("type.replaceAllMissingFonts");
  ASSERT_TRUE(all) << error_of(all);
  EXPECT_EQ(*all, (Value{{"missing", {"Absent A", "Absent B"}}, {"replaced", 1}}));
  for (const doc::text::TextRun& run : s.text("one").char_runs()) EXPECT_EQ(run.style.font_family, "Inter");

  const auto again = s.run("type.replaceAllMissingFonts");
  ASSERT_TRUE(again) << error_of(again);
  EXPECT_EQ(*again, (Value{{"missing", Value::array()}, {"replaced", 0}}));
  // One undo takes back the first call. The second call found nothing to replace and left no step,
  // unlike an empty map given to type.resolveMissingFonts.
  ASSERT_TRUE(s.session.undo());
  EXPECT_FALSE(s.session.undo()) << "nothing missing records no step";
}

TEST(MissingFonts, CommandsNeedTypeInTheDocument) {
  engine::Session empty;
  const auto none = empty.execute("type.replaceAllMissingFonts", Value::object());
  EXPECT_NE(error_of(none).find("no document open"), std::string::npos) << error_of(none);
  // A document without type is refused even for the plain report, rather than answered with an
  // empty list.
  TypeDoc s({engine::test::pixel_layer("p")});
  const auto plain = s.run("type.resolveMissingFonts");
  EXPECT_NE(error_of(plain).find("the document has no type layers"), std::string::npos) << error_of(plain);
}

TEST(FontList, FamiliesOrFacesOfOne) {
  engine::Session session;
  const auto families = session.execute("type.fonts", Value::object());
  ASSERT_TRUE(families) << error_of(families);
  const Value& names = (*families)["families"];
  EXPECT_NE(std::find(names.begin(), names.end(), Value("Inter")), names.end()) << names.dump();
  // A family that is no string is refused rather than read as none.
  EXPECT_EQ(error_of(session.execute("type.fonts", Value{{"family", 12}})),
            "invalid parameters for `type.fonts`: `family` must be a string, not 12");

  // The family is matched whatever its letter case, and the answer carries its proper spelling.
  const auto faces = session.execute("type.fonts", Value{{"family", "inter"}});
  ASSERT_TRUE(faces) << error_of(faces);
  ASSERT_FALSE((*faces)["faces"].empty());
  const Value& face = (*faces)["faces"][0];
  EXPECT_EQ(face["family"], "Inter");
  for (const char* key : {"style", "postscriptName", "weight", "italic", "axes"})
    EXPECT_TRUE(face.contains(key)) << key;
  // An unknown family is no error: it has no faces.
  EXPECT_EQ(*session.execute("type.fonts", Value{{"family", "No Such Family"}}),
            (Value{{"faces", Value::array()}}));
}

// The session's missing-glyph preference switches the shared text engine's fallback each time the
// session applies its preferences (with built-in fonts only, at once).
TEST(GlyphProtection, TheSessionsPreferenceReachesTheTextEngine) {
  engine::Session session;
  // The engine is shared, so its flag is read under its lock. The lock is released when the lambda
  // returns, before the next call of apply_prefs.
  const auto engine_flag = [] {
    text::SharedEngine& shared = text::shared_engine();
    const std::lock_guard lock(shared.mutex);
    return shared.engine.fonts.missing_glyph_protection;
  };
  // Trying both values means that a flag stuck at its starting value fails one of the two rounds.
  for (const bool on : {false, true}) {
    session.prefs.prefs.type.missing_glyph_protection = on;
    session.apply_prefs();
    EXPECT_EQ(engine_flag(), on);
  }
}

}  // namespace
}  // namespace ostrel::cmds::type
