// The clone source commands and the gradient file import through the session.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/samples.hpp"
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

// ---- Clone sources ----

TEST(CloneSources, AFreshSessionListsFiveEmptySlots) {
  Session s;
  const Value list = run(s, "cloneSource.list", "{}");
  EXPECT_EQ(list["active"], 0);
  ASSERT_EQ(list["sources"].size(), 5u);
  // The whole object is compared, so a member added to or dropped from the slot listing fails here
  // as well as a changed default. The last slot is used, which also pins the index of the fifth
  // entry.
  EXPECT_EQ(list["sources"][4], parse(R"({"anchor":null,"flipH":false,"flipV":false,"height":100.0,"index":4,"layer":null,
                                          "linked":false,"offset":null,"rotation":0.0,"source":null,"width":100.0})"));
  EXPECT_EQ(list["overlay"], parse(R"({"auto_hide":true,"blend":"normal","clipped":true,"invert":false,"opacity":100.0,"show":true})"));
}

// Runs a table of parameters against a new session for each case, so no slot state leaks from one
// case into the next.
TEST(CloneSources, SetAppliesItsKeysInOrder) {
  // Sizes are held within 1..1000 percent, so 0.5 becomes 1 and 5000 becomes 1000. Rotation wraps
  // into -180 up to but not including 180: 180 and 540 both give -180, and -181 gives 179. `clear`
  // wins over the source and flip sent with it.
  struct Case {
    const char* before;  // params of a first set, or empty
    const char* params;
    const char* want;  // members of the slot listing
  };
  // An offset moves the source from its anchor: [10,20] plus [5,-5] gives [15,15]. Linked sizes
  // keep their proportion, so going from width 100 to 200 takes height 50 to 100, and halving the
  // height halves the width. When both sizes are given, each is taken as sent. A one-element
  // `scale` sets the width alone.
  const std::vector<Case> cases = {
      {"", R"({"source":[10,20]})", R"({"source":[10.0,20.0],"anchor":null,"offset":null})"},
      {R"({"source":[10,20]})", R"({"offset":[5,-5]})", R"({"source":[15.0,15.0],"anchor":[10.0,20.0],"offset":[5.0,-5.0]})"},
      {R"({"height":50})", R"({"linked":true,"width":200})", R"({"width":200.0,"height":100.0})"},
      {R"({"height":50})", R"({"linked":true,"width":200,"height":70})", R"({"width":200.0,"height":70.0})"},
      {R"({"linked":true,"height":50})", "{}", R"({"width":50.0,"height":50.0})"},
      {"", R"({"width":0.5})", R"({"width":1.0})"},
      {"", R"({"width":5000,"height":-50})", R"({"width":1000.0,"height":1.0})"},
      {"", R"({"scale":[30]})", R"({"width":30.0,"height":100.0})"},
      {"", R"({"rotation":180})", R"({"rotation":-180.0})"},
      {"", R"({"rotation":540})", R"({"rotation":-180.0})"},
      {"", R"({"rotation":-181})", R"({"rotation":179.0})"},
      {"", R"({"source":[1,1],"flipH":true,"clear":true})", R"({"source":null,"flipH":false})"},
  };
  for (const Case& c : cases) {
    Session s;
    // The first set runs in the same session, so the second one starts from the slot it left
    // behind.
    if (*c.before) run(s, "cloneSource.set", c.before);
    const Value slot = run(s, "cloneSource.set", c.params);
    const Value want = parse(c.want);
    // Only the members named in `want` are compared; a case says nothing about the rest of the
    // slot.
    for (const auto& [key, value] : want.items()) EXPECT_EQ(slot[key], value) << c.params << " " << key;
  }
}

