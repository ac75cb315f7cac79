// docs/plugins.md as a reader follows it: its example plug-in is taken from the document, built with
// the document's own commands against the header beside it, and run by ostrel-cli on a picture; the
// result must be the picture the document promises. Its example parameters JSON is what a plug-in
// receives.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "doc_blocks.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/base/testing/peers.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/encode.hpp"

namespace plugins_doc {

using ostrel::doc_blocks::Block;
namespace fs = std::filesystem;
namespace codecs = ostrel::codecs;

const fs::path DOCS = OSTREL_DOCS;

std::optional<Block> block_with(const std::vector<Block>& blocks, const std::vector<std::string>& info,
                                const std::string& holding = {}) {
  for (const Block& b : blocks)
    if (b.info == info && b.text().find(holding) != std::string::npos) return b;
  return std::nullopt;
}

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A 64 × 48 RGBA picture in which every colour value and many alpha values occur.
void write_photo(const fs::path& path) {
  std::vector<std::uint8_t> pixels;
  for (std::uint32_t y = 0; y < 48; ++y)
    for (std::uint32_t x = 0; x < 64; ++x) {
      const std::uint32_t i = y * 64 + x;
      pixels.push_back(static_cast<std::uint8_t>(i % 256));
      pixels.push_back(static_cast<std::uint8_t>((i * 7) % 256));
      pixels.push_back(static_cast<std::uint8_t>(255 - i % 256));
      pixels.push_back(static_cast<std::uint8_t>(y < 8 ? 255 : 40 + (x * 3) % 216));
    }
  auto image =
      codecs::Image::from_raw(64, 48, codecs::ChannelLayout::Rgba, codecs::SampleType::U8, std::move(pixels));
  ASSERT_TRUE(image);
  auto png = codecs::encode(*image, codecs::Format::Png, {});
  ASSERT_TRUE(png);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

struct Shell {
  int code;
  std::string out, err;
};

// The script run by sh in `dir`, as a reader runs it there, with ostrel-cli on the PATH.
Shell run_script(const fs::path& dir, const std::string& script) {
  fs::create_directories(dir / "bin");
  fs::create_symlink(OSTREL_CLI_PATH, dir / "bin/ostrel-cli");
  std::ofstream(dir / "script.sh") << script;
  const std::string command = "cd '" + dir.string() + "' && PATH='" + (dir / "bin").string() +
                              "':\"$PATH\" /bin/sh -e script.sh > script.out 2> script.err";
  const int status = std::system(command.c_str());
  Shell s{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ostrel::doc_blocks::read_text(dir / "script.out"),
          ostrel::doc_blocks::read_text(dir / "script.err")};
  fs::remove_all(dir / "bin");
  return s;
}

class PluginsDocument : public ::testing::Test {
 protected:
  void SetUp() override {
    text = ostrel::doc_blocks::read_text(DOCS / "plugins.md");
    ASSERT_FALSE(text.empty()) << DOCS / "plugins.md"
                               << " cannot be read";
    blocks = ostrel::doc_blocks::blocks(text);
    OSTREL_NEED_PEERS("clang-16");
    fs::copy_file(DOCS / "ostrel_plugin.h", dir.path() / "ostrel_plugin.h");
    write_photo(dir.path() / "photo.png");
  }

  std::string text;
  std::vector<Block> blocks;
  ostrel::doc_blocks::TempFolder dir;
};

TEST_F(PluginsDocument, TheExampleBuildsAndPosterizesAPicture) {
  const auto source = block_with(blocks, {"c", "posterize.c"});
  ASSERT_TRUE(source) << "no ```c posterize.c block";
  const auto recipe = block_with(blocks, {"sh"}, "clang-16");
  ASSERT_TRUE(recipe) << "no ```sh block that builds the example";
  std::ofstream(dir.path() / "posterize.c") << source->text();

  const Shell s = run_script(dir.path(), recipe->text());
  ASSERT_EQ(s.code, 0) << s.err;
  // One result line per command: the installed plug-in's description, then the run.
  std::vector<std::string> lines;
  for (std::size_t start = 0, at; (at = s.out.find('\n', start)) != std::string::npos; start = at + 1)
    lines.push_back(s.out.substr(start, at - start));
  ASSERT_EQ(lines.size(), 2u) << s.out;
  const auto installed = ostrel::base::json::parse(lines[0]);
  ASSERT_TRUE(installed) << lines[0];
  EXPECT_EQ((*installed)["result"]["id"], "example.posterize");
  EXPECT_EQ((*installed)["result"]["params"], R"({"levels":int=4})");
  EXPECT_EQ(lines[1], R"({"command":"plugin.run","result":{"layer":2,"plugin":"example.posterize"}})");

  auto before = codecs::decode(read_bytes(dir.path() / "photo.png"));
  auto after = codecs::decode(read_bytes(dir.path() / "poster.png"));
  ASSERT_TRUE(before && after);
  ASSERT_EQ(after->width, 64u);
  ASSERT_EQ(after->height, 48u);
  const auto a = before->convert(codecs::ChannelLayout::Rgba, codecs::SampleType::U8);
  const auto b = after->convert(codecs::ChannelLayout::Rgba, codecs::SampleType::U8);
  int wrong = 0;
  for (std::size_t p = 0; p + 4 <= a.pixels.size(); p += 4) {
    EXPECT_EQ(b.pixels[p + 3], a.pixels[p + 3]) << "alpha of pixel " << p / 4;
    for (int c = 0; c < 3; ++c) {
      // Four levels: 0, 85, 170 and 255, each value going to the nearest.
      const int level = static_cast<int>(static_cast<float>(a.pixels[p + c]) / 255.0f * 3.0f + 0.5f);
      if (b.pixels[p + c] != level * 85 && ++wrong <= 5)
        ADD_FAILURE() << "pixel " << p / 4 << " channel " << c << ": " << int(a.pixels[p + c]) << " became "
                      << int(b.pixels[p + c]) << ", not " << level * 85;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// A plug-in that fails with an error code unless its parameters JSON is, byte for byte, the
// document's example of it (which is told for this 64 × 48 RGBA picture and "levels" 4).
TEST_F(PluginsDocument, TheParametersJsonIsTheOneShown) {
  const auto shown = block_with(blocks, {"json"}, "\"_image\"");
  ASSERT_TRUE(shown) << "no ```json block with the parameters";
  std::string expected = shown->text();
  expected.pop_back();  // the block's line feed
  std::string literal;
  for (const char c : expected) literal += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
  std::ofstream(dir.path() / "check.c")
      << "#define QV_MANIFEST "
         "\"{\\\"id\\\":\\\"doc.check\\\",\\\"name\\\":\\\"Check\\\",\\\"kind\\\":\\\"filter\\\","
         "\\\"params\\\":{\\\"levels\\\":{\\\"type\\\":\\\"int\\\",\\\"min\\\":2,\\\"max\\\":255,"
         "\\\"default\\\":4}}}\"\n"
         "#include \"ostrel_plugin.h\"\n"
         "static const char SHOWN[] = \""
      << literal
      << "\";\n"
         "QV_FILTER {\n"
         "  const char* json = (const char*)(uintptr_t)params;\n"
         "  if (params_len != (int32_t)sizeof SHOWN - 1) return 1;\n"
         "  for (int32_t i = 0; i < params_len; ++i)\n"
         "    if (json[i] != SHOWN[i]) return 1000 + i;\n"
         "  return 0;\n"
         "}\n";
  const Shell s =
      run_script(dir.path(), R"(clang-16 --target=wasm32 -O2 -nostdlib -Wl,--no-entry -o check.wasm check.c
ostrel-cli run photo.png --cmd plugin.install --params '{"path":"check.wasm"}' \
  --cmd plugin.run --params '{"id":"doc.check","levels":4}'
)");
  EXPECT_EQ(s.code, 0) << s.err;
  // The filter ran on the document, which the page does not save.
  EXPECT_EQ(s.err, "warning: no --out was given, so nothing was saved\n");
}


// The recipe's build line for another source: its first line, with the example's file names
// replaced.
std::string build_line(const Block& recipe, const std::string& stem) {
  std::string line = recipe.lines.at(0);
  for (std::size_t at = 0; (at = line.find("posterize", at)) != std::string::npos; at += stem.size())
    line.replace(at, 9, stem);
  return line;
}

// The sample's parameter reader, run on the JSON the editor sends: a parameter named as a member of
// "_image" ("width", "x", "mode") reads its own value, and one the call lacks its default, never
// the band's.
TEST_F(PluginsDocument, TheSampleReadsEachParameterByItsOwnName) {
  const auto source = block_with(blocks, {"c", "posterize.c"});
  ASSERT_TRUE(source) << "no ```c posterize.c block";
  const std::string c = source->text();
  const std::size_t from = c.find("static int32_t int_param(");
  const std::size_t to = c.find("\nQV_FILTER", from);
  ASSERT_NE(from, std::string::npos) << "the example has no int_param";
  ASSERT_NE(to, std::string::npos);
  std::ofstream(dir.path() / "keys.c")
      << "#define QV_MANIFEST \"{\\\"id\\\":\\\"doc.keys\\\",\\\"name\\\":\\\"Keys\\\",\\\"kind\\\":\\\"filter\\\","
         "\\\"params\\\":{\\\"width\\\":{\\\"type\\\":\\\"int\\\",\\\"default\\\":1},"
         "\\\"x\\\":{\\\"type\\\":\\\"int\\\",\\\"default\\\":2},\\\"mode\\\":{\\\"type\\\":\\\"int\\\",\\\"default\\\":3}}}\"\n"
         "#include \"ostrel_plugin.h\"\n"
      << c.substr(from, to - from)
      << "QV_FILTER {\n"
         "  const char* json = (const char*)(uintptr_t)params;\n"
         "  if (int_param(json, params_len, \"width\", -1) != 30) return 1;\n"
         "  if (int_param(json, params_len, \"x\", -1) != -4) return 2;\n"
         "  if (int_param(json, params_len, \"mode\", -1) != 3) return 3;\n"
         "  if (int_param(json, params_len, \"depth\", -1) != -1) return 4;\n"
         "  if (int_param(json, params_len, \"height\", -1) != -1) return 5;\n"
         "  (void)pixels; (void)pixels_len; (void)width; (void)height; (void)channels; (void)format;\n"
         "  return 0;\n"
         "}\n";
  const auto recipe = block_with(blocks, {"sh"}, "clang-16");
  ASSERT_TRUE(recipe) << "no ```sh block that builds the example";
  const Shell s = run_script(dir.path(), build_line(*recipe, "keys") + "\n" + R"(
ostrel-cli run photo.png --cmd plugin.install --params '{"path":"keys.wasm"}' \
  --cmd plugin.run --params '{"id":"doc.keys","width":30,"x":-4}'
)");
  EXPECT_EQ(s.code, 0) << s.err;
  EXPECT_EQ(s.err, "warning: no --out was given, so nothing was saved\n");
}

// What the document says of the build flags holds: its clearing filter links with the recipe's
// flags and makes the picture transparent black, and without -fno-builtin the loop becomes a call
// of memset that the link cannot find.
TEST_F(PluginsDocument, AClearingLoopBuildsWithTheRecipesFlags) {
  const auto source = block_with(blocks, {"c", "clear.c"});
  ASSERT_TRUE(source) << "no ```c clear.c block";
  std::ofstream(dir.path() / "clear.c") << source->text();
  const auto recipe = block_with(blocks, {"sh"}, "clang-16");
  ASSERT_TRUE(recipe) << "no ```sh block that builds the example";
  const std::string line = build_line(*recipe, "clear");
  ASSERT_NE(line.find(" -fno-builtin"), std::string::npos) << line;
  std::string without = line;
  without.erase(without.find(" -fno-builtin"), 13);
  const Shell refused = run_script(dir.path(), without + "\n");
  EXPECT_NE(refused.code, 0);
  EXPECT_NE(refused.err.find("undefined symbol: memset"), std::string::npos) << refused.err;

  const Shell s = run_script(dir.path(), line + "\n" + R"(
ostrel-cli run photo.png --cmd plugin.install --params '{"path":"clear.wasm"}' \
  --cmd plugin.run --params '{"id":"example.clear"}' --out cleared.png
)");
  ASSERT_EQ(s.code, 0) << s.err;
  auto after = codecs::decode(read_bytes(dir.path() / "cleared.png"));
  ASSERT_TRUE(after);
  const auto rgba = after->convert(codecs::ChannelLayout::Rgba, codecs::SampleType::U8);
  EXPECT_EQ(std::count(rgba.pixels.begin(), rgba.pixels.end(), 0), static_cast<std::ptrdiff_t>(rgba.pixels.size()));
}

// A member of the call that the manifest does not declare is refused in the words the document
// shows, with the parameter meant.
TEST_F(PluginsDocument, AnUndeclaredParameterIsRefusedAsShown) {
  const auto source = block_with(blocks, {"c", "posterize.c"});
  const auto recipe = block_with(blocks, {"sh"}, "clang-16");
  const auto slip = block_with(blocks, {"sh"}, "levls");
  const auto said = block_with(blocks, {"text"}, "levls");
  ASSERT_TRUE(source && recipe && slip && said) << "the document lost a block";
  std::ofstream(dir.path() / "posterize.c") << source->text();
  const Shell s = run_script(dir.path(), build_line(*recipe, "posterize") + "\n" + slip->text());
  EXPECT_EQ(s.code, 1);
  EXPECT_EQ(s.err, said->text()) << s.err;
}

}  // namespace plugins_doc
