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
#include "ostrel/codecs/decode.hpp"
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

// A page of 12 pt text at 300 ppi written as PNG: large enough for the banded image-data writer,
// mostly rows equal to the row above. Its pixels are pinned by a hash taken from the page as the
// writer first made it, so that a change to the filtering, the deflating or the export road's bands
// that alters a single sample shows here.
TEST_F(TypeFiles, PageOfTextWritesThePixelsItAlwaysHas) {
  const std::string paragraph =
      "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore "
      "magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip ex ea commodo "
      "consequat. Duis aute irure dolor in reprehenderit in voluptate velit esse cillum dolore eu fugiat nulla "
      "pariatur. Excepteur sint occaecat cupidatat non proident, sunt in culpa qui officia deserunt mollit anim id est "
      "laborum.";
  std::string text = paragraph;
  for (int i = 1; i < 8; ++i) text += " " + paragraph;
  const std::string params =
      R"({"box":[300,300,1880,2908],"font":"DejaVu Sans","size":12,"text":")" + text + "\"}";
  const fs::path out = dir / "page.png";
  const Outcome o = run({"run", "--new", R"({"width":2480,"height":3508,"resolution":300})", "--cmd", "type.create",
                         "--params", params, "--out", out.string()});
  ASSERT_EQ(o.code, 0) << o.err;
  std::ifstream in(out, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  // Signature, IHDR and pHYs, then the image data's zlib stream at the default level.
  ASSERT_GT(bytes.size(), 64u);
  EXPECT_EQ(std::string(bytes.begin() + 58, bytes.begin() + 62), "IDAT");
  EXPECT_EQ(bytes[62], 0x78);
  EXPECT_EQ(bytes[63], 0x9C);
  const auto page = codecs::decode(bytes);
  ASSERT_TRUE(page) << page.error().message();
  ASSERT_EQ(page->width, 2480u);
  ASSERT_EQ(page->height, 3508u);
  ASSERT_EQ(page->layout, codecs::ChannelLayout::Rgb);
  std::uint64_t hash = 0xcbf29ce484222325u;  // FNV-1a
  for (const std::uint8_t b : page->pixels) hash = (hash ^ b) * 0x100000001b3u;
  EXPECT_EQ(hash, 0x64266e63661c56bau);
}

}  // namespace
