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
  // Signature, IHDR (8-bit RGB, the document's layout, though black text on white has few colours)
  // and pHYs, then the image data's zlib stream at the default level.
  ASSERT_GT(bytes.size(), 64u);
  EXPECT_EQ(bytes[24], 8);
  EXPECT_EQ(bytes[25], 2);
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


// One request to `serve` on its standard input, and its reply line.
base::json::Value ask(Child& server, const std::string& request) {
  const std::string line = request + "\n";
  for (std::string_view rest = line; !rest.empty();) {
    const ssize_t n = write(server.in, rest.data(), rest.size());
    if (n <= 0) return nullptr;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string reply;
  char c = 0;
  while (read(server.out, &c, 1) == 1 && c != '\n') reply += c;
  return base::json::Value::parse(reply, nullptr, false);
}

// Rounds of a document filled with paragraph text, then closed: each close gives the text's memory
// back, so that what the server holds after a round is what it held before the first one, however
// many rounds it served, and not the last document's text besides.
TEST(TypeMemory, ClosingADocumentGivesBackTheMemoryOfItsText) {
#if defined(__SANITIZE_ADDRESS__)
  // A sanitized program holds freed blocks in quarantine: its resident memory is not ours to judge.
  GTEST_SKIP() << "resident memory is the sanitizer's";
#endif
  Child server = spawn({"serve"});
  const std::string words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor ";
  std::string text;
  while (text.size() < 3000) text += words;
  int id = 0;
  const auto request = [&](const std::string& method, const std::string& params) {
    return ask(server, R"({"id":)" + std::to_string(++id) + R"(,"method":")" + method + R"(","params":)" +
                           params + "}");
  };
  const auto create = [&](const std::string& params) {
    return request("engine.execute", R"({"command":"type.create","params":)" + params + "}");
  };
  // The first text loads the faces and fills the engine's own tables: they stay, and are not what
  // is measured.
  ASSERT_EQ(request("doc.new", R"({"width":64,"height":64})")["ok"], true);
  ASSERT_EQ(create(R"({"text":"warm","x":2,"y":40})")["ok"], true);
  ASSERT_EQ(request("doc.close", "{}")["ok"], true);
  const long before = resident_kib(server.pid);
  for (int round = 1; round <= 3; ++round) {
    ASSERT_EQ(request("doc.new", R"({"width":1200,"height":1200})")["ok"], true);
    for (int layer = 0; layer < 8; ++layer) {
      const auto made = create(R"({"box":[0,0,1200,1200],"size":30,"text":")" + text + "\"}");
      ASSERT_EQ(made["ok"], true) << made.dump();
    }
    const long full = resident_kib(server.pid);
    ASSERT_EQ(request("doc.close", "{}")["ok"], true);
    const long closed = resident_kib(server.pid);
    // Eight layers of about 5.5 MB of pixels each; a quarter of them is left for the allocator's
    // slack.
    ASSERT_GT(full - before, 32 * 1024) << "round " << round;
    EXPECT_LT(closed - before, (full - before) / 4)
        << "round " << round << ": " << before << " KiB before, " << full << " KiB with the text, " << closed
        << " KiB after closing";
  }
  close(server.in);
  EXPECT_EQ(wait_for(server.pid), 0);
  close(server.out);
  close(server.err);
}

}  // namespace
