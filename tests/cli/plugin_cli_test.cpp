// Plug-ins in a confined server: modules uploaded as base64 are allowed there, since they run only in
// the sandbox, and hostile ones end with the plug-in layer's own errors while the server goes on.
// Modules named by path stay refused, as every ambient path is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "child.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/base/testing/temp_folder.hpp"

namespace {

using namespace ostrel::cli_test;
namespace fs = std::filesystem;
using ostrel::base::json::Value;

constexpr const char* PLUGINS = "the plugins_fixtures target builds the test plug-ins with clang-16";

std::optional<std::string> fixture_base64(const std::string& name) {
  std::ifstream in(fs::path(OSTREL_PLUGIN_FIXTURES) / (name + ".wasm"), std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  static constexpr char A[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const auto at = [&](std::size_t k) { return k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0u; };
    const std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += A[n >> 18];
    out += A[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? A[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? A[n & 63] : '=';
  }
  return out;
}

std::string execute(int id, const std::string& command, const Value& params) {
  return Value{{"id", id}, {"method", "engine.execute"}, {"params", {{"command", command}, {"params", params}}}}.dump() +
         "\n";
}

TEST(PluginServe, UploadsRunInTheSandbox) {
  const auto invert = fixture_base64("invert"), spin = fixture_base64("spin");
  ASSERT_TRUE(invert && spin) << PLUGINS;
  const ostrel::test_support::TempFolder folder("ostrel-plugin-serve");
  const fs::path root = folder.path();
  fs::create_directories(root / "in");
  fs::create_directories(root / "out");
  std::string input;
  input += R"({"id":1,"method":"doc.new","params":{"width":64,"height":64}})" "\n";
  input += execute(2, "plugin.install", {{"data", *invert}});
  input += execute(3, "plugin.run", {{"id", "test.invert"}});
  input += execute(4, "plugin.install", {{"path", "/tmp/evil.wasm"}});
  // A module that imports a host function, and one that never stops.
  input += execute(5, "plugin.install", {{"data", "AGFzbQEAAAABBAFgAAACCQEDZW52AWYAAA=="}});
  input += execute(6, "plugin.install", {{"data", *spin}});
  input += execute(7, "plugin.run", {{"id", "test.spin"}});
  input += R"({"id":8,"method":"session.list"})" "\n";
  const Outcome o = run({"serve", "--automation-read-root", (root / "in").string(), "--automation-write-root",
                         (root / "out").string()},
                        input);
  fs::remove_all(root);
  EXPECT_EQ(o.code, 0) << o.err;
  const std::vector<Value> replies = json_lines(o.out);
  ASSERT_EQ(replies.size(), 8u) << o.out;
  EXPECT_EQ(replies[1]["result"]["id"], "test.invert") << replies[1];
  EXPECT_EQ(replies[1]["result"]["source"], nullptr);
  EXPECT_EQ(replies[2]["result"]["plugin"], "test.invert") << replies[2];
  EXPECT_EQ(replies[3]["error"],
            "automation command `plugin.install` uses ambient filesystem paths and is disabled; use "
            "capability-scoped document methods");
  EXPECT_EQ(replies[4]["error"],
            "plug-in ABI: the module imports `env.f`, but plug-ins get no host imports (no WASI, files or network)");
  EXPECT_EQ(replies[5]["result"]["id"], "test.spin") << replies[5];
  EXPECT_EQ(replies[6]["error"], "plug-in exceeded its instruction budget") << replies[6];
  EXPECT_EQ(replies[7]["ok"], true);
}

// Every band runs in an instance of its own that may take the plug-in's whole memory: the instances
// that run at once together stay within a fixed sum, however many workers the pool has.
TEST(PluginServe, ConcurrentInstancesShareOneMemoryBound) {
  const auto fill = fixture_base64("fill");
  ASSERT_TRUE(fill) << PLUGINS;
  std::string input;
  input += R"({"id":1,"method":"doc.new","params":{"width":2000,"height":2000}})" "\n";
  input += execute(2, "plugin.install", {{"data", *fill}});
  input += execute(3, "plugin.run", {{"id", "test.fill"}});
  long peak_kib = 0;
  const Outcome o = run({"serve"}, input, {}, &peak_kib);
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find(R"("plugin":"test.fill")"), std::string::npos) << o.out;
  // Four instances of 512 MiB, the picture and the program: well under what one instance per
  // worker of a many-core machine takes.
  EXPECT_LT(peak_kib, 3'200'000L) << "peak " << peak_kib / 1024 << " MiB";
}

// The lines of a program's output.
std::vector<std::string> output_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1)
    out.push_back(text.substr(start, at - start));
  return out;
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PluginRun, AFlatFileGoesBandByBandWithTheSessionRoadsBytes) {
  // Plug-ins installed and then run on a flat file written flat take the band road: the same lines,
  // warnings and bytes as the session road (which a Select All after the run makes it take), for
  // plug-ins that read no neighbours and ones that read a margin around each band.
  struct Case {
    const char* fixture;
    const char* params;
  };
  const Case cases[] = {{"invert", R"({"id":"test.invert"})"},
                        {"probe", R"({"id":"test.probe","mode":"shift"})"},
                        {"drift", R"({"id":"test.drift"})"}};
  const ostrel::test_support::TempFolder folder("ostrel-plugin-run");
  const fs::path dir = folder.path();
  for (const Case& c : cases) {
    const auto data = fixture_base64(c.fixture);
    ASSERT_TRUE(data) << PLUGINS << ": " << c.fixture;
    const std::string install = Value{{"data", *data}}.dump();
    for (const char* input : {"/jpeg/bad_exif.jpg", "/png/monkey16.png", "/pnm/hopper_16bit.pgm"})
      for (const std::string target : {"out.png", "out.tif"}) {
        SCOPED_TRACE(std::string(c.params) + " " + input + " " + target);
        const Outcome banded =
            run({"run", sample(input), "--cmd", "plugin.install", "--params", install, "--cmd", "plugin.run",
                 "--params", c.params, "--out", (dir / ("band-" + target)).string()});
        const Outcome whole =
            run({"run", sample(input), "--cmd", "plugin.install", "--params", install, "--cmd", "plugin.run",
                 "--params", c.params, "--cmd", "select.all", "--out", (dir / ("whole-" + target)).string()});
        ASSERT_EQ(banded.code, 0) << banded.err;
        ASSERT_EQ(whole.code, 0) << whole.err;
        EXPECT_EQ(banded.err, whole.err);
        const std::vector<std::string> band_lines = output_lines(banded.out),
                                       whole_lines = output_lines(whole.out);
        ASSERT_EQ(band_lines.size(), 2u);
        ASSERT_EQ(whole_lines.size(), 3u);
        EXPECT_EQ(band_lines[0], whole_lines[0]);
        EXPECT_EQ(band_lines[1], whole_lines[1]);
        const std::string bytes = file_bytes(dir / ("band-" + target));
        EXPECT_FALSE(bytes.empty());
        EXPECT_TRUE(bytes == file_bytes(dir / ("whole-" + target)));
      }
  }
  // A plug-in that fails gives the session road's error, and writes nothing.
  if (const auto trap = fixture_base64("trap")) {
    const Outcome failed = run({"run", sample("/jpeg/bad_exif.jpg"), "--cmd", "plugin.install", "--params",
                                Value{{"data", *trap}}.dump(), "--cmd", "plugin.run", "--params",
                                R"({"id":"test.trap"})", "--out", (dir / "no.png").string()});
    EXPECT_NE(failed.code, 0);
    EXPECT_NE(failed.err.find("plug-in trapped"), std::string::npos) << failed.err;
    EXPECT_FALSE(fs::exists(dir / "no.png"));
  } else {
    ADD_FAILURE() << PLUGINS;
  }
  fs::remove_all(dir);
}

}  // namespace
