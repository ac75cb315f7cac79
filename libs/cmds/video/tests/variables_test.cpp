/*
 * Tests template variables from definition to output: definitions bind a name to a layer, data
 * sets give values to those names, and applying or exporting a set puts the values into the
 * document. Definitions, data sets and CSV imports change the document without a history step,
 * while applying a set adds one. The commands run through a test session with JSON parameters, and
 * the CSV splitters are also called directly. Pixel values name image files, so those tests also
 * depend on the path the document was saved under.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "ostrel/cmds/video.hpp"
#include "ostrel/compose/bounds.hpp"
#include "video_cmds.hpp"
#include "video_test_support.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using test::error_of;
using test::parse;

class Variables : public test::VideoSession {
 protected:
  // Builds one JSON definition. The rest is pasted in as raw members and the name is not escaped,
  // so both must already be valid inside JSON. Doubled braces are fmt's escape for a literal one.
  std::string def(std::string_view name, doc::LayerId id, std::string_view rest) {
    return fmt::format(R"({{"name":"{}","layer":{},{}}})", name, id.value, rest);
  }
  void define(const std::string& defs) { ok("image.variables.define", "{\"defs\":[" + defs + "]}"); }
};

TEST_F(Variables, DefineListsTheDefinitionsAndLeavesNoStep) {
  const std::uint64_t revision = session.active_doc()->revision;
  // Short input words come back as their full names: text as textReplacement, pixel as
  // pixelReplacement, middle as center and stretch as fit. A clip that is left out is listed as
  // false.
  const Value listed = ok("image.variables.define",
                          "{\"defs\":[" + def("t", layer("A"), R"("type":"text")") + "," +
                              def("p", layer("B"), R"("type":"pixel","align":"middle","method":"stretch")") + "," +
                              def("q", layer("B"), R"("type":"pixelReplacement","align":"bottomRight","method":"asIs","clip":true)") + "]}");
  EXPECT_EQ(listed, parse(fmt::format(
                        R"({{"active":null,"dataSets":[],"defs":[{{"layer":{0},"name":"t","type":"textReplacement"}},
                        {{"align":"center","clip":false,"layer":{1},"method":"fit","name":"p","type":"pixelReplacement"}},
                        {{"align":"bottomRight","clip":true,"layer":{1},"method":"asIs","name":"q","type":"pixelReplacement"}}]}})",
                        layer("A").value, layer("B").value)));
  EXPECT_EQ(steps(), 1u);
  EXPECT_EQ(session.active_doc()->revision, revision + 1);
  EXPECT_EQ(ok("variables.list"), listed);
}

TEST_F(Variables, DefineRefusesBadDefinitionsAndKeepsTheOldOnes) {
  // Names are case-sensitive, so `a` and `A` are two variables. They are also the old definitions
  // that each refused call below has to leave alone.
  define(def("a", layer("A"), R"("type":"visibility")") + "," + def("A", layer("A"), R"("type":"visibility")"));
  const auto refused = [&](const std::string& defs) { return error("image.variables.define", "{\"defs\":[" + defs + "]}"); };
  const std::string prefix = "invalid parameters for `image.variables.define`: ";
  EXPECT_EQ(refused(def("x", layer("A"), R"("type":"visibility")") + "," + def("x", layer("B"), R"("type":"text")")),
            prefix + "duplicate variable `x`");
  // A layer id must be a JSON integer; 2.0 is a float and counts as missing.
  EXPECT_EQ(refused(R"({"name":"x","layer":2.0,"type":"text"})"), prefix + "a def needs `layer`");
  EXPECT_EQ(refused(R"({"layer":1,"type":"text"})"), prefix + "a def needs `name`");
  EXPECT_EQ(refused(def("x", layer("A"), R"("type":"colour")")), prefix + "a def needs a valid `type`");
  EXPECT_TRUE(refused(R"({"name":"x","layer":999999999,"type":"text"})").starts_with("no such layer 999999999"));
  EXPECT_EQ(error("image.variables.define", "{}"), prefix + "need `defs`");
  // A bad entry refuses the whole list. In the duplicate case the first `x` is valid by itself,
  // yet it is not kept.
  EXPECT_EQ(document().variables.defs.size(), 2u);
}

TEST_F(Variables, DataSetsReplaceOrAppendAndKeepTheActiveIndex) {
  // No variable `v` is defined here: data sets are stored without matching their values to
  // definitions.
  ok("image.variables.dataSets", R"({"dataSets":[{"name":"one","values":[{"variable":"v","kind":"visibility","value":true}]}]})");
  doc::Document d = document();
  // An index far beyond the single set shows that appending carries the active index over
  // untouched, without a range check.
  d.variables.active = 5;
  session.active_doc()->doc = std::make_shared<const doc::Document>(std::move(d));
  const Value appended = ok("image.variables.dataSets", R"({"append":true,"dataSets":[{"name":"two"}]})");
  EXPECT_EQ(appended["dataSets"], parse(R"([{"name":"one","values":[{"kind":"visibility","value":true,"variable":"v"}]},
                                            {"name":"two","values":[]}])"));
  EXPECT_EQ(appended["active"], 5);
  // Without `append` the new list replaces both earlier sets, leaving one.
  EXPECT_EQ(ok("image.variables.dataSets", R"({"dataSets":[{"name":"three","values":[{"variable":"t","kind":"text","value":"x"}]}]})")
                ["dataSets"].size(),
            1u);
  const std::string prefix = "invalid parameters for `image.variables.dataSets`: ";
  // The value's type has to suit its kind: visibility takes a JSON boolean, not the string "true".
  EXPECT_EQ(error("image.variables.dataSets", R"({"dataSets":[{"name":"n","values":[{"variable":"v","kind":"visibility","value":"true"}]}]})"),
            prefix + "a value needs `kind` and `value`");
  EXPECT_EQ(error("image.variables.dataSets", R"({"dataSets":[{"name":"n","values":[{"kind":"text","value":"x"}]}]})"),
            prefix + "a value needs `variable`");
  EXPECT_EQ(error("image.variables.dataSets", R"({"dataSets":[{"values":[]}]})"), prefix + "a data set needs `name`");
  EXPECT_EQ(steps(), 1u);
}

TEST_F(Variables, ApplyDataSetSetsVisibilityAsOneStepAndRecordsTheIndex) {
  define(def("v", layer("A"), R"("type":"visibility")"));
  // Values are applied in order, so the later false wins over the earlier true for `v`. The text
  // value does not suit a visibility variable and `nobody` is not defined; both are passed over
  // without an error.
  ok("image.variables.dataSets", R"({"dataSets":[{"name":"hide","values":[
       {"variable":"v","kind":"visibility","value":true},{"variable":"v","kind":"text","value":"x"},
       {"variable":"v","kind":"visibility","value":false},{"variable":"nobody","kind":"visibility","value":true}]},
       {"name":"none","values":[{"variable":"nobody","kind":"visibility","value":true}]}]})");
  EXPECT_EQ(ok("image.applyDataSet", R"({"index":0})"), parse(R"({"applied":"hide","index":0})"));
  EXPECT_FALSE(layer_named("A").visible);
  EXPECT_EQ(steps(), 2u);
  EXPECT_EQ(session.active_doc()->history.current_label(), "Apply Data Set \"hide\"");
  EXPECT_EQ(document().variables.active, 0u);
  // Values that name no variable still make a step, and the set becomes the active one.
  EXPECT_EQ(ok("image.applyDataSet", R"({"name":"none"})"), parse(R"({"applied":"none","index":1})"));
  EXPECT_EQ(steps(), 3u);
  // Only the step of the set `none` is undone. Layer A was hidden by the step before it, so it
  // stays hidden.
  ASSERT_TRUE(session.undo());
  EXPECT_FALSE(layer_named("A").visible);
  const std::string prefix = "invalid parameters for `image.applyDataSet`: ";
  // A fractional index counts as not given, so the message asks for a name or index instead of
  // reporting a missing set.
  EXPECT_EQ(error("image.applyDataSet", R"({"index":1.5})"), prefix + "need `name` or `index`");
  EXPECT_EQ(error("image.applyDataSet", R"({"index":2})"), prefix + "no data set at index 2");
  EXPECT_EQ(error("image.applyDataSet", R"({"name":"other"})"), prefix + "no data set `other`");
}

// Pixel replacement: a 100 × 50 picture placed into the 200 × 200 box of a layer's pixels.
class PixelReplacement : public Variables {
 protected:
  // The base set-up has to run first, as it provides the session and folder used here. The
  // document gets a path so that the relative name pic.png resolves to the folder the picture was
  // written to.
  void SetUp() override {
    Variables::SetUp();
    image("pic.png", 100, 50);
    doc::Document d = document();
    d.layers.push_back(test::painted_layer("Box", {0, 0, 200, 200}));
    session.active_doc()->doc = std::make_shared<const doc::Document>(std::move(d));
    session.active_doc()->path = dir / "card.psd";
  }
  // Runs one definition from define to apply and returns where the picture landed. The undo puts
  // the original box back, because the next case would otherwise be fitted to the previous result.
  geom::Rect placed(std::string_view kind) {
    define(def("p", layer("Box"), kind));
    ok("image.variables.dataSets", R"({"dataSets":[{"name":"s","values":[{"variable":"p","kind":"pixels","value":"pic.png"}]}]})");
    auto r = run("image.applyDataSet", R"({"index":0})");
    EXPECT_TRUE(r) << error_of(r);
    const geom::Rect bounds = compose::bounds::content_bounds(*layer_named("Box").content.raster());
    EXPECT_TRUE(session.undo());
    return bounds;
  }
};

TEST_F(PixelReplacement, ScalesAndAlignsIntoTheLayerBounds) {
  struct Case {
    const char* kind;
    geom::Rect bounds;
  };
  // Bounds are left, top, right, bottom. The default fit scales by min(200/100, 200/50) = 2 to 200
  // × 100, centred at top (200 - 100) / 2 = 50. Fill scales by the larger factor, 4, to 400 × 200,
  // so it starts at (200 - 400) / 2 = -100 unless clipped to the box. Conform scales each axis by
  // itself, and asIs centres the unscaled 100 × 50.
  const Case cases[] = {
      {R"("type":"pixel")", {0, 50, 200, 150}},
      {R"("type":"pixel","align":"topCenter")", {0, 0, 200, 100}},
      {R"("type":"pixel","align":"bottomRight")", {0, 100, 200, 200}},
      {R"("type":"pixel","method":"fill")", {-100, 0, 300, 200}},
      {R"("type":"pixel","method":"fill","clip":true)", {0, 0, 200, 200}},
      {R"("type":"pixel","method":"conform")", {0, 0, 200, 200}},
      {R"("type":"pixel","method":"asIs")", {50, 75, 150, 125}},
  };
  for (const Case& c : cases) EXPECT_EQ(placed(c.kind), c.bounds) << c.kind;
}

TEST_F(PixelReplacement, AThinPictureThatWouldFillTooMuchIsRefusedBeforeScaling) {
  image("thin.png", 1, 1000);
  define(def("p", layer("Box"), R"("type":"pixel","method":"fill")"));
  // 1 × 1000 filling 200 × 200 is 200 × 200000 pixels; a 1000 × 1000 box would ask for 10^9.
  doc::Document d = document();
  // Filling scales by max(1000/1, 1000/1000) = 1000, giving a height of 1000000, over the limit of
  // 300000 a side. In the 200 × 200 box the height would be 200000 and pass that limit.
  d.size = {1000, 1000};
  d.layers.back() = test::painted_layer("Box", {0, 0, 1000, 1000});
  session.active_doc()->doc = std::make_shared<const doc::Document>(std::move(d));
  // The box was replaced by another layer, so the variable is defined again with the id looked up
  // now.
  define(def("p", layer("Box"), R"("type":"pixel","method":"fill")"));
  ok("image.variables.dataSets", R"({"dataSets":[{"name":"s","values":[{"variable":"p","kind":"pixels","value":"thin.png"}]}]})");
  EXPECT_EQ(error("image.applyDataSet", R"({"index":0})"),
            "the image thin.png scaled into the layer would be 1000 × 1000000 pixels; at most 300000 pixels a side can be "
            "placed");
  EXPECT_EQ(steps(), 1u);
}

TEST_F(PixelReplacement, TheHookIsAskedAboutTheResolvedFile) {
  std::vector<std::string> asked;
  // The hook is asked about the command itself and again with a `path` once a picture is to be
  // read. Only the second kind is refused, so the command gets as far as resolving the file.
  session.command_hook = std::make_shared<const CommandHookFn>(
      [&](std::string_view id, const Value& params) -> std::expected<void, EngineError> {
        if (id == "image.applyDataSet" && params.contains("path")) {
          asked.push_back(params["path"].get<std::string>());
          return std::unexpected(EngineError::failed("not allowed"));
        }
        return {};
      });
  define(def("p", layer("Box"), R"("type":"pixel")"));
  ok("image.variables.dataSets", R"({"dataSets":[{"name":"s","values":[{"variable":"p","kind":"pixels","value":"pic.png"}]}]})");
  EXPECT_EQ(error("image.applyDataSet", R"({"index":0})"), "not allowed");
  // The hook must see the full path that would be opened, not the relative pic.png from the data
  // set, or it could not judge which file is meant.
  EXPECT_EQ(asked, std::vector<std::string>{(dir / "pic.png").string()});
  EXPECT_EQ(steps(), 1u);
}

TEST_F(Variables, ARelativePictureOfAnUnsavedDocumentIsNotOpened) {
  define(def("p", layer("A"), R"("type":"pixel")"));
  ok("image.variables.dataSets", R"({"dataSets":[{"name":"s","values":[{"variable":"p","kind":"pixels","value":"a.png"}]}]})");
  // There is no document folder to resolve a.png against, and the working directory is not used in
  // its place. The failed apply leaves the active set unset.
  EXPECT_EQ(error("image.applyDataSet", R"({"index":0})"),
            "the image a.png is not opened: the path is relative and the document has not been saved");
  EXPECT_EQ(document().variables.active, std::nullopt);
}

TEST(Csv, RecordsAndFields) {
  using cmds::video::csv_records;
  using cmds::video::split_csv;
  // A newline inside quotes does not end a record, and lines that are empty or only spaces are
  // dropped. A carriage return is removed only in front of a newline, so the one at the very end
  // stays. The records are views, so the text must outlive them.
  EXPECT_EQ(csv_records("a,b\r\n\n  \n\"x\ny\",2\nlast\r"),
            (std::vector<std::string_view>{"a,b", "\"x\ny\",2", "last\r"}));
  struct Case {
    std::string_view record;
    char delimiter;
    std::vector<std::string> fields;
  };
  // A doubled quote inside quotes stands for one quote, and delimiters or newlines there are plain
  // text. Quotes in the middle of a field are removed, an unclosed quote runs to the end of the
  // record, and outer spaces are kept.
  const Case cases[] = {
      {"a,,b", ',', {"a", "", "b"}},
      {R"("say ""hi""",x)", ',', {"say \"hi\"", "x"}},
      {"\"a,b\nc\",d", ',', {"a,b\nc", "d"}},
      {"a,b;c", ';', {"a,b", "c"}},
      {"x\"y\"z", ',', {"xyz"}},
      {"\"open,end", ',', {"open,end"}},
      {" a , b ", ',', {" a ", " b "}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_csv(c.record, c.delimiter), c.fields) << c.record;
}

TEST_F(Variables, CsvImportMakesOneDataSetPerRow) {
  define(def("title", layer("A"), R"("type":"text")") + "," + def("photo", layer("B"), R"("type":"pixel")") + "," +
         def("show", layer("A"), R"("type":"visibility")"));
  // Writes the same file anew for each call. Each successful import replaces the earlier data
  // sets, so the checks do not build on one another.
  const auto import = [&](std::string_view text) {
    text_file("sets.csv", text);
    return run("file.import.variableDataSets", fmt::format(R"({{"path":"{}"}})", at("sets.csv")));
  };
  // The byte order mark must be dropped for the first header cell to count as empty, which makes
  // it the name column. The second row has no name and becomes `Data Set 2` by its row number. `
  // Yes ` is read as true despite its spaces and capital, `hidden` as false.
  ASSERT_TRUE(import("\xEF\xBB\xBF,title,photo,show\nSpring,Hello,a.png, Yes \n,Bye,b.png,hidden\n"));
  EXPECT_EQ(ok("variables.list")["dataSets"],
            parse(R"([{"name":"Spring","values":[{"kind":"text","value":"Hello","variable":"title"},
                         {"kind":"pixels","value":"a.png","variable":"photo"},{"kind":"visibility","value":true,"variable":"show"}]},
                      {"name":"Data Set 2","values":[{"kind":"text","value":"Bye","variable":"title"},
                         {"kind":"pixels","value":"b.png","variable":"photo"},{"kind":"visibility","value":false,"variable":"show"}]}])"));
  // Semicolons do not separate columns here. The header is one cell, `DATASET;title`, which is
  // neither a name column nor a defined variable, so the row gets a default name and no values.
  ASSERT_TRUE(import("DATASET;title\nx;a,b\n"));
  EXPECT_EQ(ok("variables.list")["dataSets"], parse(R"([{"name":"Data Set 1","values":[]}])"));
  // The blank line is not counted, so `two` is row 2, and the last row needs no newline.
  ASSERT_TRUE(import("title\none\n\ntwo"));
  EXPECT_EQ(ok("variables.list")["dataSets"][1]["name"], "Data Set 2");
  // A leading space makes the first column a variable column.
  ASSERT_TRUE(import(" dataset,title\nfirst,second\n"));
  EXPECT_EQ(ok("variables.list")["dataSets"][0]["name"], "Data Set 1");
  EXPECT_EQ(error_of(import("\n  \n")), "invalid parameters for `file.import.variableDataSets`: empty CSV");
  // A header without rows is valid, unlike a file of blank lines: it imports nothing and still
  // clears the earlier sets.
  EXPECT_EQ(import("title\n")->at("imported"), 0);
  EXPECT_TRUE(ok("variables.list")["dataSets"].empty());
  EXPECT_EQ(error("file.import.variableDataSets", R"({"path":7})"),
            "invalid parameters for `file.import.variableDataSets`: need `path`");
  EXPECT_EQ(steps(), 1u);
}

TEST_F(Variables, ExportWritesOneFilePerDataSet) {
  define(def("v", layer("A"), R"("type":"visibility")"));
  // `A` and `a` differ only in case, and their files would be one and the same on a file system
  // that ignores case, so the default naming is refused.
  ok("image.variables.dataSets", R"({"dataSets":[{"name":"A"},{"name":"a"},{"name":"Big Sale/50%"}]})");
  const std::string out = at("out");
  const auto exported = [&](std::string_view rest) {
    return run("file.export.dataSetsAsFiles", fmt::format(R"({{"dir":"{}"{}}})", out, rest));
  };
  EXPECT_EQ(error_of(exported("")),
            "invalid parameters for `file.export.dataSetsAsFiles`: data sets `A` and `a` resolve to the same output `a.png`; "
            "include {index} in `naming` to use distinct filenames");
  // The name clash is found before output starts, so not even the folder has been created.
  EXPECT_FALSE(std::filesystem::exists(out));
  const Value written = *exported(R"(,"naming":"{index}-{name}")");
  // The index starts at 1 and is padded to three digits. The space, slash and percent sign in `Big
  // Sale/50%` each become an underscore, so a set name cannot add a folder level.
  EXPECT_EQ(written, parse(fmt::format(R"({{"count":3,"files":["{0}/001-A.png","{0}/002-a.png","{0}/003-Big_Sale_50_.png"]}})", out)));
  EXPECT_TRUE(std::filesystem::is_regular_file(out + "/003-Big_Sale_50_.png"));
  // `a` is second in the document but first among the sets exported, so its index is 001.
  EXPECT_EQ(exported(R"(,"naming":"{document}_{index}","format":"jpg","dataSets":["a"])")->at("files")[0], out + "/card_001.jpg");
  EXPECT_EQ(error_of(exported(R"(,"dataSets":["none"])")),
            "invalid parameters for `file.export.dataSetsAsFiles`: no data sets to export");
  EXPECT_EQ(steps(), 1u);
}

TEST_F(Variables, ExportNamesStayInsideTheFolder) {
  ok("image.variables.dataSets", R"({"dataSets":[{"name":"A"}]})");
  const std::string out = at("out");
  const auto refused = [&](std::string_view rest) {
    return error("file.export.dataSetsAsFiles", fmt::format(R"({{"dir":"{}"{}}})", out, rest));
  };
  const std::string prefix = "invalid parameters for `file.export.dataSetsAsFiles`: ";
  EXPECT_EQ(refused(R"(,"format":"png/../../x")"), prefix + "`format` must be a file extension, not `png/../../x`");
  // Set names have their slashes replaced, but the text of `naming` is kept as written, so the
  // finished name is checked and refused when it is more than a plain file name.
  EXPECT_EQ(refused(R"(,"naming":"../{name}")"),
            prefix + "data set `A` would be written as `../A.png`, which is not a file name inside `dir`");
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(Variables, AnExportThatFailsPartWaySaysHowManyFilesItWrote) {
  define(def("p", layer("A"), R"("type":"pixel")"));
  // The first set has no values and exports normally; the second fails on reading its picture. The
  // absolute path is used as it stands, without the document's folder.
  ok("image.variables.dataSets",
     R"({"dataSets":[{"name":"ok"},{"name":"broken","values":[{"variable":"p","kind":"pixels","value":"/nonexistent/x.png"}]}]})");
  const std::string out = at("out");
  EXPECT_EQ(error("file.export.dataSetsAsFiles", fmt::format(R"({{"dir":"{}"}})", out)),
            "read `/nonexistent/x.png`: No such file or directory (1 of 2 files were written before this)");
  // Files written before the failure are kept, not rolled back, which is why the message gives
  // their count.
  EXPECT_TRUE(std::filesystem::is_regular_file(out + "/ok.png"));
}

}  // namespace
}  // namespace ostrel::engine
