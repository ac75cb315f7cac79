// Saves of a document on every road (a confined serve, run --out, MCP's doc_save, the layer and
// smart-object exports): each is weighed before it starts, so a save past what the memory budget
// leaves is refused in the commands' words, exit 1 on the command line, with no file and no
// temporary made and the server going on, while one within it is written. And a palette PNG of an Indexed
// document keeps the alpha its Targa opened with where a palette can hold it, and says so where it cannot.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#include "child.hpp"
#include "mcp_client.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using ostrel::base::json::Value;
using ostrel::cli_test::Outcome;
using ostrel::cli_test::run;

// 6000² pixels of noise take 144 MB of the 256 MB preference: a BMP, which its writer makes from
// the whole picture (396 MB), cannot be held, and a TIFF, written a band at a time, can.
const Value PREFERENCE = {{"path", "performance.memoryUsageMb"}, {"value", 256}};
const Value NOISE = {{"amount", 100}};
constexpr int SIDE = 6000;
const std::string REFUSED = "not enough memory to save x.bmp: it needs ";
const std::string NOTHING_WRITTEN = " MB would admit it; nothing was written";

std::string requests(const std::vector<Value>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    Value line = lines[i];
    line["id"] = i;
    text += line.dump() + "\n";
  }
  return text;
}

std::vector<Value> replies(const std::string& out) {
  std::vector<Value> lines;
  std::size_t start = 0;
  for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(ostrel::base::json::parse(out.substr(start, nl - start)).value_or(Value()));
  return lines;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

void expect_refused(const std::string& text) {
  EXPECT_TRUE(text.find(REFUSED) != std::string::npos && text.find(NOTHING_WRITTEN) != std::string::npos)
      << text;
  EXPECT_NE(text.find(" MB and the memory budget leaves "), std::string::npos) << text;
  EXPECT_NE(text.find("; the open documents hold "), std::string::npos) << text;
}

// The preference a refusal names as one that would admit the save; 0 where it names none.
int admitting(const std::string& text) {
  constexpr std::string_view words = " memory preference, and a preference of ";
  const std::size_t at = text.find(words);
  return at == std::string::npos ? 0 : std::stoi(text.substr(at + words.size()));
}
const Value admitting_preference(const std::string& text) {
  return {{"path", "performance.memoryUsageMb"}, {"value", admitting(text)}};
}

class Saves : public ::testing::Test {
 protected:
  ostrel::test_support::TempFolder folder_{"ostrel-saves"};
};

TEST_F(Saves, PastTheBudgetNothingIsMadeOnAnyRoad) {
  const std::vector<Value> session = {
      {{"method", "engine.execute"}, {"params", {{"command", "prefs.set"}, {"params", PREFERENCE}}}},
      {{"method", "doc.new"}, {"params", {{"width", SIDE}, {"height", SIDE}}}},
      {{"method", "engine.execute"}, {"params", {{"command", "filter.noise.addNoise"}, {"params", NOISE}}}},
      {{"method", "doc.save"}, {"params", {{"path", "x.bmp"}}}},
      {{"method", "session.list"}, {"params", Value::object()}},
      {{"method", "doc.save"}, {"params", {{"path", "x.tif"}}}}};
  {
    const fs::path dir = folder_.path() / "serve";
    fs::create_directories(dir);
    const Outcome o = run({"serve", "--automation-read-root", ".", "--automation-write-root", "."},
                          requests(session), dir.string());
    const std::vector<Value> r = replies(o.out);
    ASSERT_EQ(r.size(), session.size()) << o.out << o.err;
    EXPECT_FALSE(r[3]["ok"].get<bool>());
    expect_refused(r[3]["error"].get<std::string>());
    EXPECT_TRUE(r[4]["ok"].get<bool>());
    EXPECT_TRUE(r[5]["ok"].get<bool>()) << r[5].dump();
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"x.tif"});
    // Under the preference the refusal names, the same session writes the file.
    std::vector<Value> admitted = session;
    admitted[0]["params"]["params"] = admitting_preference(r[3]["error"].get<std::string>());
    const std::vector<Value> again =
        replies(run({"serve", "--automation-read-root", ".", "--automation-write-root", "."}, requests(admitted),
                    dir.string())
                    .out);
    ASSERT_EQ(again.size(), session.size());
    EXPECT_TRUE(again[3]["ok"].get<bool>()) << again[3].dump();
    EXPECT_TRUE(fs::exists(dir / "x.bmp"));
  }

  const fs::path ran = folder_.path() / "run";
  fs::create_directories(ran);
  const auto run_to = [&](const char* target) {
    return run(
        {"run", "--new", Value{{"width", SIDE}, {"height", SIDE}}.dump(), "--cmd", "prefs.set", "--params",
         PREFERENCE.dump(), "--cmd", "filter.noise.addNoise", "--params", NOISE.dump(), "--out", target},
        {}, ran.string());
  };
  const Outcome refused = run_to("x.bmp");
  EXPECT_EQ(refused.code, 1);
  expect_refused(refused.err);
  EXPECT_TRUE(names_in(ran).empty());
  EXPECT_EQ(run_to("x.tif").code, 0);
  EXPECT_EQ(names_in(ran), std::vector<std::string>{"x.tif"});

  const fs::path mcp = folder_.path() / "mcp";
  fs::create_directories(mcp);
  ostrel::cli_test::Child child = ostrel::cli_test::spawn(
      {"mcp", "--automation-read-root", ".", "--automation-write-root", "."}, mcp.string());
  ostrel::cli_test::McpClient client(child);
  client.ask(1, "initialize", {{"protocolVersion", "2025-06-18"}});
  EXPECT_FALSE(
      client.call(2, "command_run", {{"id", "prefs.set"}, {"params", PREFERENCE}})["isError"].get<bool>());
  EXPECT_FALSE(client.call(3, "doc_new", {{"width", SIDE}, {"height", SIDE}})["isError"].get<bool>());
  EXPECT_FALSE(client.call(4, "command_run", {{"id", "filter.noise.addNoise"}, {"params", NOISE}})["isError"]
                   .get<bool>());
  const Value saved = client.call(5, "doc_save", {{"path", "x.bmp"}});
  EXPECT_TRUE(saved["isError"].get<bool>());
  expect_refused(saved.dump());
  EXPECT_FALSE(client.call(6, "session_list", Value::object())["isError"].get<bool>());
  ostrel::cli_test::close_and_wait(child);
  EXPECT_TRUE(names_in(mcp).empty());
}

