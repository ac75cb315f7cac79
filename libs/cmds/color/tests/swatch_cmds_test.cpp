/*
 * Runs the swatch commands through a session by command id and compares the JSON answers, the
 * exact refusal texts and the library held in the session's presets. Commands that must succeed go
 * through a shared helper, while refusals are executed directly so that their message can be
 * compared. State builds up inside a test: a command sees the library the earlier ones left, so
 * the expected indices, name suffixes and counts depend on the order of the calls. The file
 * mapping test needs no session and converts bytes to groups and back directly.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/samples.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/psd/swatch_files.hpp"
#include "session_fixture.hpp"
#include "swatch_mapping.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using cmds::swatch_cmds::Format;

// Success gives an empty string, so comparing against an expected message also fails when a
// command that should be refused goes through.
std::string error_of(const EngineResult<Value>& r) {
  return r ? "" : r.error().message();
}

// A failure is recorded but doesn't stop the test; the caller carries on with a null Value, so one
// broken command can cause further mismatches below it.
Value run(Session& s, std::string_view id, Value params) {
  auto r = s.execute(id, std::move(params));
  EXPECT_TRUE(r) << id << ": " << error_of(r);
  return r ? *r : Value();
}

// Group borders are lost here, so a position in this list is the panel-wide index that rename and
// delete take, not the position inside a group.
std::vector<std::string> names(const Session& s) {
  std::vector<std::string> out;
  for (const auto& g : s.presets().swatches)
    for (const auto& w : g.items) out.push_back(w.name);
  return out;
}

std::string sample_path(const std::string& name) {
  return ostrel::sample_files::sample_path("presets/" + name).string();
}

TEST(SwatchCmds, AddingToAnEmptyLibrary) {
  Session s;
  // A new session already holds groups (the import test finds its first imported group at position
  // 5), so the empty case has to be set up by hand.
  s.presets().swatches.clear();
  EXPECT_EQ(run(s, "swatches.list", Value()), (Value{{"groups", Value::array()}, {"count", 0}}));
  EXPECT_EQ(s.disabled_reason_with("swatches.delete", Value()), "the Swatches panel is empty");
  EXPECT_EQ(s.disabled_reason_with("swatches.renameGroup", Value()), "there are no swatch groups");
  s.tools.foreground = {1, 0.5f, 0, 1};
  // Without parameters the colour comes from the foreground, the name is numbered, and a group
  // called "Swatches" appears because there is none to add to.
  EXPECT_EQ(run(s, "swatches.add", Value()), (Value{{"name", "Color Swatch 1"}, {"group", "Swatches"}, {"index", 0}}));
  EXPECT_EQ(run(s, "swatches.add", Value())["name"], "Color Swatch 2");
  // One revision for each add; the refused-state queries, the listing and the direct clear above
  // don't count.
  EXPECT_EQ(s.presets().revision, 2u);
  const Value list = run(s, "swatches.list", Value());
  // The 0.5 green channel becomes 0.5 * 255 = 127.5, which rounds up to 128, or 80 in hex.
  EXPECT_EQ(list["groups"][0]["swatches"][0]["hex"], "#ff8000");
  EXPECT_FALSE(list["groups"][0]["swatches"][0].contains("kind"));
}

TEST(SwatchCmds, AddNamesKindsAndPositions) {
  Session s;
  // A single empty group, so adds that name no group land in it and its positions start at 0.
  s.presets().swatches = {{"Basic", {}}};
  const Value color = Value{{"model", "rgb"}, {"values", Value::array({255, 128, 0})}};
  run(s, "swatches.add", Value{{"name", "Red"}, {"color", color}});
  run(s, "swatches.add", Value{{"name", "Blue"}, {"color", "#0000ff"}});
  // The name is trimmed before the duplicate check, so " Red " collides with "Red" and gets the
  // suffix 2. The kind "normal" is accepted although the refusal text below doesn't list it.
  EXPECT_EQ(run(s, "swatches.add", Value{{"name", " Red "}, {"kind", "normal"}})["name"], "Red 2");
  // Three swatches sit at 0 to 2 by now, so an index of 99 is pulled back to the end, 3, rather
  // than refused.
  EXPECT_EQ(run(s, "swatches.add", Value{{"name", "Red"}, {"index", 99}})["index"], 3);
  // Group names match by exact case: "basic" doesn't find "Basic", and the answer carries the new
  // spelling.
  EXPECT_EQ(run(s, "swatches.add", Value{{"group", "basic"}})["group"], "basic");
  // Each pair holds the parameters and the part of the message after the common prefix. Kinds and
  // colour models are matched by exact case too, hence "Spot" and "RGB" among the refusals.
  const std::pair<Value, std::string> refusals[] = {
      {Value{{"kind", "Spot"}}, "unknown kind `Spot` (process|global|spot)"},
      {Value{{"group", "basic"}, {"kind", 7}}, "`kind` must be a string, not 7"},
      {Value{{"index", -1}}, "`index` must be a non-negative integer"},
      {Value{{"name", "  "}}, "`name` must be a non-empty string"},
      {Value{{"color", "#12345"}}, "bad colour `#12345` (\"#rrggbb\" or {\"model\",\"values\"})"},
      {Value{{"color", Value{{"model", "cmyk"}, {"values", Value::array({1, 2})}}}},
       "a cmyk colour has 4 values, got 2"},
      {Value{{"color", Value{{"values", Value::array({1, 2, 3})}}}},
       "a colour needs `model` (rgb|hsb|cmyk|lab|gray) and `values`"},
      {Value{{"color", 7}}, "`color` must be a string, an array or an object, not 7"},
      {Value{{"color", Value{{"model", "rgb"}, {"values", "255,0,0"}}}}, "a colour needs `values`"},
      {Value{{"color", Value{{"model", "RGB"}, {"values", Value::array({255, 0, 0})}}}},
       "unknown colour model `RGB` (rgb|hsb|cmyk|lab|gray)"},
      // The values are read before the model is looked up.
      {Value{{"color", Value{{"model", "xyz"}, {"values", Value::array({1, "2", 3})}}}},
       "colour values must be finite numbers within f32 range"},
  };
  const auto before = names(s);
  for (const auto& [params, message] : refusals) {
    EXPECT_EQ(error_of(s.execute("swatches.add", params)), "invalid parameters for `swatches.add`: " + message);
  }
  // A successful add always contributes a name, so an unchanged list shows that no refused call
  // left a swatch behind.
  EXPECT_EQ(names(s), before);
  const Value list = run(s, "swatches.list", Value());
  // The values come back on the 0 to 255 scale they were given in, not as fractions.
  EXPECT_EQ(list["groups"][0]["swatches"][0]["values"], Value::array({255.0, 128.0, 0.0}));
  EXPECT_EQ(list["groups"][0]["swatches"][0]["hex"], "#ff8000");
}

TEST(SwatchCmds, DeleteMoveRenameAndUse) {
  Session s;
  s.presets().swatches = {{"A", {}}, {"B", {}}};
  for (const char* n : {"Red", "Green", "Blue"}) run(s, "swatches.add", Value{{"name", n}, {"group", "A"}});
  run(s, "swatches.add", Value{{"name", "Other"}, {"group", "B"}});
  // One element of the wrong type refuses the whole list: "Red" is still there for the move below.
  EXPECT_EQ(error_of(s.execute("swatches.delete", Value{{"swatch", Value::array({"Red", 5})}})),
            "invalid parameters for `swatches.delete`: `swatch` names must be strings");
  // The position counts inside the group. With "Red" taken out, A has two swatches left, so the
  // last slot is 2 and 10 is cut down to it.
  EXPECT_EQ(run(s, "swatches.move", Value{{"swatch", "Red"}, {"position", 10}}), (Value{{"group", "A"}, {"position", 2}}));
  EXPECT_EQ(names(s), (std::vector<std::string>{"Green", "Blue", "Red", "Other"}));
  // Rename refuses a taken name, whereas add would have appended a number.
  EXPECT_EQ(error_of(s.execute("swatches.rename", Value{{"swatch", "Red"}, {"name", "Other"}})),
            "invalid parameters for `swatches.rename`: a swatch named \"Other\" already exists");
  // Index 3 runs across groups: Green 0, Blue 1, Red 2, Other 3. Giving a swatch its own name
  // again is no collision.
  EXPECT_EQ(run(s, "swatches.rename", Value{{"index", 3}, {"name", "Other"}}), (Value{{"name", "Other"}}));
  // A group narrows the search, and "Red" lives in A, so looking in B finds nothing.
  EXPECT_EQ(error_of(s.execute("swatches.delete", Value{{"swatch", "Red"}, {"group", "B"}})),
            "invalid parameters for `swatches.delete`: no swatch \"Red\" (see swatches.list)");
  EXPECT_EQ(error_of(s.execute("swatches.delete", Value{{"index", 9}})),
            "invalid parameters for `swatches.delete`: no swatch at index 9 (the panel has 4)");
  // A name listed twice is deleted once, and the answer follows library order, not the order of
  // the request.
  EXPECT_EQ(run(s, "swatches.delete", Value{{"swatch", Value::array({"Red", "Red", "Green"})}}),
            (Value{{"deleted", Value::array({"Green", "Red"})}}));
  SwatchColor book;
  book.model = SwatchColor::Model::Book;
  // Put straight into group B, bypassing the commands; only the model is set on this colour.
  s.presets().swatches[1].items.push_back({"Book", book, SwatchKind::Spot});
  // An empty target counts as the foreground, and this book colour resolves to middle gray, 0.5
  // per channel, which prints as 80 in hex.
  EXPECT_EQ(run(s, "swatches.use", Value{{"swatch", "Book"}, {"target", ""}}),
            (Value{{"swatch", "Book"}, {"target", "foreground"}, {"hex", "#808080"}}));
  EXPECT_EQ(s.tools.foreground, (Rgba{0.5f, 0.5f, 0.5f, 1}));
  EXPECT_EQ(error_of(s.execute("swatches.use", Value{{"swatch", "Book"}, {"target", "Background"}})),
            "invalid parameters for `swatches.use`: unknown target `Background` (foreground|background)");
}

TEST(SwatchCmds, GroupsAndReset) {
  Session s;
  const Value reset = run(s, "swatches.reset", Value());
  // Taken from the first reset, so the checks below don't depend on how many swatches the built-in
  // set has.
  const std::size_t builtin_count = reset["count"].get<std::size_t>();
  // Here "groups" is a number; in the answer of swatches.list it is an array.
  EXPECT_EQ(reset["groups"], 5);
  auto appended = run(s, "swatches.reset", Value{{"append", true}});
  EXPECT_EQ(appended["count"], 2 * builtin_count);
  // The appended copies start after the five existing groups. A repeated group name is numbered
  // from 1, a repeated swatch name from 2.
  EXPECT_EQ(s.presets().swatches[5].name, "Grays 1");
  EXPECT_EQ(s.presets().swatches[5].items[0].name, s.presets().swatches[0].items[0].name + " 2");
  EXPECT_EQ(error_of(s.execute("swatches.reset", Value{{"append", "yes"}})),
            "invalid parameters for `swatches.reset`: `append` must be true or false");

  // A plain reset replaces the library and so drops the appended copies; the lookups by name below
  // rely on that.
  run(s, "swatches.reset", Value());
  // The swatches are moved, not copied, and the repeated "Black" counts once, giving 2.
  EXPECT_EQ(run(s, "swatches.newGroup", Value{{"swatches", Value::array({"Black", "White", "Black"})}}),
            (Value{{"group", "Group"}, {"moved", 2}}));
  EXPECT_EQ(s.presets().swatches.back().items[0].name, "Black");  // in library order: Grays starts with Black
  EXPECT_EQ(run(s, "swatches.newGroup", Value())["group"], "Group 1");
  // An explicit null is refused, while leaving the key out, as in the call above, makes an empty
  // group.
  EXPECT_EQ(error_of(s.execute("swatches.newGroup", Value{{"swatches", nullptr}})),
            "invalid parameters for `swatches.newGroup`: `swatches` must be a list of names");
  EXPECT_EQ(error_of(s.execute("swatches.renameGroup", Value{{"group", "Grays"}, {"name", "RGB"}})),
            "invalid parameters for `swatches.renameGroup`: a group named \"RGB\" already exists");
  // Both sizes must be read here: after "Black" and "White" have moved out, and before the group
  // is deleted.
  const std::size_t grays = s.presets().swatches[0].items.size();
  const std::size_t rgb = s.presets().swatches[1].items.size();
  // The kept swatches go into the neighbouring group, which then becomes the first, so its size is
  // the sum of both.
  EXPECT_EQ(run(s, "swatches.deleteGroup", Value{{"group", "Grays"}, {"keepSwatches", true}}),
            (Value{{"group", "Grays"}, {"kept", grays}}));
  EXPECT_EQ(s.presets().swatches[0].name, "RGB");
  EXPECT_EQ(s.presets().swatches[0].items.size(), rgb + grays);
}

TEST(SwatchCmds, FileMapping) {
  // Leading dots and letter case don't matter, but something must remain after the dots, and inner
  // spaces aren't removed.
  EXPECT_EQ(Format::parse("..ase")->kind, Format::Ase);
  EXPECT_EQ(Format::parse(".ACO")->kind, Format::Aco);
  EXPECT_FALSE(Format::parse(""));
  EXPECT_FALSE(Format::parse("."));
  EXPECT_FALSE(Format::parse("a co"));

  // An unnamed colour, a named one and an unnamed one in a colour space that the library can only
  // carry as a book colour.
  const std::vector<psd::aco::AcoSwatch> records = {
      {"", psd::aco::Rgb{{65535, 32768, 0}}}, {"Ink", psd::aco::Gray{0}}, {"", psd::aco::Other{3000, {1, 2, 3, 4}}}};
  auto bytes = psd::aco::write(records);
  auto read = cmds::swatch_cmds::read_file(*bytes, Format{Format::Aco}, "Mine");
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->groups.size(), 1u);
  const auto& items = read->groups[0].items;
  // Missing names are numbered by place in the file, so the third record becomes "Swatch 3"
  // although only two are unnamed.
  EXPECT_EQ(items[0].name, "Swatch 1");
  // A 16-bit channel is divided by 65535, so 32768 lands slightly above one half.
  EXPECT_EQ(items[0].color.v[1], 32768 / 65535.0f);
  // A stored gray of 0 reads as 1.0, so gray values can't be compared with the raw file number.
  EXPECT_EQ(items[1].color.v[0], 1.0f);
  EXPECT_EQ(items[2].color.model, SwatchColor::Model::Book);
  ASSERT_EQ(read->warnings.size(), 1u);
  auto back = cmds::swatch_cmds::write_file(read->groups, Format{Format::Aco});
  ASSERT_TRUE(back);
  // The round trip keeps the colours exactly, raw values of the book colour included; only the
  // generated names are new in the file.
  EXPECT_EQ(psd::aco::parse(back->bytes)->swatches, (std::vector<psd::aco::AcoSwatch>{
                                               {"Swatch 1", records[0].color}, {"Ink", records[1].color},
                                               {"Swatch 3", records[2].color}}));
  auto as_ase = cmds::swatch_cmds::write_file(read->groups, Format{Format::Ase});
  ASSERT_TRUE(as_ase);
  // Of the three swatches the book colour is dropped, and that is reported as a warning, not an
  // error.
  EXPECT_EQ(as_ase->count, 2u);
  EXPECT_EQ(as_ase->warnings, (std::vector<std::string>{
                                  "1 colour-book swatches can't be stored in an .ase file and were left out (save as "
                                  ".aco to keep them)"}));

  psd::ase::AseFile lab;
  // Lightness is a fraction in the file and 0 to 100 in the library, so 0.5 reads as 50. The
  // trailing 1 comes back as the spot kind.
  lab.entries.emplace_back(psd::ase::AseSwatch{"Half", psd::ase::Lab{{0.5f, 10, -10}}, 1});
  lab.entries.emplace_back(psd::ase::Group{"Empty", {}});
  auto lab_read = cmds::swatch_cmds::read_file(*psd::ase::write(lab), Format{Format::Ase}, "Loose");
  ASSERT_TRUE(lab_read);
  // A swatch outside any group is put in a group named by the last argument of read_file.
  EXPECT_EQ(lab_read->groups[0].name, "Loose");
  EXPECT_EQ(lab_read->groups[0].items[0].color.v[0], 50.0f);
  EXPECT_EQ(lab_read->groups[0].items[0].kind, SwatchKind::Spot);
  // With nothing but an empty group the read fails instead of returning an empty library.
  psd::ase::AseFile empty;
  empty.entries.emplace_back(psd::ase::Group{"Empty", {}});
  EXPECT_EQ(cmds::swatch_cmds::read_file(*psd::ase::write(empty), Format{Format::Ase}, "x").error(),
            "the file holds no swatches");
}

TEST(SwatchCmds, ImportAndExport) {
  Session s;
  const std::string aco = sample_path("aco/arne-v20-16.aco");
  auto first = run(s, "swatches.import", Value{{"path", aco}});
  // The group is named after the file without its extension.
  EXPECT_EQ(first["groups"], Value::array({"arne-v20-16"}));
  EXPECT_EQ(first["count"], 16);
  auto again = run(s, "swatches.import", Value{{"path", aco}});
  // Importing the same file again adds a second group beside the first, with numbered group and
  // swatch names, rather than overwriting it.
  EXPECT_EQ(again["groups"], Value::array({"arne-v20-16 1"}));
  const std::string first_name = s.presets().swatches[5].items[0].name;
  EXPECT_EQ(s.presets().swatches[6].items[0].name, first_name + " 2");

  EXPECT_EQ(error_of(s.execute("swatches.import", Value{{"data", "AA=="}})),
            "invalid parameters for `swatches.import`: not an .aco or .ase swatch file");
  EXPECT_EQ(error_of(s.execute("swatches.import", Value{{"path", aco}, {"mode", "Replace"}})),
            "invalid parameters for `swatches.import`: unknown mode `Replace` (append|replace)");
  // The given format wins over the file's real one. Only the start of the message is compared,
  // since the rest depends on the parser; rfind with position 0 returns 0 just when the text
  // begins with it.
  EXPECT_EQ(error_of(s.execute("swatches.import", Value{{"path", sample_path("ase/control.ase")}, {"format", "aco"}}))
                .rfind("invalid parameters for `swatches.import`: not a readable .aco swatch file: ", 0),
            0u);

  auto replaced = run(s, "swatches.import", Value{{"path", sample_path("ase/palette_complex.ase")}, {"mode", "replace"}});
  EXPECT_EQ(replaced["mode"], "replace");
  EXPECT_EQ(s.presets().swatches.size(), replaced["groups"].size());

  // Out as .ase through base64 and back in: the same groups, names and kinds.
  auto out = run(s, "swatches.export", Value{{"format", ".ASE"}});
  EXPECT_EQ(out["format"], "ase");
  // A copy, because the next import replaces the library and the comparison would otherwise be
  // with itself.
  const auto library = s.presets().swatches;
  run(s, "swatches.import", Value{{"data", out["data"]}, {"mode", "replace"}});
  EXPECT_EQ(s.presets().swatches, library);

  const ::ostrel::test_support::TempFolder folder("ostrel-swatch-export");
  const std::filesystem::path& dir = folder.path();
  auto to_file = run(s, "swatches.export", Value{{"path", (dir / "all.txt").string()}});
  // An extension that names no swatch format falls back to aco.
  EXPECT_EQ(to_file["format"], "aco");
  EXPECT_EQ(to_file["warnings"][0], ".aco files have no groups; the swatches were saved as one list");
  EXPECT_EQ(std::filesystem::file_size(dir / "all.txt"), to_file["bytes"].get<std::uint64_t>());
  // An empty list means nothing is chosen; leaving the key out, as above, exports the whole
  // library.
  EXPECT_EQ(error_of(s.execute("swatches.export", Value{{"swatches", Value::array()}})),
            "invalid parameters for `swatches.export`: no swatches to export");
}

}  // namespace
}  // namespace ostrel::engine
