// Migrate Presets: older preset and preference files merged into the session's libraries by name.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/session.hpp"
#include "result_readers.hpp"

namespace {

using namespace ostrel;
using base::json::Value;
using engine::Session;
using engine::test::error_of;
using engine::test::parse;
namespace fs = std::filesystem;

// `folder` must be declared before `path`, which is initialised from it. The stream is a
// temporary, so the text is flushed and the file closed before the constructor returns. Binary
// mode keeps the bytes exactly as given.
struct TempFile {
  ostrel::test_support::TempFolder folder{"ostrel-migrate"};
  fs::path path = folder.path() / "presets.json";
  explicit TempFile(std::string_view text) { std::ofstream(path, std::ios::binary) << text; }
  ~TempFile() { fs::remove(path); }
};

// The file exists only for the length of the call. A failure is recorded without ending the test,
// and the caller then gets a null value.
Value migrate(Session& s, std::string_view text) {
  TempFile file(text);
  auto r = s.execute("edit.presets.migratePresets", Value{{"path", file.path.string()}});
  EXPECT_TRUE(r) << error_of(r);
  return r ? *r : Value();
}

// Groups and items come in two forms, as objects with named fields and as arrays whose values go
// by place. The third gradient group repeats the name of the first and is there to be skipped, and
// the group named "Broken" has a number where a pattern id belongs.
constexpr std::string_view OLD_FILE = R"({
  "gradients": [
    {"name": "Old Gradients", "items": [{"name": "Fire", "stops": [[0, "foreground"], [1, {"rgb": [1, 0.5, 0]}]],
                                          "opacity": [[0, 1], [1, 0.5]]}]},
    ["old gradients", [["Ice", [[0, "background"], [1, {"rgb": [0, 0, 1]}]]]]],
    {"name": "Old Gradients", "items": []}
  ],
  "styles": [{"name": "Old Styles", "items": [{"name": "Plain", "effects": [], "blend": null},
                                              ["Faded", [], null, 0.5]]}],
  "shapes": [{"name": "Old Shapes", "items": [{"name": "Nothing", "path": {"subpaths": []}}]}],
  "pattern_groups": [{"name": "Old Patterns", "items": ["p1", "p2"]}, {"name": "Broken", "items": [3]}],
  "patternGroups": [{"name": "Camel", "items": []}],
  "tool_presets": [["Soft Brush", "brush"], {"name": "Big Eraser", "tool": "eraser", "options": {"size": 90}}]
})";

TEST(MigratePresets, AddsGroupsByNameOnce) {
  Session s;
  // Counts are compared with these starting values, so the test does not depend on which presets a
  // new session already has.
  const auto gradients = s.presets().gradients.size();
  const auto revision = s.presets().revision;
  Value r = migrate(s, OLD_FILE);
  // The pattern section holds a bad group, so none of it comes in; the camelCase key is not read.
  EXPECT_EQ(r, parse(R"({"added": {"gradients": 2, "patternGroups": 0, "shapes": 1, "styles": 1, "toolPresets": 2},
                         "migrated": 6})"));
  // The revision rises once for the whole merge, not once for each of the six additions.
  EXPECT_EQ(s.presets().revision, revision + 1);
  ASSERT_EQ(s.presets().gradients.size(), gradients + 2);
  // New groups go after the existing ones, so the old count is the index of the first addition.
  const engine::GradientPreset& fire = s.presets().gradients[gradients].items[0];
  EXPECT_EQ(fire.name, "Fire");
  EXPECT_EQ(fire.stops[1].second.rgb, (std::array<float, 3>{1, 0.5f, 0}));
  EXPECT_EQ(fire.opacity, (std::vector<std::pair<float, float>>{{0, 1}, {1, 0.5f}}));
  EXPECT_EQ(s.presets().gradients[gradients + 1].name, "old gradients");  // names compare exactly
  // In the array form of a style the fourth value is its fill opacity.
  EXPECT_EQ(s.presets().styles.back().items[1].fill_opacity, 0.5f);
  EXPECT_EQ(s.presets().tool_presets.back().options.get(), parse(R"({"size": 90})"));
  // The preset before the last was given as an array without options, which are stored as null.
  EXPECT_TRUE(s.presets().tool_presets[s.presets().tool_presets.size() - 2].options.get().is_null());

  // Again: everything is there already, and nothing moves.
  EXPECT_EQ(migrate(s, OLD_FILE)["migrated"], 0);
  // A merge that adds nothing leaves the revision alone.
  EXPECT_EQ(s.presets().revision, revision + 1);
}