// The sizes of the appends a run traced by strace (-e trace=write -y -s 0) made to the temporary of
// `name`, which a save names after its target, in order.
std::vector<std::uint64_t> writes_into(const fs::path& trace, const std::string& name) {
  std::vector<std::uint64_t> sizes;
  std::ifstream in(trace);
  const std::string temporary = "/." + name + ".";
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(temporary);
    const std::size_t result = line.rfind(") = ");
    if (line.find(" write(") == std::string::npos || at == std::string::npos || result == std::string::npos ||
        result < at || line.find(".vbsave.tmp>", at) == std::string::npos)
      continue;
    sizes.push_back(std::stoull(line.substr(result + 4)));
  }
  return sizes;
}

// What a run answered for one command: its "result" line.
Value result_of(const std::string& out, const std::string& command) {
  for (const std::string& line : ostrel::cli_test::lines_of(out)) {
    const Value v = ostrel::base::json::parse(line).value_or(Value());
    if (v.is_object() && v.value("command", "") == command) return v["result"];
  }
  return Value();
}

// Layer > Export As, Quick Export as PNG and a smart object's Export Contents save as the file
// commands save a document. The file goes into its temporary a piece at a time as it is made (strace
// sees each write; a file made whole went in one), and the reply counts its bytes. A save past what
// a 256 MB preference leaves (the layer scaled to 6000², a 6000² picture's contents, whose BMP takes
// 412 MB) is refused in the commands' words with nothing left behind, while a PNG of the same size,
// written in bands, is made. Fails without strace.
TEST_F(Saves, TheLayerAndContentsExportsAreWrittenAsTheyAreMadeAndWeighedFirst) {
  const fs::path root = folder_.path();
  const std::string noise = (root / "noise.png").string(), white = (root / "white.png").string();
  ASSERT_EQ(run({"run", "--new", Value{{"width", 1200}, {"height", 1200}}.dump(), "--cmd",
                 "filter.noise.addNoise", "--params", NOISE.dump(), "--out", noise})
                .code,
            0);
  ASSERT_EQ(run({"run", "--new", Value{{"width", SIDE}, {"height", SIDE}}.dump(), "--out", white}).code, 0);
  const auto place = [](const std::string& file) {
    return std::vector<std::string>{"--cmd", "file.placeEmbedded", "--params",
                                    Value{{"path", file}, {"scale", 10}}.dump()};
  };
  // LeakSanitizer stops a sanitized program's threads by tracing them, which it cannot do while
  // strace traces them: the traced runs go without the leak check.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string untraced_leaks =
      std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
  const std::vector<std::string> grey = {"--cmd", "layer.newFillLayer.solidColor", "--params",
                                         Value{{"color", "#808080"}}.dump()};
  struct Export {
    const char* command;
    std::vector<std::string> layer;  // the steps making the layer it exports, on the noise picture
    const char* file;
    std::vector<std::string> big_layer;
    Value big;         // the parameters of a file of 6000² pixels
    bool big_written;  // in bands, within the preference
  };
  const Export exports[] = {
      {"layer.exportAs", {}, "layer.tif", grey, {{"path", "big.bmp"}, {"scale", 500}}, false},
      {"layer.quickExportAsPng", {}, "quick.png", grey, {{"path", "big.png"}, {"scale", 500}}, true},
      {"layer.smartObjects.exportContents",
       place(noise),
       "contents.tif",
       place(white),
       {{"path", "big.bmp"}},
       false},
  };
  for (const Export& e : exports) {
    SCOPED_TRACE(e.command);
    const fs::path dir = root / e.command;
    fs::create_directories(dir);
    const fs::path trace = root / (std::string(e.command) + ".trace");
    std::vector<std::string> words = {"run", noise};
    words.insert(words.end(), e.layer.begin(), e.layer.end());
    words.insert(words.end(), {"--cmd", e.command, "--params", Value{{"path", e.file}}.dump()});
    const Outcome traced = run(words, {}, dir.string(), nullptr,
                               {"strace", "-f", "-qq", "-y", "-s", "0", "-e", "trace=write", "-e",
                                "signal=none", "-E", untraced_leaks, "-o", trace.string()});
    ASSERT_EQ(traced.code, 0) << traced.err;
    ASSERT_EQ(names_in(dir), std::vector<std::string>{e.file});
    const std::uint64_t size = fs::file_size(dir / e.file);
    EXPECT_EQ(result_of(traced.out, e.command)["bytes"], size) << traced.out;
    const std::vector<std::uint64_t> writes = writes_into(trace, e.file);
    EXPECT_GE(writes.size(), 4u);
    if (!writes.empty()) {
      EXPECT_LE(std::ranges::max(writes) * 3, size);
    }
    EXPECT_EQ(std::accumulate(writes.begin(), writes.end(), std::uint64_t{0}), size);
    fs::remove(dir / e.file);

    words = {"run", noise};
    words.insert(words.end(), e.big_layer.begin(), e.big_layer.end());
    words.insert(words.end(), {"--cmd", "prefs.set", "--params", PREFERENCE.dump(), "--cmd", e.command,
                               "--params", e.big.dump()});
    const Outcome big = run(words, {}, dir.string());
    const std::string big_file = e.big["path"].get<std::string>();
    if (e.big_written) {
      EXPECT_EQ(big.code, 0) << big.err;
      EXPECT_EQ(names_in(dir), std::vector<std::string>{big_file});
      continue;
    }
    EXPECT_EQ(big.code, 1);
    EXPECT_NE(big.err.find("not enough memory to save "), std::string::npos) << big.err;
    EXPECT_NE(big.err.find(big_file + ": it needs "), std::string::npos) << big.err;
    EXPECT_NE(big.err.find(" MB and the memory budget leaves "), std::string::npos) << big.err;
    EXPECT_NE(big.err.find(NOTHING_WRITTEN), std::string::npos) << big.err;
    EXPECT_TRUE(names_in(dir).empty());
    // The preference it names counts what the export holds beside the documents (the layer's copy):
    // under it the file is written.
    words = {"run", noise};
    words.insert(words.end(), e.big_layer.begin(), e.big_layer.end());
    words.insert(words.end(), {"--cmd", "prefs.set", "--params", admitting_preference(big.err).dump(), "--cmd",
                               e.command, "--params", e.big.dump()});
    const Outcome admitted = run(words, {}, dir.string());
    EXPECT_EQ(admitted.code, 0) << admitted.err;
    EXPECT_EQ(names_in(dir), std::vector<std::string>{big_file});
  }
}

