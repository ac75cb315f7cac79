// The missing-font report of the subcommands that open documents: a native document whose type
// layer names a family no installed face answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/text_layer.hpp"
#include "ostrel/format/entry.hpp"
#include "ostrel/format/store/writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostrel;
using namespace ostrel::cli_test;

const std::string WARNING = "font 'Nowhere Grotesk' is not installed; text may render using a fallback face";

doc::Layer type_layer(std::string name, std::string family) {
  doc::TextLayer text;
  text.text = "Hello";
  doc::text::TextRun run;
  run.len = text.text.size();
  run.style.font_family = std::move(family);
  text.runs.push_back(run);
  text.sync_summary();
  return doc::Layer(std::move(name), doc::LayerContent(std::move(text)));
}

struct TypeFiles : testing::Test {
  fs::path dir;
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ostrel-type-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string write(std::vector<doc::Layer> layers) {
    doc::Document d("Type", 32, 32, color::ColorMode::Rgb, color::SampleType::U8);
    for (doc::Layer& l : layers) d.layers.push_back(std::move(l));
    const auto bytes = format::save_to_bytes(d, {});
    EXPECT_TRUE(bytes.has_value());
    const fs::path path = dir / "type.ostrel";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return path.string();
  }
};

TEST_F(TypeFiles, InfoConvertAndRunReportAMissingFontOnce) {
  const std::string file = write(
      {type_layer("a", "Nowhere Grotesk"), type_layer("b", "Inter"), type_layer("c", "Nowhere Grotesk")});
  const Outcome info = run({"info", "--compact", file});
  ASSERT_EQ(info.code, 0) << info.err;
  const base::json::Value described = base::json::parse(info.out).value();
  EXPECT_EQ(described["warnings"], base::json::Value::array({WARNING})) << info.out;

  const std::string png = (dir / "out.png").string();
  const Outcome converted = run({"convert", file, png});
  EXPECT_EQ(converted.code, 0) << converted.err;
  EXPECT_NE(converted.err.find("warning: " + WARNING + "\n"), std::string::npos) << converted.err;

  const Outcome ran = run({"run", file, "--out", (dir / "again.ostrel").string()});
  EXPECT_EQ(ran.code, 0) << ran.err;
  const std::string said = ran.err + ran.out;
  EXPECT_NE(said.find(WARNING), std::string::npos) << said;
  EXPECT_EQ(said.find(WARNING), said.rfind(WARNING)) << "reported once: " << said;
}

TEST_F(TypeFiles, InstalledFontsGiveNoWarning) {
  const Outcome info = run({"info", "--compact", write({type_layer("a", "Inter")})});
  ASSERT_EQ(info.code, 0) << info.err;
  EXPECT_EQ(base::json::parse(info.out).value()["warnings"], base::json::Value::array()) << info.out;
}

}  // namespace