// The steps share one session and build on each other: the source stored in slot 2 and the active
// slot are relied on further down, so their order matters.
TEST(CloneSources, SlotsIndexesAndFailures) {
  Session s;
  const auto revision = s.presets().revision;
  // With five slots the valid indexes are 0 to 4; the range in the message excludes its upper end.
  EXPECT_EQ(error_of(s.execute("cloneSource.set", parse(R"({"index":5})"))),
            "invalid parameters for `cloneSource.set`: index 5 out of range (0..5)");
  EXPECT_EQ(error_of(s.execute("cloneSource.set", parse(R"({"index":"2","width":50})"))),
            "invalid parameters for `cloneSource.set`: `index` must be a number, not \"2\"");
  EXPECT_EQ(run(s, "cloneSource.set", R"({"width":50})")["index"], 0);  // no index: the active slot
  EXPECT_EQ(error_of(s.execute("cloneSource.set", parse(R"({"index":3,"offset":[1,1]})"))),
            "invalid parameters for `cloneSource.set`: set a `source` before an offset");
  // The rejected offset must neither alter slot 3 nor make it active, so both are checked.
  EXPECT_EQ(s.presets().clone_sources[3], CloneSource{});
  EXPECT_EQ(s.presets().active_clone_source, 0u);

  // Setting a slot normally makes it active. `select` false stores the source in slot 2 but leaves
  // slot 0 active, and the same call with just the index then switches to 2.
  run(s, "cloneSource.set", R"({"index":2,"source":[4,4],"select":false})");
  EXPECT_EQ(s.presets().active_clone_source, 0u);
  EXPECT_EQ(error_of(s.execute("cloneSource.set", parse(R"({"index":2,"select":"no"})"))),
            "invalid parameters for `cloneSource.set`: `select` must be a boolean, not \"no\"");
  EXPECT_EQ(s.presets().active_clone_source, 0u);
  run(s, "cloneSource.set", R"({"index":2})");
  EXPECT_EQ(s.presets().active_clone_source, 2u);
  // A negative index is reported as missing rather than out of range.
  EXPECT_EQ(error_of(s.execute("cloneSource.select", parse(R"({"index":-1})"))),
            "invalid parameters for `cloneSource.select`: missing `index`");
  EXPECT_EQ(run(s, "cloneSource.select", R"({"index":1})")["index"], 1);

  // Changes the slot that already has the source [4,4]. The reset must bring back width and flip
  // while keeping that source and the link setting, which are not part of the transform.
  run(s, "cloneSource.set", R"({"index":2,"width":40,"rotation":30,"flipV":true,"linked":true})");
  const Value reset = run(s, "cloneSource.resetTransform", R"({"index":2})");
  EXPECT_EQ(reset["source"], parse("[4.0,4.0]"));
  EXPECT_EQ(reset["linked"], true);
  EXPECT_EQ(reset["width"], 100.0);
  EXPECT_EQ(reset["flipV"], false);

  // Overlay keys take effect one after another, so a bad blend does not undo `show`. The opacity
  // of 250 must not be stored as sent; 100 is the top of its range.
  EXPECT_EQ(error_of(s.execute("cloneSource.overlay", parse(R"({"show":false,"opacity":250,"blend":"multiply"})"))),
            "invalid parameters for `cloneSource.overlay`: unknown overlay mode `multiply` (normal|darken|lighten|difference)");
  EXPECT_FALSE(s.presets().clone_overlay.show);  // applied before the blend failed
  EXPECT_EQ(s.presets().clone_overlay.opacity, 100.0f);
  EXPECT_EQ(run(s, "cloneSource.overlay", R"({"autoHide":false,"blend":"darken"})")["auto_hide"], false);
  EXPECT_EQ(s.presets().revision, revision);  // clone sources are not presets
}

// The source is set before any stroke exists, so the slot has no offset until the stamp paints its
// first point.
TEST(CloneSources, TheCloneStampPairsTheSourceSetHere) {
  Session s;
  s.add_document(test::document_with({"Layer 1"}), std::nullopt);
  const doc::LayerId id = test::id_of(s.active_doc()->document(), "Layer 1");
  // A layer has to be active before the set, because the slot records that layer's id along with
  // the point.
  s.active_doc()->active = id;
  run(s, "cloneSource.set", R"({"source":[10,10]})");
  EXPECT_EQ(s.presets().clone_sources[0].layer, id.value);
  run(s, "paint.cloneStamp", R"({"points":[[30,30],[32,30]],"size":4})");
  // The offset is source minus the first stroke point: 10 - 30 = -20 on both axes. Pairing with
  // the second point would have given -22 for x.
  EXPECT_EQ(run(s, "cloneSource.list", "{}")["sources"][0]["offset"], parse("[-20.0,-20.0]"));
}

// ---- Gradient files ----

std::string sample(std::string_view name) {
  // Builds the full path of a file in the gradient sample folder.
  return ostrel::sample_files::sample_path("presets/grd/" + std::string(name)).string();
}