// A 32-bit Targa of 8 × 6 pixels: a red left half and a blue right half, each row's alpha its own.
void write_targa(const fs::path& path, std::vector<std::uint8_t>& rgba) {
  std::string file = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 6, 0, 32, 0x28};
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      const std::uint8_t alpha = static_cast<std::uint8_t>(y * 51);
      const bool red = x < 4;
      file +=
          {static_cast<char>(red ? 0 : 255), 0, static_cast<char>(red ? 255 : 0), static_cast<char>(alpha)};
      rgba.insert(rgba.end(), {static_cast<std::uint8_t>(red ? 255 : 0), 0,
                               static_cast<std::uint8_t>(red ? 0 : 255), alpha});
    }
  std::ofstream(path, std::ios::binary) << file;
}

std::string peer(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    if (::pclose(pipe) != 0) out.clear();
  }
  return out;
}

TEST_F(Saves, APalettePngKeepsTheTargasAlphaWhereAPaletteCanHoldIt) {
  const fs::path dir = folder_.path();
  std::vector<std::uint8_t> rgba;
  write_targa(dir / "small.tga", rgba);
  fs::copy_file(fs::path(OSTREL_CLI_HOSTILE) / "targa_alpha_ramp.tga", dir / "targa_alpha_ramp.tga");
  std::vector<Value> lines;
  for (const char* name : {"small", "targa_alpha_ramp"}) {
    lines.push_back({{"method", "doc.open"}, {"params", {{"path", std::string(name) + ".tga"}}}});
    lines.push_back({{"method", "engine.execute"},
                     {"params", {{"command", "image.mode.indexedColor"}, {"params", Value::object()}}}});
    lines.push_back({{"method", "doc.save"}, {"params", {{"path", std::string(name) + ".png"}}}});
  }
  const Outcome o = run({"serve", "--automation-read-root", ".", "--automation-write-root", "."},
                        requests(lines), dir.string());
  const std::vector<Value> r = replies(o.out);
  ASSERT_EQ(r.size(), lines.size()) << o.out << o.err;
  for (const Value& reply : r) ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
  // Two colours at six alphas: twelve entries, and the alpha of every pixel as the Targa had it.
  EXPECT_EQ(r[2]["result"]["warnings"], Value::array({"written as an 8-bit palette PNG (12 colours)"}));
  const std::string file = (dir / "small.png").string();
  EXPECT_NE(peer("pngcheck -v '" + file + "'").find("tRNS"), std::string::npos);
  const std::string pixels = peer("convert '" + file + "' -depth 8 rgba:-");
  EXPECT_EQ(std::vector<std::uint8_t>(pixels.begin(), pixels.end()), rgba);
  // The ramp's alpha meets some 250 colours at over a thousand pairs, more than a palette holds.
  EXPECT_EQ(r[5]["result"]["warnings"][1], "alpha channel not saved in Png: \"Alpha 1\"");
}

}  // namespace

