// Whole action files: the shared sample sets imported, played and written back, and the Load
// Actions and Save Actions commands around them.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/samples.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/brush/tile.hpp"
#include "ostrel/cmds/actions/atn.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/psd/atn.hpp"
#include "result_readers.hpp"
#include "session_fixture.hpp"

namespace ostrel::cmds::atn_cmds {
namespace {

using base::json::Value;
using engine::test::error_of;
using engine::test::parse;

// Engine step id under which a file step with no engine equivalent is stored. Its params carry the
// file step's `event`, `name` and `descriptor`, which the export tests below expect to find again
// in the written file.
constexpr std::string_view KEPT = "actions.photoshopStep";

std::string sample_path(std::string_view name) {
  return ostrel::sample_files::sample_path(fmt::format("presets/atn/{}", name)).string();
}

// The whole file as bytes. A file that cannot be opened gives an empty vector rather than an error
// here, so the callers' asserts on the result have to report it.
std::vector<std::uint8_t> sample(std::string_view name) {
  std::ifstream in(sample_path(name), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first action with that name. The reference points into `set`, so the caller must keep the
// import result in a local. A missing name marks the test failed and falls back to the first
// action so the test can go on; the set must therefore not be empty.
const engine::Action& named(const Imported& set, std::string_view name) {
  for (const engine::Action& a : set.actions)
    if (a.name == name) return a;
  ADD_FAILURE() << "no action " << name;
  return set.actions.front();
}

std::vector<std::string> ids(const engine::Action& a) {
  std::vector<std::string> out;
  for (const engine::ActionStep& s : a.steps) out.push_back(s.id);
  return out;
}

// The file step a kept step came from, by its event.
std::string kept_event(const engine::ActionStep& s) {
  // A mapped step gives an empty string and a kept step without an event gives "?", so neither can
  // match a real event id in a comparison.
  return s.id == KEPT ? s.params.get().value("event", std::string("?")) : "";
}

TEST(AtnSampleSets, EveryStepIsMappedOrKeptAndTheSetsRoundTrip) {
  struct Case {
    const char* file;
    // Set name stored inside the file, which need not match the file name. It is compared letter
    // for letter, so "General Utilites" must keep the file's spelling.
    const char* set;
    // How many file steps the import must list as unsupported, summed over the file's actions.
    std::size_t kept;
  };
  const Case cases[] = {{"Transforms.atn", "Transforms", 6},
                        {"Masking_and_Selection.atn", "Masking and Selection", 19},
                        {"General_Utilities.atn", "General Utilites", 99}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto bytes = sample(c.file);
    // The plain parse gives the file's own steps, against which the converted actions from
    // import_actions are checked.
    auto file = psd::atn::parse(bytes);
    ASSERT_TRUE(file) << file.error().message();
    auto set = import_actions(bytes);
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ(set->set, c.set);
    EXPECT_TRUE(set->warnings.empty());
    EXPECT_TRUE(set->function_keys.empty());
    // Must stop the test on a mismatch, since the loop below uses one index for both action lists.
    ASSERT_EQ(set->actions.size(), file->actions.size());
    EXPECT_EQ(set->unsupported.size(), c.kept);
    // Groups the unsupported entries by action name, keeping their order. The pointers aim into
    // `set->unsupported`, which must not change while the map is in use.
    std::map<std::string, std::vector<const Unsupported*>> by_action;
    for (const Unsupported& u : set->unsupported) by_action[u.action].push_back(&u);
    for (std::size_t i = 0; i < file->actions.size(); ++i) {
      const psd::atn::AtnAction& in = file->actions[i];
      const engine::Action& out = set->actions[i];
      EXPECT_EQ(out.name, in.name.to_string_lossy());
      EXPECT_EQ(out.set, std::optional<std::string>(c.set));
      // Each kept step stands for the file step its entry names, in order.
      std::vector<const engine::ActionStep*> kept;
      for (const engine::ActionStep& s : out.steps)
        if (s.id == KEPT) kept.push_back(&s);
      // Looking up an action with no kept steps adds an empty list, so the size check below then
      // compares 0 with 0.
      const auto& listed = by_action[out.name];
      ASSERT_EQ(kept.size(), listed.size()) << out.name;
      for (std::size_t k = 0; k < kept.size(); ++k) {
        // The entry's `step` counts file steps, not engine steps. One file step may become several
        // engine steps, so the two positions can differ and `out.steps` cannot be indexed with it.
        const psd::atn::AtnItem& step = in.steps.at(listed[k]->step);
        EXPECT_EQ(kept_event(*kept[k]), step.event.id()) << out.name;
        EXPECT_EQ(kept[k]->params.get()["name"], step.name) << out.name;
        EXPECT_EQ(listed[k]->event, step.event.id());
        EXPECT_EQ(listed[k]->name, step.name);
      }
      // A file step is either kept or gives at least one engine step.
      EXPECT_GE(out.steps.size(), in.steps.size()) << out.name;
    }

    // Export, then import, gives the same actions, and that file is a fixed point.
    auto written = export_actions(set->set, set->actions, set->function_keys, false);
    ASSERT_TRUE(written) << written.error();
    // Nothing may be left out on export: kept steps are written too, not only the mapped ones.
    EXPECT_TRUE(written->skipped.empty());
    auto again = import_actions(written->bytes);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->set, set->set);
    EXPECT_EQ(again->actions, set->actions);
    EXPECT_EQ(again->unsupported.size(), set->unsupported.size());
    // The second export starts from the re-imported actions. Comparing its bytes with the first
    // export catches drift that comparing actions alone could miss.
    auto twice = export_actions(again->set, again->actions, again->function_keys, false);
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->bytes, written->bytes);
    // Kept steps go back with the descriptor bytes they came with.
    auto reread = psd::atn::parse(written->bytes);
    ASSERT_TRUE(reread);
    for (const Unsupported& u : set->unsupported) {
      // Finds the action that `u` belongs to in either file, as a pointer into that file, or null
      // when the name is absent. The assert below checks both pointers before they are used.
      const auto find = [&](const psd::atn::AtnFile& f) -> const psd::atn::AtnAction* {
        for (const psd::atn::AtnAction& a : f.actions)
          if (a.name.to_string_lossy() == u.action) return &a;
        return nullptr;
      };
      const psd::atn::AtnAction* before = find(*file);
      const psd::atn::AtnAction* after = find(*reread);
      ASSERT_TRUE(before && after) << u.action;
      const psd::atn::AtnItem& original = before->steps.at(u.step);
      bool found = false;
      // Searches the whole action instead of position `u.step`, because a mapped step before it
      // may have been written back as a different number of file steps.
      for (const psd::atn::AtnItem& s : after->steps) {
        if (s.event == original.event && s.name == original.name && s.descriptor == original.descriptor) found = true;
      }
      EXPECT_TRUE(found) << u.action << " step " << u.step;
    }
  }
}

TEST(AtnSampleSets, StepsWhoseMeaningDependsOnTheDocumentAreKept) {
  auto transforms = import_actions(sample("Transforms.atn"));
  ASSERT_TRUE(transforms);
  // A width of 200 % without Constrain Proportions leaves the height: no uniform resize says so.
  const engine::Action& expand = named(*transforms, "1:1 to 2:1 Aspect Ratio Expand");
  ASSERT_EQ(expand.steps.size(), 1u);
  EXPECT_EQ(kept_event(expand.steps[0]), "imageSize");
  // The counterpart to the kept resize: this image size step does map, to one engine step with a
  // single percentage for both sides.
  EXPECT_EQ(ids(named(*transforms, "50% Scale")), std::vector<std::string>{"image.imageSize"});
  EXPECT_EQ(named(*transforms, "50% Scale").steps[0].params.get(),
            parse(R"({"percent":50,"resample":"bicubic"})"));

  auto masking = import_actions(sample("Masking_and_Selection.atn"));
  ASSERT_TRUE(masking);
  // The ellipse is given in percent of the canvas: never read as pixels.
  const engine::Action& circle = named(*masking, "Inside Circular 50% Mask");
  ASSERT_FALSE(circle.steps.empty());
  EXPECT_EQ(kept_event(circle.steps[0]), "set");
  for (const engine::ActionStep& s : circle.steps) EXPECT_NE(s.id, "select.rect");
  // Hiding the targeted channel is not hiding the active layer.
  const engine::Action& fisheye = named(*masking, "Fisheye Alpha Channel");
  // Guards the fixed positions 5 and 6 read below.
  ASSERT_GE(fisheye.steps.size(), 7u);
  EXPECT_EQ(kept_event(fisheye.steps[5]), "hide");
  EXPECT_EQ(kept_event(fisheye.steps[6]), "show");
  for (const engine::ActionStep& s : fisheye.steps) {
    EXPECT_NE(s.id, "layer.hideLayers");
    EXPECT_NE(s.id, "layer.showLayers");
  }
}

TEST(AtnKeptSteps, GoBackWithTheirEventKindNameAndDescriptor) {
  using Kind = psd::atn::AtnEvent::Kind;
  // An empty descriptor in the form a kept step holds it: the serialized bytes as base64 text.
  const std::string descriptor = brush::tile::b64_encode(
      psd::descriptor::Descriptor{psd::descriptor::UnicodeString::new_nul(""), psd::descriptor::Id::make("null"), {}}
          .to_bytes());
  struct Case {
    const char* event;
    Kind kind;
    // False stores a null `descriptor` in the step, which must come out as a file step without one
    // and be null again after import.
    bool with_descriptor;
  };
  // Four letters are a code unless a known event has them as its string id.
  const Case cases[] = {{"make", Kind::Text, true},   {"hide", Kind::Text, false}, {"Mk  ", Kind::Code, false},
                        {"Xyz ", Kind::Code, true},   {"colorRange", Kind::Text, false}};
  for (const Case& c : cases) {
    engine::Action a;
    a.name = "A";
    // The same three params an imported kept step has, built by hand so that export is tested
    // without a sample file behind it.
    Value params{{"event", c.event}, {"name", "Step"}, {"descriptor", c.with_descriptor ? Value(descriptor) : Value()}};
    a.steps.push_back(engine::ActionStep{std::string(KEPT), doc::text_styles::JsonBox(params)});
    auto written = export_actions("S", std::span(&a, 1), {}, false);
    ASSERT_TRUE(written) << c.event;
    auto file = psd::atn::parse(written->bytes);
    ASSERT_TRUE(file);
    const psd::atn::AtnItem& step = file->actions.at(0).steps.at(0);
    EXPECT_EQ(step.event.kind, c.kind) << c.event;
    // The id must survive exactly, including the trailing spaces that pad "Mk  " and "Xyz " to
    // four characters.
    EXPECT_EQ(step.event.id(), c.event);
    EXPECT_EQ(step.name, "Step");
    EXPECT_EQ(step.descriptor.has_value(), c.with_descriptor) << c.event;
    auto back = import_actions(written->bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->actions.at(0).steps.at(0).params.get()["descriptor"], params["descriptor"]) << c.event;
  }
}

// A session with one open document for playing actions. GoogleTest builds a new fixture for each
// test, so actions, shortcuts and layers do not leak from one test to the next.
class AtnPlay : public ::testing::Test {
 protected:
  engine::Session session;

