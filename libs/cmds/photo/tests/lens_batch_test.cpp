/*
 * Runs `file.automate.lensCorrection` over pictures in a scratch folder and checks the files
 * written, the report returned and what the session still holds afterwards. `photo` saves the
 * inputs, `run` executes the command and hands back its report, and the tests reopen the outputs
 * to compare their pixels. Inputs must be on disk before the run that reads them. Where a test
 * runs the command repeatedly, it clears results or inputs in between, so that a later check does
 * not see what an earlier run left.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/file_routines/file_routines.hpp"
#include "photo_fixture.hpp"
#include "scratch_folder.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

namespace fs = std::filesystem;
using base::json::Value;

class LensBatch : public test::Scratch {
 protected:
  // The gradient saved under the name, with a second layer above it when `layered`.
  std::string photo(std::string_view name, bool layered = false) const {
    // The layer is created in the gradient's own pixel format, so the surface assigned to it next
    // agrees with the format it was made for.
    doc::Document d("Photo", 40, 30, color::ColorMode::Rgb, color::SampleType::U8);
    d.layers.push_back(doc::Layer::raster("Layer 1", test::gradient().format()));
    *d.layers.back().content.raster() = test::gradient();
    if (layered) d.layers.push_back(test::painted_layer("Layer 2", {0, 0, 10, 10}));
    const std::string path = at(name);
    // Names carry a subfolder, as `in/b.psd` does, so the parent folder has to exist before the
    // save.
    fs::create_directories(fs::path(path).parent_path());
    auto saved = file_routines::save_doc(d, path, file_routines::SaveOpts{});
    // The failure is recorded without ending the test, since GoogleTest's fatal assertions cannot
    // be used in a function that returns a value.
    EXPECT_TRUE(saved) << test::error_of(saved);
    return path;
  }

  Value run(Value params) {
    // Use this where the command should succeed: a refusal is recorded as a failure and gives a
    // null value. Tests that expect a refusal call `s.execute` themselves and read its error.
    auto r = s.execute("file.automate.lensCorrection", std::move(params));
    EXPECT_TRUE(r) << test::error_of(r);
    return r ? *r : Value();
  }

  // GoogleTest builds a new fixture for each TEST_F, so no test sees the documents of another.
  Session s;
};

TEST_F(LensBatch, WritesEveryFileCorrectedAndLeavesTheSessionAlone) {
  // This open document is no input of the batch; it is there to show at the end that neither the
  // document count nor its steps moved.
  test::open_gradient(s);
  const std::size_t steps = test::steps(s);
  const std::string a = photo("in/a.PNG"), b = photo("in/b.psd", true), c = photo("in/c.png");
  // The renamed file holds PNG data without an extension to say so, yet its result is expected as
  // `plain.png`.
  fs::rename(c, at("in/plain"));
  const Value report = run(Value{{"input", Value::array({a, b, at("in/plain")})},
                                 {"output", at("out")},
                                 {"distortion", 40},
                                 {"edge", "white"}});
  EXPECT_EQ(report["errors"], Value::array());
  // With no `format` given, each result keeps its input's type, `a.PNG` becoming `a.png`, and the
  // list follows the order of the inputs.
  EXPECT_EQ(report["files"], Value::array({at("out/a.png"), at("out/b.psd"), at("out/plain.png")}));
  for (const char* name : {"out/a.png", "out/b.psd", "out/plain.png"}) EXPECT_TRUE(fs::exists(at(name))) << name;
  // The layered file was flattened before its correction.
  const doc::Document flat = test::opened(at("out/b.psd"));
  EXPECT_EQ(flat.layers.size(), 1u);
  const doc::Document corrected = test::opened(at("out/a.png"));
  // The input is reopened too, so both sides have been through a save and a load, and the
  // difference comes from the correction.
  EXPECT_NE(test::pixels_of(corrected), test::pixels_of(test::opened(a)));
  EXPECT_EQ(s.docs.size(), 1u);
  EXPECT_EQ(test::steps(s), steps);
}

// Without a profile the batch takes the focal-length profile ("auto"); "none" applies the sliders
// alone.
TEST_F(LensBatch, TheProfileIsAutoUnlessGiven) {
  photo("in/a.png");
  std::vector<std::vector<float>> shown;
  // The null value stands for a run without the `profile` key.
  for (const Value& profile : {Value(), Value("auto"), Value("none")}) {
    Value params{{"input", at("in")}, {"output", at("out")}, {"focalLength", 16}, {"format", "tif"}};
    if (!profile.is_null()) params["profile"] = profile;
    const Value report = run(params);
    ASSERT_EQ(report["files"], Value::array({at("out/a.tif")})) << report.dump();
    shown.push_back(test::pixels_of(test::opened(at("out/a.tif"))));
    // Each round writes the same name, so the file is removed to keep one round's result from
    // being read as the next one's.
    fs::remove(at("out/a.tif"));
  }
  EXPECT_EQ(shown[0], shown[1]);
  // No slider is set, so the difference comes from the 16 mm profile alone.
  EXPECT_NE(shown[0], shown[2]);
}

TEST_F(LensBatch, RefusalsAndFilesThatFail) {
  fs::create_directories(at("empty"));
  // An empty folder is no error: the report comes back with all four lists empty.
  EXPECT_EQ(run(Value{{"input", at("empty")}, {"output", at("out")}}),
            Value::parse(R"({"files": [], "inputs": [], "errors": [], "warnings": []})"));
  const std::pair<Value, const char*> refused[] = {
      {Value{{"output", at("out")}}, "missing \"input\" (folder or array of files)"},
      {Value{{"input", 5}, {"output", at("out")}}, "missing \"input\" (folder or array of files)"},
      {Value{{"files", at("empty")}}, "missing \"output\""},
      {Value{{"input", at("empty")}, {"output", at("out")}, {"format", "../up"}},
       "`format` must be a file extension, not a path: ../up"},
  };
  for (const auto& [params, message] : refused) {
    EXPECT_EQ(test::error_of(s.execute("file.automate.lensCorrection", params)),
              std::string("invalid parameters for `file.automate.lensCorrection`: ") + message)
        << params.dump();
  }
  // A key or a value type the filter does not take is refused before any file is read.
  photo("in/a.png");
  // The misspelt key is deliberate. The expected texts are only the start of the message, because
  // a suggestion may follow.
  const std::pair<Value, const char*> unfit[] = {
      {Value{{"input", at("in")}, {"output", at("out")}, {"distortoin", 40}}, "unknown parameter `distortoin`"},
      {Value{{"input", at("in")}, {"output", at("out")}, {"edge", 3}}, "`edge` must be a string, not 3"},
  };
  for (const auto& [params, start] : unfit) {
    const std::string error = test::error_of(s.execute("file.automate.lensCorrection", params));
    EXPECT_TRUE(error.starts_with(std::string("invalid parameters for `file.automate.lensCorrection`: ") + start))
        << error;
    EXPECT_FALSE(fs::exists(at("out")));
  }
  EXPECT_TRUE(test::error_of(s.execute("file.automate.lensCorrection", unfit[0].first)).ends_with("did you mean `distortion`?"));
  fs::remove_all(at("in"));
  // A parameter error of the filter fails every file, and the run goes on.
  const std::string a = photo("in/a.png"), b = photo("in/b.png");
  // `mirror` is a string and so passes the type check that stopped `3` above; the filter itself
  // refuses it, once for each file.
  const Value report = run(Value{{"input", at("in")}, {"output", at("out")}, {"edge", "mirror"}});
  EXPECT_EQ(report["files"], Value::array());
  ASSERT_EQ(report["errors"].size(), 2u);
  EXPECT_EQ(report["errors"][0]["file"], a);
  // The message names `filter.lensCorrection`, the command run on each file, and not the batch
  // command.
  EXPECT_EQ(report["errors"][1]["error"],
            "invalid parameters for `filter.lensCorrection`: unknown edge `mirror` "
            "(transparency|edgeExtension|black|white|color)");
}

// The save options belong to the run: the filter of each file never sees them, so they fail no file.
TEST_F(LensBatch, TheSaveOptionsAreNotTheFilters) {
  const std::string a = photo("in/a.png");
  // An unknown key would be refused, as `distortoin` is above; these are accepted even though the
  // TIFF, TGA and DPX options have no bearing on a PNG.
  const Value report = run(Value{{"input", Value::array({a})},
                                 {"output", at("out")},
                                 {"format", "png"},
                                 {"tiffLayers", true},
                                 {"tgaBits", 32},
                                 {"dpxBits", 10},
                                 {"distortion", 20}});
  EXPECT_EQ(report["errors"], Value::array());
  EXPECT_EQ(report["files"], Value::array({at("out/a.png")}));
}

}  // namespace
}  // namespace ostrel::engine