TEST(MigratePresets, ReadsThePresetsOfAPreferencesFile) {
  Session s;
  // When the file has a `presets` object, only that object is read, so the gradients beside it are
  // not counted.
  EXPECT_EQ(migrate(s, R"({"presets": {"styles": [{"name": "Kept", "items": []}]},
                           "gradients": [{"name": "Ignored", "items": []}]})")["added"],
            parse(R"({"gradients": 0, "patternGroups": 0, "shapes": 0, "styles": 1, "toolPresets": 0})"));
  // Valid JSON of an unexpected shape, here an array under `presets` and then a bare string, adds
  // nothing but is not an error.
  EXPECT_EQ(migrate(s, R"({"presets": [1, 2]})")["migrated"], 0);
  EXPECT_EQ(migrate(s, R"("text")")["migrated"], 0);
}

TEST(MigratePresets, RefusesWhatItCannotRead) {
  Session s;
  const ::ostrel::test_support::TempFolder folder("ostrel-migrate-missing");
  const std::string missing = folder / "no-such-presets.json";
  EXPECT_EQ(error_of(s.execute("edit.presets.migratePresets", parse("{}"))),
            "invalid parameters for `edit.presets.migratePresets`: need `path` to a presets or preferences file");
  EXPECT_EQ(error_of(s.execute("edit.presets.migratePresets", Value{{"path", missing}})),
            "read `" + missing + "`: No such file or directory");
  // Only the start is compared, because the rest of the message is the reason given for the failed
  // read.
  EXPECT_TRUE(error_of(s.execute("edit.presets.migratePresets", Value{{"path", ""}})).starts_with("read ``: "));
  {
    // The array and object are never closed, so the text is read but fails to parse.
    TempFile bad("{\"gradients\": [");
    EXPECT_TRUE(error_of(s.execute("edit.presets.migratePresets", Value{{"path", bad.path.string()}}))
                    .starts_with("`" + bad.path.string() + "` is not JSON: "));
  }
  {
    // The byte E9 followed by a quote is not valid UTF-8. The failure is reported as a read error,
    // before any JSON parsing.
    TempFile latin1("{\"a\": \"\xe9\"}");
    EXPECT_TRUE(error_of(s.execute("edit.presets.migratePresets", Value{{"path", latin1.path.string()}}))
                    .starts_with("read `" + latin1.path.string() + "`: "));
  }
  // The client's file is judged by the caller's policy, and bounded in size, before it is read.
  const ostrel::test_support::TempFolder big_folder("ostrel-big");
  const std::string big = big_folder / "big.json";
  std::ofstream(big).close();
  // One byte over the limit of 536870912, the smallest size that must be refused. Resizing sets
  // the length without the test having to write that much data.
  fs::resize_file(big, 536'870'913);
  EXPECT_EQ(error_of(s.execute("edit.presets.migratePresets", Value{{"path", big}})),
            "read `" + big + "`: the file is larger than 536870912 bytes");
  fs::remove(big);
  // This file would migrate without trouble, so the refusal below can only come from the policy.
  TempFile fine(R"({"styles": [{"name": "X", "items": []}]})");
  // The policy applies while `confined` lives, that is to the end of the test. A check that needs
  // to read a file has to come before it.
  engine::file_access::Scope confined(std::make_shared<const engine::file_access::PolicyFn>(
      [](const fs::path&, engine::file_access::Access) -> std::expected<void, std::string> {
        return std::unexpected(std::string("outside the allowed folders"));
      }));
  EXPECT_EQ(error_of(s.execute("edit.presets.migratePresets", Value{{"path", fine.path.string()}})),
            "reading `" + fine.path.string() + "` is not allowed: outside the allowed folders");
}

}  // namespace