namespace {

// A canvas the readers refuse is not written: run refuses the save before a row is made, whatever
// memory and disk there are, exit 1, with nothing left in the folder, where a 40-gigapixel PNG was
// once written in half a minute and then refused by info; a PNG at the readers' side limit is
// written and opens.
TEST_F(Saves, NoFileIsWrittenThatTheProgramCannotOpen) {
  const fs::path dir = folder_.path();
  const std::string small = (dir / "small.png").string();
  ASSERT_EQ(run({"run", "--new", R"({"width":600,"height":400})", "--out", small}).code, 0);
  const std::string unreadable = "the file would be one this program cannot open: limit exceeded: ";
  const struct {
    const char* target;
    const char* size;
    std::string said;
  } cases[] = {
      {"big.png", R"({"width":200000,"height":200000})",
       "error: codec: Png: encode failed: " + unreadable + "40000000000 pixels exceed max 1073741824\n"},
      {"wide.png", R"({"width":270000,"height":400})",
       "error: codec: Png: encode failed: " + unreadable + "dimensions 270000x400 exceed max 262144x262144\n"},
      {"big.tif", R"({"width":200000,"height":200000})",
       "error: codec: Tiff: encode failed: " + unreadable + "40000000000 pixels exceed max 1073741824\n"},
      {"big.exr", R"({"width":200000,"height":200000})",
       "error: codec: OpenExr: encode failed: " + unreadable + "40000000000 pixels exceed max 1073741824\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const Outcome o = run({"run", small, "--cmd", "image.canvasSize", "--params", c.size, "--out", (dir / c.target).string()});
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, c.said);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"small.png"});
  }
  const fs::path edge = dir / "edge.png";
  ASSERT_EQ(run({"run", small, "--cmd", "image.canvasSize", "--params", R"({"width":262144,"height":4})", "--out",
                 edge.string()})
                .code,
            0);
  const Outcome info = run({"info", "--compact", edge.string()});
  ASSERT_EQ(info.code, 0) << info.err;
  EXPECT_EQ((*ostrel::base::json::parse(info.out))["width"], 262144);
}

}  // namespace