  void SetUp() override {
    // Width and height differ, so that a quarter turn shows up as swapped sizes.
    doc::Document d("Untitled", 48, 32, color::ColorMode::Rgb, color::SampleType::U8);
    d.layers.push_back(engine::test::pixel_layer("A"));
    d.layers.push_back(engine::test::pixel_layer("B"));
    session.add_document(std::move(d), std::nullopt);
  }
  // Runs a command that is expected to succeed and returns its result. EXPECT is used because
  // ASSERT does not compile in a function that returns a value; after a failure the caller gets a
  // null value and carries on.
  Value ok(std::string_view id, const Value& params) {
    auto r = session.execute(id, params);
    EXPECT_TRUE(r) << id << " " << params.dump() << ": " << error_of(r);
    return r ? *r : Value();
  }
  geom::Size size() { return engine::test::doc_of(session).size; }
  std::size_t layers() { return engine::test::doc_of(session).layer_count(); }
};

TEST_F(AtnPlay, MappedSampleActionsPlayOnADocument) {
  ok("actions.load", Value{{"path", sample_path("Transforms.atn")}});
  ok("actions.load", Value{{"path", sample_path("General_Utilities.atn")}});
  ok("actions.load", Value{{"path", sample_path("Masking_and_Selection.atn")}});
  struct Case {
    const char* action;
    // Document size after the action. 50% takes 48x32 to 24x16 and 200% brings it back; 90 degrees
    // gives 32x48 and 270 degrees turns it to 48x32 again.
    geom::Size size;
    // Layer count after the action. The two starting layers become 3 with Duplicate Layer and 1
    // with Merge Visible, then Black Matting BG adds one and Flatten Image goes back to 1. Crop to
    // Selection relies on Select All just before it, so the order of the rows matters.
    std::size_t layers;
  };
  // Each plays on the document the one before left.
  const Case cases[] = {
      {"50% Scale", {24, 16}, 2},
      {"200% Scale", {48, 32}, 2},
      {"Rotate 90 Degrees", {32, 48}, 2},
      {"Rotate 270 Degrees", {48, 32}, 2},
      {"Rotate 180 Degrees", {48, 32}, 2},
      {"Flip Vertical", {48, 32}, 2},
      {"Flop Horizontal", {48, 32}, 2},
      {"Horizontal and Vertical Offset 1024 Pixels", {48, 32}, 2},
      {"Duplicate Layer", {48, 32}, 3},
      {"Invert Colors", {48, 32}, 3},
      {"Merge Visible", {48, 32}, 1},
      {"Select All", {48, 32}, 1},
      {"Crop to Selection", {48, 32}, 1},
      {"Black Matting BG", {48, 32}, 2},
      {"Flatten Image", {48, 32}, 1},
  };
  for (const Case& c : cases) {
    const Value played = ok("actions.play", Value{{"action", c.action}});
    // A step that fails does not make the play command itself fail, so `ok` alone would miss it;
    // the result has to be searched for `failed`.
    EXPECT_FALSE(played.contains("failed")) << c.action << ": " << played.dump();
    EXPECT_EQ(size(), c.size) << c.action;
    EXPECT_EQ(layers(), c.layers) << c.action;
  }
  // A kept step stops its action with the step's name, and the document keeps its size.
  const Value expand = ok("actions.play", Value{{"action", "1:1 to 2:1 Aspect Ratio Expand"}});
  // The dump is JSON text, in which the quotes around the step name are escaped, hence the
  // backslashes in the searched string.
  EXPECT_NE(expand.dump().find("Photoshop step \\\"Image Size\\\" (imageSize) has no Zelvora Ostrel equivalent yet"),
            std::string::npos)
      << expand.dump();
  // Had the 200 % width been applied, the document would now be 96 wide.
  EXPECT_EQ(size(), (geom::Size{48, 32}));
}

// Function keys live in the shortcut bindings: saved with their actions, bound again on load (a key
// plays one action only), and carried along when an action is renamed.
TEST_F(AtnPlay, FunctionKeysTravelThroughTheShortcutBindings) {
  ok("actions.load", Value{{"path", sample_path("Transforms.atn")}});
  // A reference to the live bindings, so the checks below see what the commands change.
  auto& shortcuts = session.prefs.prefs.shortcuts;
  // A Play binding is keyed by "actions.play:" followed by the action's name, which is why
  // renaming an action has to move its key.
  shortcuts["actions.play:50% Scale"] = "F3";
  const Value saved = ok("actions.save", Value{{"action", "50% Scale"}});
  auto data = brush::tile::b64_decode(saved["data"].get<std::string>());
  ASSERT_TRUE(data);
  auto back = import_actions(*data);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->function_keys, (FunctionKeys{{"50% Scale", "F3"}}));

