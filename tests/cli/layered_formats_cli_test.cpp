// OpenRaster, Krita and Paint.NET files as users meet them: info lists their layer trees, convert
// flattens them or saves them as OpenRaster, and the import-only formats are refused as targets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child.hpp"
#include "ostrel/base/json.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostrel::cli_test;
using ostrel::base::json::Value;

const std::string TESTDATA = OSTREL_TESTDATA;

struct LayeredFormats : testing::Test {
  fs::path dir;
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ostrel-layered-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string at(const char* name) const { return (dir / name).string(); }
};

Value info(const std::string& file) {
  const Outcome o = run({"info", file, "--compact"});
  EXPECT_EQ(o.code, 0) << file << ": " << o.err;
  return ostrel::base::json::parse(o.out).value_or(Value());
}

std::vector<std::string> names(const Value& layers) {
  std::vector<std::string> out;
  for (const Value& l : layers) {
    out.push_back(l["name"].get<std::string>());
    if (l.contains("children"))
      for (auto& n : names(l["children"])) out.push_back(n);
  }
  return out;
}

TEST_F(LayeredFormats, InfoListsTheLayerTrees) {
  struct Case {
    const char* file;
    std::vector<std::string> some_layers;
  };
  const Case cases[] = {
      {"ora/mypaint_smallimage.ora", {"background", "Layer 1"}},
      {"ora/mypaint_fill_outlines.ora", {"ClosedOutlines", "SmallSimple", "background"}},
      {"kra/example_RGBA.kra", {"flower", "pistil", "Background"}},
      {"kra/player_animation.kra", {"player"}},
      {"pdn/Untitled2.pdn", {}},
      {"pdn/oldPDN3510.pdn", {}},
  };
  for (const Case& c : cases) {
    const Value doc = info(TESTDATA + "/" + c.file);
    ASSERT_TRUE(doc.contains("layers")) << c.file;
    EXPECT_FALSE(doc["layers"].empty()) << c.file;
    const auto all = names(doc["layers"]);
    for (const auto& want : c.some_layers)
      EXPECT_NE(std::find(all.begin(), all.end(), want), all.end()) << c.file << " lacks " << want;
  }
}

TEST_F(LayeredFormats, ConvertFlattensAndSavesOpenRaster) {
  for (const char* file : {"ora/mypaint_smallimage.ora", "kra/example_RGBA.kra", "pdn/Untitled.pdn"}) {
    const Outcome png = run({"convert", TESTDATA + "/" + file, at("flat.png")});
    EXPECT_EQ(png.code, 0) << file << ": " << png.err;
    EXPECT_TRUE(fs::exists(dir / "flat.png"));
    fs::remove(dir / "flat.png");
  }
  // A Krita document saved as OpenRaster keeps its groups and names.
  const Outcome ora = run({"convert", TESTDATA + "/kra/example_RGBA.kra", at("from_krita.ora")});
  ASSERT_EQ(ora.code, 0) << ora.err;
  const Value back = info(at("from_krita.ora"));
  EXPECT_EQ(names(back["layers"]), names(info(TESTDATA + "/kra/example_RGBA.kra")["layers"]));

  const Outcome krita = run({"convert", TESTDATA + "/ora/mypaint_smallimage.ora", at("x.kra")});
  EXPECT_EQ(krita.code, 1);
  EXPECT_NE(krita.err.find("Krita files are import-only"), std::string::npos) << krita.err;
  EXPECT_FALSE(fs::exists(dir / "x.kra"));
  const Outcome pdn = run({"convert", TESTDATA + "/ora/mypaint_smallimage.ora", at("x.pdn")});
  EXPECT_EQ(pdn.code, 1);
  EXPECT_FALSE(fs::exists(dir / "x.pdn"));
}

TEST_F(LayeredFormats, RunOpensThemInTheSession) {
  const Outcome o = run({"run", TESTDATA + "/pdn/Untitled2.pdn", "--out", at("two.ora")});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(info(at("two.ora"))["layers"].size(), 2u);
}

}  // namespace
