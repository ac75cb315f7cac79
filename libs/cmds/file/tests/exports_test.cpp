/*
 * Checks two exports: top-level layers written to separate files, and the visible adjustment
 * layers measured into a color lookup table. The fixture runs commands on its Session; the tests
 * then compare the returned file list or cube text and read some written files back. File naming
 * is also tested directly through layer_file_name, where the exact length can be counted. The
 * exports must not touch the open document, which the layer test confirms by its unchanged undo
 * step count.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "file_test_support.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/cmds/file/routines.hpp"

namespace ostrel::engine {
namespace {

namespace fs = std::filesystem;
using base::json::Value;
using test::error_of;
using test::parse;

class Exports : public test::Scratch {
 protected:
  Value run(std::string_view id, Value params = Value::object()) {
    auto r = s.execute(id, std::move(params));
    EXPECT_TRUE(r) << id << ": " << error_of(r);
    return r ? *r : Value();
  }
  // Returns the id of the layer that is active after the command, so it suits only commands that
  // make their new layer the active one.
  doc::LayerId add(std::string_view command, Value params = Value::object()) {
    run(command, std::move(params));
    return *s.active_doc()->active;
  }
  Session s;
};

// Names longer than a file name may be are cut, at a character boundary, instead of failing the
// whole export; the running number keeps two cut names apart.
TEST_F(Exports, LayersToFilesCutsLongLayerNamesToTheFileNameLimit) {
  doc::Document d = test::document_with({});
  d.name = std::string("poster.psd");
  d.layers.push_back(test::painted_layer(std::string(300, 'a'), geom::Rect{0, 0, 2, 2}));
  std::string accents;
  // Each accented letter takes two bytes in UTF-8, 400 in all, so a cut at an arbitrary byte could
  // split one; is_utf8 below would catch that.
  for (int k = 0; k < 200; ++k) accents += "\u00e9";
  d.layers.push_back(test::painted_layer(accents, geom::Rect{0, 0, 2, 2}));
  s.add_document(std::move(d), std::nullopt);
  // The prefix alone is longer than a file name may be, so it has to be cut as well, while the
  // number and the extension must survive.
  const Value r = run("file.export.layersToFiles", Value{{"dir", dir.string()}, {"prefix", std::string(400, 'p')}});
  ASSERT_EQ(r["files"].size(), 2u);
  for (const Value& file : r["files"]) {
    const std::string name = fs::path(file.get<std::string>()).filename().string();
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(base::is_utf8(name)) << name;
    EXPECT_TRUE(name.ends_with(".png")) << name;
    EXPECT_TRUE(fs::is_regular_file(file.get<std::string>())) << name;
  }
  EXPECT_NE(r["files"][0], r["files"][1]);
  EXPECT_EQ(cmds::file_cmds::layer_file_name("poster", 3, "Sky", "png"), "poster_0003_Sky.png");
  // An empty prefix becomes "layer". The 11 bytes of "layer_0000_", 240 of the name and 4 of
  // ".tif" add up to exactly 255.
  EXPECT_EQ(cmds::file_cmds::layer_file_name("", 0, std::string(300, 'b'), "tif"),
            "layer_0000_" + std::string(240, 'b') + ".tif");
}

TEST_F(Exports, LayersToFilesWritesEachTopLevelLayer) {
  doc::Document d = test::document_with({});
  d.name = std::string("poster.psd");
  // The slash must turn into an underscore in the file name, or it would point into a subfolder.
  d.layers.push_back(test::painted_layer("a/b", geom::Rect{0, 0, 4, 4}));
  d.layers.push_back(test::group_layer("Group", {test::painted_layer("Inner", geom::Rect{0, 0, 2, 2})}));
  doc::Layer hidden = test::painted_layer("Hidden", geom::Rect{0, 0, 2, 2});
  hidden.visible = false;
  // Hidden and clipped in the source, to show below that the written file drops both settings.
  hidden.clipped = true;
  d.layers.push_back(std::move(hidden));
  s.add_document(std::move(d), std::nullopt);
  add("layer.newAdjustmentLayer.invert");
  const std::size_t steps = test::steps(s);
  // The format is accepted with a leading dot and in capitals; the files still end in ".png".
  Value r = run("file.export.layersToFiles", Value{{"dir", dir.string()}, {"format", ".PNG"}});
  // Top first; the adjustment layer uses position 0 and writes nothing; the hidden layer is left.
  EXPECT_EQ(r["files"], (Value{at("poster_0001_Group.png"), at("poster_0002_a_b.png")}));
  // With hidden layers included the numbers shift: the adjustment layer still takes 0, Hidden gets
  // 1, Group 2 and "a/b" 3. In the first run Hidden used no number, so Group had 1. `output` works
  // like `dir`, and the folder "all" is created on demand.
  r = run("file.export.layersToFiles",
          Value{{"output", at("all")}, {"visibleOnly", false}, {"prefix", "x"}, {"format", "psd"}});
  ASSERT_EQ(r["files"].size(), 3u);
  const doc::Document written = test::opened(at("all/x_0001_Hidden.psd"));
  ASSERT_EQ(written.layers.size(), 1u);
  // Alone in its file the layer must show, so it is written visible and without clipping, whatever
  // its state in the document.
  EXPECT_TRUE(written.layers[0].visible);
  EXPECT_FALSE(written.layers[0].clipped);
  // The count includes nested layers: the group and its Inner layer.
  EXPECT_EQ(test::opened(at("all/x_0002_Group.psd")).layer_count(), 2u);
  EXPECT_EQ(test::steps(s), steps);
  EXPECT_EQ(error_of(s.execute("file.export.layersToFiles", Value::object())),
            "invalid parameters for `file.export.layersToFiles`: missing \"output\"");
  // The format ends up in the file name, so one with path separators is refused before it can lead
  // out of the folder.
  EXPECT_EQ(error_of(s.execute("file.export.layersToFiles",
                               Value{{"dir", dir.string()}, {"format", "png/../../x"}})),
            "invalid parameters for `file.export.layersToFiles`: `format` must be a file extension, not a "
            "path: png/../../x");
}

TEST_F(Exports, LookupTableMeasuresTheAdjustments) {
  s.add_document(test::document_with({"P"}), std::nullopt);
  // A pixel layer alone offers nothing to measure, so the command is disabled.
  EXPECT_EQ(s.disabled_reason_with("file.export.colorLookupTables", Value::object()),
            "the document has no visible adjustment layers to export");
  const doc::LayerId levels = add("layer.newAdjustmentLayer.levels");
  Value r = run("file.export.colorLookupTables", parse(R"({"size":2,"title":"a\"b\nLUT_3D_SIZE 2"})"));
  EXPECT_EQ(r["layerCount"], 1);
  std::istringstream lines(r["cube"].get<std::string>());
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  // Size 2 gives 2 × 2 × 2 = 8 color rows, which follow five header lines. A line break left in
  // the title would make this 14.
  ASSERT_EQ(got.size(), 13u);
  // A title can neither close its quotes nor start a line of its own.
  EXPECT_EQ(got[0], "TITLE \"a'b LUT_3D_SIZE 2\"");
  EXPECT_EQ(got[2], "LUT_3D_SIZE 2");
  EXPECT_EQ(got[5], "0.000000 0.000000 0.000000");
  // Red varies fastest, then green, then blue. Fresh levels change nothing, so each row equals its
  // input color.
  EXPECT_EQ(got[6], "1.000000 0.000000 0.000000");
  EXPECT_EQ(got[7], "0.000000 1.000000 0.000000");
  EXPECT_EQ(got[12], "1.000000 1.000000 1.000000");
  // An inversion over the levels, masked: the mask is ignored.
  const doc::LayerId invert = add("layer.newAdjustmentLayer.invert");
  run("layer.layerMask.hideAll");
  r = run("file.export.colorLookupTables",
          Value{{"size", 2}, {"layers", {invert.value, levels.value}}, {"path", at("t.cube")}});
  EXPECT_EQ(r["layerCount"], 2);
  std::ifstream file(at("t.cube"));
  std::string text((std::istreambuf_iterator<char>(file)), {});
  // Inverted, the black input gives 1 1 1 and the red one 0 1 1. Had the hiding mask counted, the
  // table would start with 0 0 0.
  EXPECT_NE(text.find("\n1.000000 1.000000 1.000000\n0.000000 1.000000 1.000000\n"), std::string::npos);
  // The messages are strings rather than literals because some contain layer ids known only at run
  // time.
  struct Bad {
    Value params;
    std::string message;
  };
  // Sizes 1 and 130 lie just outside the limits. A `layers` key conflicts with scope=selected even
  // when it is null, so its presence counts, not its value. P exists but is a pixel layer, which
  // is a different error from a bad id type.
  for (const Bad& c : std::vector<Bad>{
           {parse(R"({"size":130})"), "size must be 2..=129"},
           {parse(R"({"size":1})"), "size must be 2..=129"},
           {parse(R"({"size":33.5})"), "size must be an integer"},
           {parse(R"({"size":"33"})"), "size must be an integer"},
           {parse(R"({"scope":"mine"})"), "scope must be all or selected"},
           {parse(R"({"scope":"selected","layers":null})"), "use either layers or scope=selected, not both"},
           {parse(R"({"layers":[]})"), "select at least one adjustment layer"},
           {parse(R"({"layers":"1"})"), "layers must be an array of layer IDs"},
           {parse(R"({"layers":[-1]})"), "layer IDs must be unsigned integers"},
           {Value{{"layers", {levels.value, levels.value}}},
            fmt::format("duplicate layer id {}", levels.value)},
           {Value{{"layers", {test::id_of(s.active_doc()->document(), "P").value}}},
            fmt::format("layer {} is not an adjustment layer",
                        test::id_of(s.active_doc()->document(), "P").value)}})
    EXPECT_EQ(error_of(s.execute("file.export.colorLookupTables", c.params)),
              "invalid parameters for `file.export.colorLookupTables`: " + c.message)
        << c.params.dump();
}

}  // namespace
}  // namespace ostrel::engine
