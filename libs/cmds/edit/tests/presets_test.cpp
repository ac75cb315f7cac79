/*
 * Runs the custom-shape, brush and preset commands through Session::execute and checks both the
 * JSON they return and the session state they leave. A test sets up its own Session, either by
 * opening a small document or by writing presets straight into edit_state and tools. Commands in
 * one test then build on each other, so list sizes, default names and indexes depend on the calls
 * before them. Paths made by square_path differ only in offset, so comparing a stored shape with
 * one shows which source the command took.
 */
#include <gtest/gtest.h>

#include "edit_test_support.hpp"

namespace ostrel::engine {
namespace {

using namespace edit_test;
using color::ColorMode;
using color::SampleType;

// Builds one closed 10 × 10 square with its first corner at (at, at): for 20 the knots are (20,
// 20), (30, 20), (30, 30) and (20, 30). Tests give each source its own offset, because two paths
// with the same offset could not be told apart.
doc::vector::Path square_path(double at) {
  doc::vector::Subpath sub;
  // Only the first corner names std::pair: the list's element type is deduced from it, and the
  // other braces convert to that type.
  for (const auto& [x, y] : {std::pair{at, at}, {at + 10, at}, {at + 10, at + 10}, {at, at + 10}}) {
    sub.knots.push_back(doc::vector::Knot::corner(geom::Point{x, y}));
  }
  sub.closed = true;
  doc::vector::Path path;
  path.subpaths.push_back(std::move(sub));
  return path;
}

// A document with the work path at 0, saved paths "A" (at 20) and "B" (at 40) and an empty "Empty".
DocState& with_paths(Session& s) {
  doc::Document d("Doc", 100, 100, ColorMode::Rgb, SampleType::U8);
  d.layers.push_back(test::pixel_layer("Layer"));
  d.work_path = square_path(0);
  d.paths.push_back({"A", square_path(20), nullptr});
  d.paths.push_back({"B", square_path(40), nullptr});
  d.paths.push_back({"Empty", doc::vector::Path{}, nullptr});
  return open(s, std::move(d));
}

TEST(DefineCustomShape, PathChoiceAndNames) {
  Session s;
  // Must run before with_paths, which opens the document this refusal depends on the lack of.
  EXPECT_EQ(refusal(s, "edit.defineCustomShape"), "no document open");
  with_paths(s);
  auto first = s.execute("edit.defineCustomShape", Value());
  ASSERT_TRUE(first) << error_of(first);
  // `count` is the length of the shape list after the call, not the number of shapes added by it.
  EXPECT_EQ(*first, parse(R"({"name":"Shape 1","count":1})"));
  EXPECT_EQ(s.edit_state.custom_shapes[0].path, square_path(0));  // the work path first
  auto named = s.execute("edit.defineCustomShape", parse(R"({"name":"  Star  ","path":"A"})"));
  ASSERT_TRUE(named) << error_of(named);
  EXPECT_EQ(*named, parse(R"({"name":"Star","count":2})"));
  EXPECT_EQ(s.edit_state.custom_shapes[1].path, square_path(20));
  // Three ways to miss: "a" differs from "A" in letter case, "Empty" exists but has no subpaths,
  // and "C" is not there. All give the same message.
  for (const char* bad : {R"({"path":"a"})", R"({"path":"Empty"})", R"({"path":"C"})"}) {
    EXPECT_EQ(error_of(s.execute("edit.defineCustomShape", parse(bad))),
              "invalid parameters for `edit.defineCustomShape`: no such path")
        << bad;
  }
  // Defining again under a name replaces the outline in place.
  ASSERT_TRUE(s.execute("edit.defineCustomShape", parse(R"({"name":"Star","path":"B"})")));
  // The list keeps its length and the shape its index; only the outline moves from offset 20 to
  // 40.
  EXPECT_EQ(s.edit_state.custom_shapes.size(), 2u);
  EXPECT_EQ(s.edit_state.custom_shapes[1].path, square_path(40));
}

TEST(DefineCustomShape, ADefaultNameNeverReplacesAShape) {
  Session s;
  with_paths(s);
  ASSERT_TRUE(s.execute("edit.defineCustomShape", Value()));
  ASSERT_TRUE(s.execute("edit.defineCustomShape", parse(R"({"name":"   "})")));  // blanks are no name
  EXPECT_EQ(s.edit_state.custom_shapes[1].name, "Shape 2");
  ASSERT_TRUE(s.execute("edit.presets.presetManager",
                        parse(R"({"action":"delete","kind":"customShapes","index":0})")));
  // Shape 2 is still there: the default name skips it instead of overwriting it.
  auto r = s.execute("edit.defineCustomShape", Value());
  ASSERT_TRUE(r) << error_of(r);
  // One shape is left, so counting alone would give 1 + 1 = 2, a name in use. The number goes on
  // to 3, and the list then holds two shapes.
  EXPECT_EQ(*r, parse(R"({"name":"Shape 3","count":2})"));
}

// Takes the sources away one by one to pin the fallback order: with no work path the layer's
// vector mask (offset 60) is used, without the mask the saved path (30), and with neither the
// command refuses. The default names differ, so each shape is appended and back() is the newest.
TEST(DefineCustomShape, WithoutAWorkPath) {
  Session s;
  doc::Document d("Doc", 100, 100, ColorMode::Rgb, SampleType::U8);
  doc::Layer layer = test::pixel_layer("Masked");
  doc::vector::VectorMask mask;
  mask.path = square_path(60);
  layer.vector_mask = mask;
  d.layers.push_back(std::move(layer));
  d.paths.push_back({"Last", square_path(30), nullptr});
  open(s, std::move(d));
  ASSERT_TRUE(s.execute("edit.defineCustomShape", Value()));
  EXPECT_EQ(s.edit_state.custom_shapes.back().path, square_path(60));
  change(s, [](doc::Document& doc) { doc.layers[0].vector_mask.reset(); });
  ASSERT_TRUE(s.execute("edit.defineCustomShape", Value()));
  EXPECT_EQ(s.edit_state.custom_shapes.back().path, square_path(30));
  change(s, [](doc::Document& doc) { doc.paths.clear(); });
  EXPECT_EQ(refusal(s, "edit.defineCustomShape"), "select a path or shape layer first");
}

TEST(DefineBrushPreset, RunsTheBrushDefinitionWithADefaultName) {
  Session s;
  doc::Document d("Doc", 64, 64, ColorMode::Rgb, SampleType::U8);
  // Opaque ink covers x and y from 10 to 20 only, well inside the 32 × 32 selection made below.
  d.layers.push_back(filled("Ink", {10, 10, 20, 20}, {0, 0, 0, 1}));
  open(s, std::move(d));
  EXPECT_EQ(refusal(s, "edit.defineBrushPreset"), "select pixels to define a brush from");
  select(s, {0, 0, 32, 32});
  s.tools.brush_presets().push_back({"Sampled Brush 1", {}, false, "", {}, {}});
  // The 7 shows that the default number comes from how many sampled names there are, not from the
  // highest one, which would lead to 8.
  s.tools.brush_presets().push_back({"Sampled Brush 7", {}, false, "", {}, {}});
  s.tools.brush_presets().push_back({"sampled brush 3", {}, false, "", {}, {}});
  // Two sampled names make 3, which a preset has in other letter case, so 4.
  auto r = s.execute("edit.defineBrushPreset", Value());
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["name"], "Sampled Brush 4");
  // The brush is as wide as the ink, 20 - 10 = 10, not as wide as the selection, 32.
  EXPECT_EQ((*r)["width"], 10);
  auto star = s.execute("edit.defineBrushPreset", parse(R"({"name":"  Star "})"));
  ASSERT_TRUE(star) << error_of(star);
  EXPECT_EQ((*star)["name"], "Star");
}

TEST(PresetManager, ListRenameDeleteMove) {
  Session s;
  // Written straight into the state because defineCustomShape replaces a shape of the same name
  // and so could not make two called "One".
  s.edit_state.custom_shapes = {{"One", square_path(0)}, {"Two", square_path(1)}, {"One", square_path(2)}};
  // Without parameters the manager lists every kind.
  auto all = s.execute("edit.presets.presetManager", Value());
  ASSERT_TRUE(all) << error_of(all);
  EXPECT_TRUE(all->contains("brushes") && all->contains("patterns"));
  EXPECT_EQ((*all)["customShapes"], parse(R"(["One","Two","One"])"));

  struct Case {
    const char* params;
    const char* error;
  };
  // The order of checks shows in these messages: a bad kind is reported while listing too, though
  // only the other actions add the allowed kinds. Index 3 is one past the last of three shapes, a
  // blank `newName` counts as missing, and `to` must be a whole number.
  const Case refused[] = {
      {R"({"kind":"gradients"})", "unknown preset kind `gradients`"},
      {R"({"action":"rename","kind":"gradients","index":0})",
       "unknown preset kind `gradients` (brushes|customShapes|patterns)"},
      {R"({"action":"rename","index":0})", "missing `kind`"},
      {R"({"action":"rename","kind":"customShapes","index":3})", "no preset 3"},
      {R"({"action":"rename","kind":"customShapes"})", "give `index` or `name`"},
      {R"({"action":"rename","kind":"customShapes","name":"Three"})", "no preset named `Three`"},
      {R"({"action":"rename","kind":"customShapes","index":0,"newName":"   "})", "missing `newName`"},
      {R"({"action":"move","kind":"customShapes","index":0,"to":1.5})", "missing `to`"},
      {R"({"action":"copy","kind":"customShapes","index":0})",
       "unknown action `copy` (list|rename|delete|move)"},
  };
  // Runs before the successful rename and move, so the indexes and names in the cases refer to the
  // list as it was seeded.
  for (const Case& c : refused) {
    EXPECT_EQ(error_of(s.execute("edit.presets.presetManager", parse(c.params))),
              std::string("invalid parameters for `edit.presets.presetManager`: ") + c.error)
        << c.params;
  }
  // `name` selects the first of two; a negative index counts as none.
  auto renamed = s.execute(
      "edit.presets.presetManager",
      parse(R"({"action":"rename","kind":"customShapes","index":-1,"name":"One","newName":" Uno "})"));
  ASSERT_TRUE(renamed) << error_of(renamed);
  // The new name is trimmed, the second "One" stays as it was, and the reply lists only the kind
  // that was changed.
  EXPECT_EQ(*renamed, parse(R"({"customShapes":["Uno","Two","One"]})"));
  auto moved = s.execute("edit.presets.presetManager",
                         parse(R"({"action":"move","kind":"customShapes","index":0,"to":99})"));
  ASSERT_TRUE(moved);
  // A target past the end is clamped: taking "Uno" out leaves two names, and 99 puts it after
  // them.
  EXPECT_EQ(*moved, parse(R"({"customShapes":["Two","One","Uno"]})"));

  // Brush presets refuse a name another preset has in any letter case.
  s.tools.brush_presets() = {{"Round", {}, false, "", {}, {}}, {"Square", {}, true, "", {}, {}}};
  // The current preset is held by name, so a rename has to carry it along and a delete has to
  // clear it; both are checked below.
  s.tools.current_preset = "Square";
  EXPECT_EQ(
      error_of(s.execute("edit.presets.presetManager",
                         parse(R"({"action":"rename","kind":"brushes","index":1,"newName":"round"})"))),
      "invalid parameters for `edit.presets.presetManager`: a brush preset named `round` already exists");
  // Read after the refused rename, so the comparison below measures the successful one alone.
  const std::uint64_t generation = s.tools.presets_generation;
  ASSERT_TRUE(s.execute("edit.presets.presetManager",
                        parse(R"({"action":"rename","kind":"brushes","index":1,"newName":"Box"})")));
  EXPECT_EQ(s.tools.current_preset, "Box");
  // "Square" was seeded as a built-in; renaming it makes it the user's own.
  EXPECT_FALSE(s.tools.brush_presets()[1].builtin);
  EXPECT_GT(s.tools.presets_generation, generation);
  ASSERT_TRUE(
      s.execute("edit.presets.presetManager", parse(R"({"action":"delete","kind":"brushes","name":"Box"})")));
  EXPECT_FALSE(s.tools.current_preset);
}

TEST(PresetExchange, ExportImportRoundTrip) {
  Session s;
  s.edit_state.custom_shapes = {{"One", square_path(0)}};
  // Counted before "Mine" is added, so later sizes can be given relative to the built-in presets,
  // however many there are.
  const std::size_t builtin = s.tools.brush_presets().size();
  // The blank folder part in the middle is there to be dropped: after the import the folder reads
  // "A", "B".
  s.tools.brush_presets().push_back({"Mine", {}, false, "", {"A", "  ", "B"}, {}});
  auto exported = s.execute("edit.presets.exportImportPresets", Value());
  ASSERT_TRUE(exported) << error_of(exported);
  EXPECT_EQ((*exported)["brushes"], 1);
  EXPECT_EQ((*exported)["customShapes"], 1);
  const Value& data = (*exported)["data"];
  EXPECT_EQ(data["format"], "ostrel-presets");
  EXPECT_EQ(data["version"], 1);
  EXPECT_EQ(data["customShapes"][0]["path"]["fill_rule"], "NonZero");
  auto shapes_only = s.execute("edit.presets.exportImportPresets", parse(R"({"kinds":["customShapes"]})"));
  ASSERT_TRUE(shapes_only);
  // A kind that was not asked for stays in the data as an empty array instead of losing its key.
  EXPECT_EQ((*shapes_only)["data"]["brushes"], Value::array());
  auto with_builtins = s.execute("edit.presets.exportImportPresets", parse(R"({"includeBuiltins":true})"));
  ASSERT_TRUE(with_builtins);
  // Built-in presets are exported only on request; the default export above counted just "Mine".
  EXPECT_EQ((*with_builtins)["brushes"], builtin + 1);

  // Importing the export into the same session replaces each preset by itself.
  auto imported = s.execute("edit.presets.exportImportPresets", Value{{"action", "import"}, {"data", data}});
  ASSERT_TRUE(imported) << error_of(imported);
  EXPECT_EQ(*imported, parse(R"({"brushes":1,"customShapes":1})"));
  // Presets are matched by name, so "Mine" and "One" overwrite themselves and neither list grows.
  EXPECT_EQ(s.tools.brush_presets().size(), builtin + 1);
  EXPECT_EQ(s.tools.brush_presets().back().folder, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(s.edit_state.custom_shapes.size(), 1u);

  // The older format name, a text holding the file, and a name in other letter case appended.
  Value older = data;
  older["format"] = "quorvane-presets";
  older["brushes"][0]["name"] = "MINE";
  ASSERT_TRUE(s.execute("edit.presets.exportImportPresets",
                        Value{{"action", "import"}, {"kinds", {"brushes"}}, {"data", older.dump()}}));
  // Import compares names exactly, unlike the manager's rename: "MINE" does not match "Mine" and
  // becomes a second added preset. `kinds` keeps the shapes out of this import.
  EXPECT_EQ(s.tools.brush_presets().size(), builtin + 2);

  struct Case {
    Value params;
    std::string error;
  };
  Value other = data;
  other["format"] = "other";
  // An object is judged by its format name, while an array is read as the file's fields in order,
  // so five elements fail on length against the four expected.
  const Case refused[] = {
      {parse(R"({"action":"import"})"), "missing `data` (an exported preset file)"},
      {parse(R"({"action":"swap"})"), "unknown action `swap` (export|import)"},
      {Value{{"action", "import"}, {"data", other}}, "not a preset file (format `other`)"},
      {parse(R"({"action":"import","data":{}})"), "not a preset file (format ``)"},
      {parse(R"({"action":"import","data":[1,2,3,4,5]})"),
       "not a preset file: invalid length 5, expected struct PresetFile with 4 elements"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(error_of(s.execute("edit.presets.exportImportPresets", c.params)),
              "invalid parameters for `edit.presets.exportImportPresets`: " + c.error)
        << c.params.dump();
  }
  // Only the start of the message is compared, because the rest depends on how the parser words
  // its error.
  EXPECT_TRUE(
      error_of(
          s.execute("edit.presets.exportImportPresets", parse(R"({"action":"import","data":"{broken"})")))
          .starts_with("invalid parameters for `edit.presets.exportImportPresets`: not a preset file: "));
}

}  // namespace
}  // namespace ostrel::engine