  // A second Play binding on F3, so that the load has to take the key from two actions.
  shortcuts["actions.play:Other"] = "F3";
  shortcuts["file.new"] = "F3";  // not a Play binding: left alone
  // Read after the direct edits above, so that only changes made by commands are counted from
  // here.
  const std::uint64_t before = session.prefs_revision;
  // The session still has "50% Scale", so without replacing, the loaded copy becomes "50% Scale 2"
  // and the key goes to that name.
  const Value loaded = ok("actions.load", Value{{"data", saved["data"]}, {"replace", false}});
  EXPECT_EQ(loaded["functionKeys"], parse(R"([{"action":"50% Scale 2","key":"F3"}])"));
  // Two bindings removed and one added count as a single preferences change.
  EXPECT_EQ(session.prefs_revision, before + 1);
  EXPECT_FALSE(shortcuts.contains("actions.play:Other"));
  EXPECT_FALSE(shortcuts.contains("actions.play:50% Scale"));
  EXPECT_EQ(shortcuts["actions.play:50% Scale 2"], "F3");
  EXPECT_EQ(shortcuts["file.new"], "F3");

  ok("actions.rename", Value{{"action", "50% Scale 2"}, {"name", "Half"}});
  EXPECT_FALSE(shortcuts.contains("actions.play:50% Scale 2"));
  EXPECT_EQ(shortcuts["actions.play:Half"], "F3");
  EXPECT_EQ(session.prefs_revision, before + 2);
  ok("actions.rename", Value{{"action", "Half"}, {"name", "Halved"}});
  ok("actions.rename", Value{{"action", "200% Scale"}, {"name", "Double"}});  // no key: prefs untouched
  // One for the load and one for each of the two renames that moved a key; renaming "200% Scale"
  // adds nothing.
  EXPECT_EQ(session.prefs_revision, before + 3);
}

TEST_F(AtnPlay, LoadAndSaveKeepTheSessionsActions) {
  const Value first = ok("actions.load", Value{{"path", sample_path("Transforms.atn")}});
  EXPECT_EQ(first["set"], "Transforms");
  EXPECT_EQ(first["actions"].size(), 15u);
  EXPECT_EQ(first["steps"], 17);
  EXPECT_EQ(first["unsupported"].size(), 6u);
  EXPECT_EQ(first["unsupported"][0],
            parse(R"({"action":"1:1 to 2:1 Aspect Ratio Expand","step":0,"event":"imageSize","name":"Image Size"})"));
  // Loaded again, the set replaces itself; without replacing, the names move aside and Play steps
  // of the set follow them.
  ok("actions.load", Value{{"path", sample_path("Transforms.atn")}});
  // Still 15 rather than 30: the second load took the place of the first.
  EXPECT_EQ(session.actions.actions.size(), 15u);
  const Value second = ok("actions.load", Value{{"path", sample_path("Transforms.atn")}, {"replace", false}});
  EXPECT_EQ(second["actions"][0], "1:1 to 2:1 Aspect Ratio Expand 2");
  EXPECT_EQ(session.actions.actions.size(), 30u);

  // The saved set is the one export writes, as data or as a file.
  const Value saved = ok("actions.save", Value{{"action", "50% Scale"}});
  EXPECT_EQ(saved["set"], "Transforms");
  auto data = brush::tile::b64_decode(saved["data"].get<std::string>());
  ASSERT_TRUE(data);
  auto back = import_actions(*data);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->actions.size(), 1u);
  // Index 2 is "50% Scale" in the first loaded copy, which kept its name when the second copy was
  // added behind it.
  EXPECT_EQ(back->actions[0].steps, session.actions.actions[2].steps);
  const ::ostrel::test_support::TempFolder folder("ostrel-atn-save");
  const std::filesystem::path out = folder.path() / "transforms.atn";
  // The spaces around the set name are ignored. Both loads went into the set "Transforms", so 15 +
  // 15 = 30 actions are written.
  const Value file = ok("actions.save", Value{{"set", " Transforms "}, {"path", out.string()}});
  EXPECT_EQ(file["actions"].size(), 30u);
  std::ifstream in(out, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(bytes.size(), file["bytes"].get<std::size_t>());
  EXPECT_FALSE(file.contains("warnings"));
  // A name whose extension says another format is refused before anything is written; the .atn
  // extension in capitals and a name without an extension are written.
  const std::filesystem::path misnamed = folder.path() / "set.json";
  // Calls the session directly, because `ok` would count the expected refusal as a test failure.
  auto json = session.execute("actions.save", Value{{"set", "Transforms"}, {"path", misnamed.string()}});
  EXPECT_EQ(error_of(json),
            "invalid parameters for `actions.save`: `" + misnamed.string() +
                "` names a `.json` file, but actions.save writes Photoshop actions files; name it "
                ".atn, which `batch --actions` reads too");
  EXPECT_FALSE(std::filesystem::exists(misnamed));
  for (const char* name : {"set.ATN", "set"}) {
    const Value written =
        ok("actions.save", Value{{"set", "Transforms"}, {"path", (folder.path() / name).string()}});
    EXPECT_FALSE(written.contains("warnings")) << name;
    // The file is looked up under exactly the given name, so a name without an extension must not
    // gain one.
    EXPECT_EQ(std::filesystem::file_size(folder.path() / name), bytes.size()) << name;
  }

  // Refusals change nothing.
  const std::uint64_t revision = session.actions.revision;
  const std::pair<const char*, const char*> refused[] = {
      {R"({"data":"AAAADA=="})",
       "invalid parameters for `actions.load`: unsupported: actions file version 12 (only version 16, Photoshop 6 "
       "and later, is supported)"},
      {R"({"data":"@@"})", "invalid parameters for `actions.load`: `data` is not valid base64"},
      {"{}", "invalid parameters for `actions.load`: give `path` (.atn file) or `data` (base64)"},
  };
  for (const auto& [params, message] : refused) {
    auto r = session.execute("actions.load", parse(params));
    ASSERT_FALSE(r) << params;
    EXPECT_EQ(error_of(r), message);
  }
  // Valid file data, so the refusals below can only come from the other parameter. A `set` of two
  // spaces counts as empty, and the number 1 is not accepted as a boolean.
  const std::string good = brush::tile::b64_encode(sample("Transforms.atn"));
  const std::pair<Value, const char*> refused_too[] = {
      {Value{{"data", good}, {"set", "  "}}, "invalid parameters for `actions.load`: `set` must be a non-empty string"},
      {Value{{"data", good}, {"replace", 1}}, "invalid parameters for `actions.load`: `replace` must be a boolean, not 1"},
  };
  for (const auto& [params, message] : refused_too) {
    auto r = session.execute("actions.load", params);
    ASSERT_FALSE(r) << params.dump();
    EXPECT_EQ(error_of(r), message);
  }
  EXPECT_EQ(session.actions.revision, revision);
  EXPECT_EQ(session.actions.actions.size(), 30u);
  // Saving a set that has no actions is an error, not an empty file.
  auto none = session.execute("actions.save", parse(R"({"set":"Nothing"})"));
  EXPECT_EQ(error_of(none), "invalid parameters for `actions.save`: no actions in a set named `Nothing`");
}

}  // namespace
}  // namespace ostrel::cmds::atn_cmds