TEST(GradientImport, GrdFilesBecomeOneGroup) {
  Session s;
  const auto revision = s.presets().revision;
  const Value r = run_with(s, "gradient.presets.importGrd", Value{{"path", sample("kiwi.grd")}});
  EXPECT_EQ(r["count"], 1);
  // With no `group` given, the group is named after the file without its extension, while the
  // preset keeps the name stored inside the file, hence "kiwi" and "Kiwi".
  EXPECT_EQ(r["group"], "kiwi");
  EXPECT_EQ(r["imported"], parse(R"(["Kiwi"])"));
  // This reference and `kiwi` below point into the session's gradient list, so they must not be
  // used after the later imports, which change that list.
  const auto& group = s.presets().gradients.back();
  ASSERT_EQ(group.name, "kiwi");
  const GradientPreset& kiwi = group.items.front();
  EXPECT_EQ(kiwi.stops.size(), 5u);
  EXPECT_TRUE(kiwi.opacity.empty());  // both of its opacity stops are opaque
  EXPECT_TRUE(std::ranges::is_sorted(kiwi.stops, {}, [](const auto& st) { return st.first; }));
  // One import counts as one change, however many gradients it brings.
  EXPECT_EQ(s.presets().revision, revision + 1);

  // The tool paints with it by name.
  s.add_document(test::document_with({"Layer 1"}), std::nullopt);
  s.active_doc()->active = test::id_of(s.active_doc()->document(), "Layer 1");
  run(s, "paint.gradient", R"({"from":[0,0],"to":[63,0],"gradient":"Kiwi"})");

  // Importing again replaces the group of that name, unless told not to.
  const std::size_t groups = s.presets().gradients.size();
  // The group count stays the same because the second import takes the place of the first "kiwi"
  // group.
  run_with(s, "gradient.presets.importGrd", Value{{"path", sample("kiwi.grd")}});
  EXPECT_EQ(s.presets().gradients.size(), groups);
  // The given group name is trimmed before use, and the new group lands at the end of the list.
  run_with(s, "gradient.presets.importGrd", Value{{"path", sample("kiwi.grd")}, {"replace", false}, {"group", " Fruit "}});
  EXPECT_EQ(s.presets().gradients.back().name, "Fruit");
  EXPECT_EQ(s.presets().gradients.size(), groups + 1);
}

TEST(GradientImport, ManyGradientsAndBadInput) {
  Session s;
  for (const char* name : {"30.grd", "35.grd", "custom_3_rgb.grd"}) {
    const Value r = run_with(s, "gradient.presets.importGrd", Value{{"path", sample(name)}});
    EXPECT_GE(r["count"].get<std::size_t>(), 1u) << name;
    for (const auto& p : s.presets().gradients.back().items) {
      EXPECT_GE(p.stops.size(), 2u) << name;
      // Checks each channel of each stop, since colours converted from other models could
      // otherwise land slightly outside 0..1.
      for (const auto& [at, c] : p.stops)
        for (float v : c.rgb) EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << name << " " << p.name;
    }
  }
  // Taken after the successful imports, so the final comparison covers the failing calls alone.
  const auto revision = s.presets().revision;
  const std::size_t groups = s.presets().gradients.size();
  struct Case {
    Value params;
    const char* error;
  };
  // Errors are matched by their beginning, because the reader's own detail follows the first
  // message. A blank `group` is rejected even though the file itself is readable.
  const std::vector<Case> cases = {
      {Value{{"data", "AAAA"}}, "invalid parameters for `gradient.presets.importGrd`: not a readable gradient file (.grd): "},
      {Value{{"path", sample("kiwi.grd")}, {"group", "  "}},
       "invalid parameters for `gradient.presets.importGrd`: `group` must be a non-empty string"},
      {Value::object(), "invalid parameters for `gradient.presets.importGrd`: "},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(error_of(s.execute("gradient.presets.importGrd", c.params)).starts_with(c.error)) << c.params.dump();
  }
  // Failed imports must leave no empty group behind and must not count as a change.
  EXPECT_EQ(s.presets().gradients.size(), groups);
  EXPECT_EQ(s.presets().revision, revision);
}

}  // namespace
}  // namespace ostrel::engine
