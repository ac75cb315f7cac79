// Brush presets imported from Photoshop brush files and from images, with the file input they share.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/samples.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/brush/tile.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/session.hpp"
#include "result_readers.hpp"

namespace {

using namespace ostrel;
using base::json::Value;
using brush::BrushPreset;
using engine::Session;
using engine::test::error_of;
using engine::test::parse;

// The sample brushes' folder, with a trailing "/".
std::string abr_dir() {
  return ostrel::sample_files::sample_path("presets/abr").string() + "/";
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::size_t in_group(const Session& s, std::string_view group) {
  return static_cast<std::size_t>(std::ranges::count_if(s.tools.brush_presets(),
                                                        [&](const BrushPreset& p) { return p.group == group; }));
}

// A failed import is recorded but does not stop the test; the caller then gets a null value and
// has to check for it where that matters.
Value import(Session& s, const Value& params) {
  auto r = s.execute("brush.presets.importAbr", params);
  EXPECT_TRUE(r) << error_of(r);
  return r ? *r : Value();
}

TEST(BrushImportAbr, ReplacesByGroupAndNamesUniquely) {
  Session s;
  const std::string path = abr_dir() + "simple_v6.abr";
  // A new session already holds presets, so the final count is checked relative to this number.
  const std::size_t builtins = s.tools.brush_presets().size();
  const auto g0 = s.tools.presets_generation;
  // A built-in preset has the brush's name already.
  Value r = import(s, Value{{"path", path}});
  // The group is named after the file without its extension, and the name clash is settled by
  // adding " 2".
  EXPECT_EQ(r, parse(R"({"count": 1, "folders": 0, "group": "simple_v6", "imported": ["Soft Round 2"], "version": 6,
                         "warnings": ["settings without a Zelvora Ostrel equivalent were ignored: useBrushSize"]})"));
  EXPECT_EQ(s.tools.presets_generation, g0 + 1);
  // The same file again replaces the group, names kept; without replacement the copy gets " 2".
  EXPECT_EQ(import(s, Value{{"path", path}})["imported"], parse(R"(["Soft Round 2"])"));
  // One preset, not two: the second import replaced the first.
  EXPECT_EQ(in_group(s, "simple_v6"), 1u);
  // The string "no" is refused, not read as false, and the group stays as it was.
  EXPECT_EQ(error_of(s.execute("brush.presets.importAbr", Value{{"path", path}, {"replace", "no"}})),
            "invalid parameters for `brush.presets.importAbr`: `replace` must be a boolean, not \"no\"");
  EXPECT_EQ(in_group(s, "simple_v6"), 1u);
  // Both the built-in name and the " 2" of the kept import are taken, so the copy gets " 3".
  EXPECT_EQ(import(s, Value{{"path", path}, {"replace", false}})["imported"], parse(R"(["Soft Round 3"])"));
  EXPECT_EQ(in_group(s, "simple_v6"), 2u);
  EXPECT_EQ(s.tools.brush_presets().size(), builtins + 2);

  // From data: the default group; a trimmed group name; "select" only on true.
  const std::string data = brush::tile::b64_encode(bytes_of(path));
  // `data` wins over `path`, so the missing file does not matter. The path does not supply a group
  // name either.
  EXPECT_EQ(import(s, Value{{"data", data}, {"path", "/no/such/file"}})["group"], "Imported Brushes");
  const auto brush0 = s.tools.brush_generation;
  // The number 1 does not pass for true.
  EXPECT_EQ(error_of(s.execute("brush.presets.importAbr", Value{{"data", data}, {"group", "Mine"}, {"select", 1}})),
            "invalid parameters for `brush.presets.importAbr`: `select` must be a boolean, not 1");
  EXPECT_EQ(import(s, Value{{"data", data}, {"group", "  Mine "}, {"select", false}})["group"], "Mine");
  // An import with `select` false leaves the current brush alone; the one below with true raises
  // the counter by exactly one.
  EXPECT_EQ(s.tools.brush_generation, brush0);
  import(s, Value{{"data", data}, {"group", "Mine"}, {"select", true}});
  EXPECT_EQ(s.tools.brush_generation, brush0 + 1);
}

TEST(BrushImportAbr, ReadsTheSampledAndNewerFiles) {
  for (const char* name : {"sample_and_pattern_v6.abr", "special_v10.abr", "tilt_v6.abr"}) {
    Session s;
    Value r = import(s, Value{{"path", abr_dir() + name}, {"select", true}});
    // Stops here if the import failed, before the fields of a null value are read.
    ASSERT_TRUE(r.is_object()) << name;
    EXPECT_GT(r["count"].get<std::size_t>(), 0u) << name;
    EXPECT_EQ(r["count"], r["imported"].size()) << name;
    // The group name is taken from the result, so the reported list is checked against what the
    // session really holds.
    EXPECT_EQ(r["imported"].size(), in_group(s, r["group"].get<std::string>())) << name;
  }
}

TEST(BrushImportAbr, RefusesBadInputAndChangesNothing) {
  const ostrel::test_support::TempFolder temp("ostrel-big-abr");
  const std::string big = temp / "big.abr";
  // resize_file needs an existing file, so the temporary stream creates an empty one first. The
  // size is 512 MiB plus one byte.
  std::filesystem::resize_file((std::ofstream(big), big), 536'870'913);
  const std::string prefix = "invalid parameters for `brush.presets.importAbr`: ";
  const struct {
    Value params;
    std::string error;
  } cases[] = {
      {parse("{}"), prefix + "give `path` (.abr file) or `data` (base64)"},
      {parse(R"({"path": "   "})"), prefix + "give `path` (.abr file) or `data` (base64)"},
      {parse(R"({"data": null})"), prefix + "`data` must be a base64 string"},
      {parse(R"({"data": "abc"})"), prefix + "`data` is not valid base64"},
      {Value{{"path", big}}, prefix + big + ": file too large (536870913 bytes)"},
      {Value{{"path", abr_dir() + "simple_v6.abr "}},
       abr_dir() + "simple_v6.abr : No such file or directory"},
      {Value{{"path", abr_dir() + "simple_v6.abr"}, {"group", ""}},
       prefix + "`group` must be a non-empty string"},
      {Value{{"path", abr_dir() + "simple_v6.json"}, {"group", "x"}},
       prefix + "not a readable brush file (.abr): "},
  };
  // Each case compares the whole preset list before and after, not just its length.
  for (const auto& c : cases) {
    Session s;
    const auto before = s.tools.brush_presets();
    const std::string error = error_of(s.execute("brush.presets.importAbr", c.params));
    // Only the start of the message is compared, because the last case's text goes on with details
    // after the colon. The path ending in a space shows that paths are not trimmed: it is looked
    // up as written and not found.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.params.dump();
    EXPECT_EQ(s.tools.brush_presets(), before);
  }
  std::filesystem::remove(big);

  // A confined caller's policy judges the path before anything is read.
  Session s;
  // This policy refuses every path, so a file that imports without trouble elsewhere in these
  // tests is now turned down with the policy's own reason.
  engine::file_access::Scope confined(std::make_shared<const engine::file_access::PolicyFn>(
      [](const std::filesystem::path&, engine::file_access::Access) -> std::expected<void, std::string> {
        return std::unexpected(std::string("outside the allowed folders"));
      }));
  EXPECT_EQ(error_of(s.execute("brush.presets.importAbr", Value{{"path", abr_dir() + "simple_v6.abr"}})),
            "reading `" + abr_dir() + "simple_v6.abr` is not allowed: outside the allowed folders");
}

// The import stays when the first brush cannot be selected: the result tells it, so a client does not
// import the file a second time.
TEST(BrushImportAbr, AFailedSelectionIsAWarning) {
  Session s;
  // The current brush gets a locked texture whose pattern id, 32 times the letter a, cannot be
  // looked up because this session has no preset store. The expected warning names that id.
  s.tools.brush.texture.pattern = brush::StoredTile{std::string(32, 'a'), 8, 8, {}, std::nullopt};
  s.tools.brush.locks.texture = true;
  const brush::BrushSettings current = s.tools.brush;
  const auto brush0 = s.tools.brush_generation;
  Value r = import(s, Value{{"path", abr_dir() + "simple_v6.abr"}, {"select", true}});
  EXPECT_EQ(r["count"], 1);
  // The file also brings a warning about ignored settings, so the failed selection is looked for
  // at the end of the list.
  EXPECT_EQ(r["warnings"].back(), Value::array({"the first imported brush was not selected: brush tip " + std::string(32, 'a') +
                                         " is not available: no preset store is attached"})[0]);
  // Brush and counter are as before, yet the group holds its preset: only the selection failed.
  EXPECT_EQ(s.tools.brush, current);
  EXPECT_EQ(s.tools.brush_generation, brush0);
  EXPECT_EQ(in_group(s, "simple_v6"), 1u);
}

// A grey image: white everywhere but the listed dark pixels.
std::string pgm(std::uint32_t w, std::uint32_t h, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> dark) {
  // A binary PGM header; with a maximum of 255 each pixel is one byte.
  std::string out = "P5 " + std::to_string(w) + " " + std::to_string(h) + " 255\n";
  std::string pixels(static_cast<std::size_t>(w) * h, '\xff');
  // Rows follow one another, so in a 6 wide image (4,3) is byte 3 * 6 + 4 = 22. The coordinates
  // are not checked and must lie inside the image.
  for (auto [x, y] : dark) pixels[static_cast<std::size_t>(y) * w + x] = '\0';
  const std::string file = out + pixels;
  return brush::tile::b64_encode(std::vector<std::uint8_t>(file.begin(), file.end()));
}

TEST(BrushImportImage, TipFromThePaintedBox) {
  Session s;
  // The dark pixels span columns 2 to 4 and rows 1 to 3, which gives the 3 by 3 tip. The name
  // comes from the file name, trimmed and without its extension.
  const Value one{{"data", pgm(6, 5, {{2, 1}, {4, 3}})}, {"fileName", " my photo.pgm "}};
  auto r = s.execute("brush.presets.importImage", one);
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, parse(R"({"height": 3, "name": "my photo", "width": 3})"));
  // This refers into the preset list, so it is used only before the next import adds to that list.
  const BrushPreset& made = s.tools.brush_presets().back();
  EXPECT_EQ(made.group, "");
  EXPECT_FALSE(made.builtin);
  const auto* tip = std::get_if<brush::GrayTile>(&made.brush.tip);
  ASSERT_TRUE(tip);
  // Dark means paint: the first sample is the black pixel (2,1) at full 16-bit strength, and the
  // next is the white (3,1) at zero.
  EXPECT_EQ(tip->samples()[0], 65535);
  EXPECT_EQ(tip->samples()[1], 0);
  // No `select` was given, so an image import selects its preset by default.
  EXPECT_EQ(s.tools.current_preset, "my photo");
  EXPECT_EQ(s.tools.brush, made.brush);

  const auto brush0 = s.tools.brush_generation;
  r = s.execute("brush.presets.importImage", Value{{"data", one["data"]}, {"fileName", "my photo.pgm"}, {"select", false}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["name"], "my photo 2");
  EXPECT_EQ(s.tools.brush_generation, brush0);
  EXPECT_EQ(s.tools.current_preset, "my photo");
  // A given `name` is trimmed and wins over the file name. The single dark pixel makes a 1 by 1
  // tip.
  r = s.execute("brush.presets.importImage", Value{{"data", pgm(3, 3, {{1, 1}})}, {"fileName", "x.pgm"}, {"name", " Dot "}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, parse(R"({"height": 1, "name": "Dot", "width": 1})"));

  const std::string prefix = "invalid parameters for `brush.presets.importImage`: ";
  const struct {
    Value params;
    std::string error;
  } refusals[] = {
      {Value{{"data", pgm(4, 4, {})}, {"fileName", "w.pgm"}},
       prefix + "the image contains no paint (all white or transparent)"},
      {Value{{"data", pgm(4, 4, {{0, 0}})}, {"fileName", 3}},
       prefix + "`fileName` must be a non-empty string"},
      {Value{{"data", pgm(4, 4, {{0, 0}})}, {"fileName", "a.pgm"}, {"name", "  "}},
       prefix + "`name` must be a non-empty string"},
      {Value{{"data", pgm(2601, 2, {{0, 0}, {2600, 1}})}, {"fileName", "wide.pgm"}},
       prefix + "the painted part of the image is too large for a brush tip (2601×2; max 2500 px)"},
  };
  // The limit applies to the painted box, so the wide image has dark pixels in its first and last
  // columns to reach 2601.
  for (const auto& c : refusals) {
    const auto count = s.tools.brush_presets().size();
    EXPECT_EQ(error_of(s.execute("brush.presets.importImage", c.params)), c.error);
    EXPECT_EQ(s.tools.brush_presets().size(), count);
  }
  // Exactly 2500 is still accepted. With neither `name` nor `fileName` the preset gets a default
  // name.
  r = s.execute("brush.presets.importImage", Value{{"data", pgm(2500, 2, {{0, 0}, {2499, 1}})}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, parse(R"({"height": 2, "name": "Imported Brush", "width": 2500})"));
}

}  // namespace
