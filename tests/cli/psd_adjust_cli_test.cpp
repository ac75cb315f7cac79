// Photoshop adjustment layers and vector masks as users meet them: described by info, made by run
// and saved as PSD, and converted.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "child.hpp"
#include "ostrel/base/json.hpp"

namespace {

using namespace ostrel::cli_test;
namespace fs = std::filesystem;
using ostrel::base::json::Value;


// Owns one temporary directory: the constructor makes it and the destructor deletes it with all it
// holds. A copy would share the path and delete the tree when it goes, so a test keeps a single
// object alive for as long as it needs the files.
struct Folder {
  fs::path path;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "ostrel-psd-cli-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's, so it needs the string's own writable
    // buffer and not a literal.
    path = ::mkdtemp(pattern.data());
  }
  ~Folder() {
    // With an error_code, remove_all reports a failed deletion there instead of throwing, which in
    // a destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string operator/(std::string_view name) const { return (path / name).string(); }
};

Value info(const std::string& file) {
  const Outcome o = run({"info", file, "--compact"});
  EXPECT_EQ(o.code, 0) << o.err;
  return ostrel::base::json::parse(o.out).value();
}

// Searches the top level only, not the children of groups, and returns the first match or nullptr.
// The pointer leads into `doc`, so callers hold the parsed description in a named variable and
// assert the result before using it.
const Value* layer_named(const Value& doc, const std::string& name) {
  for (std::size_t i = 0; i < doc["layers"].size(); ++i)
    if (doc["layers"][i]["name"] == name) return &doc["layers"][i];
  return nullptr;
}

TEST(PsdAdjustmentCli, SampleAdjustmentLayersAreDescribedByKind) {
  struct Case {
    const char* file;
    const char* layer;
    const char* kind;
  };
  const Case cases[] = {{"psd/adj_levels.psd", "Levels 1", "levels"},
                        {"psd/adj_curves.psd", "Curves 1", "curves"},
                        {"psd/adj_hue_saturation.psd", "Hue/Saturation 1", "hueSaturation"},
                        {"psd/adj_gradient_map.psd", "Gradient Map 1", "gradientMap"}};
  for (const auto& c : cases) {
    const Value doc = info(sample(c.file));
    const Value* layer = layer_named(doc, c.layer);
    ASSERT_TRUE(layer) << c.file;
    EXPECT_EQ((*layer)["kind"], "Adjustment") << c.file;
    EXPECT_EQ((*layer)["adjustment"]["kind"], c.kind) << c.file;
  }
  const Value shape = info(sample("psd/mask_vector_feather.psd"));
  const Value* feathered = layer_named(shape, "Feathered Vector");
  ASSERT_TRUE(feathered);
  EXPECT_EQ((*feathered)["hasVectorMask"], true);
}

TEST(PsdAdjustmentCli, AnAdjustmentLayerMadeByRunIsSavedAsPhotoshopData) {
  Folder dir;
  const Outcome made =
      run({"run", "--new", R"({"width":64,"height":40})", "--cmd", "layer.newAdjustmentLayer.posterize",
           "--params", R"({"levels":5})", "--out", dir / "a.psd"});
  ASSERT_EQ(made.code, 0) << made.err;
  // npos is the passing result: the command's error output must not say that anything was left
  // unwritten.
  EXPECT_EQ(made.err.find("not yet written"), std::string::npos) << made.err;
  const Value doc = info(dir / "a.psd");
  const Value* layer = layer_named(doc, "Posterize 1");
  ASSERT_TRUE(layer);
  EXPECT_EQ((*layer)["adjustment"]["kind"], "posterize");
  EXPECT_EQ((*layer)["adjustment"]["params"]["levels"], 5);

  // Opened, saved and converted again, it stays what it is.
  const Outcome again = run({"convert", dir / "a.psd", dir / "b.psd"});
  ASSERT_EQ(again.code, 0) << again.err;
  // b.psd was written from a.psd as read back, so a levels value of 5 here has survived two saves
  // and the read between them.
  const Value saved = info(dir / "b.psd");
  const Value* back = layer_named(saved, "Posterize 1");
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["adjustment"]["params"]["levels"], 5);
  // A separate sample is flattened to PNG; only success and the file's existence are checked, not
  // its pixels.
  const Outcome png = run({"convert", sample("psd/adj_curves_photo.psd"), dir / "c.png"});
  EXPECT_EQ(png.code, 0) << png.err;
  EXPECT_TRUE(fs::exists(dir / "c.png"));
}

}  // namespace
