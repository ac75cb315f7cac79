// A refused allocation ends the request that met it and nothing else: a manifest that holds millions
// of values is opened or placed by serve and MCP, placed or stacked by `run`, under the memory
// preference or refused in the reader's words, and the server answers the next request with its
// other documents as they were; `run` and `batch` end the step or the file with exit 1, `info`
// describes the document and `convert` writes it.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "child.hpp"
#include "limited_run.hpp"
#include "ostrel/base/json.hpp"

namespace {

namespace fs = std::filesystem;
using ostrel::base::json::Value;
namespace cli = ostrel::cli_test;

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
constexpr long MB_KIB = 1024;
constexpr const char* OBJECTS = "ostrel_manifest_objects_serve_abort.ostrel";
constexpr const char* ZEROS = "ostrel_manifest_zeros_unknown_key.ostrel";
constexpr const char* KNOWN_ZEROS = "ostrel_manifest_zeros_known_key.ostrel";
// A known list of wrong elements is refused at the first, in the words reading the whole of it gives.
constexpr const char* MANIFEST_REFUSAL = "manifest JSON: invalid type: integer `0`, expected struct ChannelM";

class AllocationRefusals : public ::testing::Test {
 protected:
  AllocationRefusals() {
    std::string pattern = (fs::temp_directory_path() / "ostrel-refusals-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    for (const char* file : {OBJECTS, ZEROS, KNOWN_ZEROS}) fs::copy_file(fs::path(OSTREL_CLI_HOSTILE) / file, dir / file);
  }
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "an address-space limit cannot hold a sanitized program";
#endif
  }
  ~AllocationRefusals() override { fs::remove_all(dir); }
  fs::path dir;
};

// A serve or MCP session confined to the test's folder, asked one request at a time in serve's
// method names; each answer with the server's peak resident memory while it was made.
class Server {
 public:
  struct Answer {
    bool ok = false;
    std::string error;
    Value result;
    long peak_kib = 0;
  };

  Server(bool mcp, const fs::path& dir)
      : mcp_(mcp),
        child_(cli::spawn_limited(4 * GiB, {mcp ? "mcp" : "serve", "--automation-read-root", dir.string(),
                                            "--automation-write-root", dir.string()})) {
    if (mcp_) {
      EXPECT_TRUE(send("initialize", {{"protocolVersion", "2025-06-18"}}).contains("result"));
    }
  }
  ~Server() { EXPECT_EQ(cli::close_and_wait(child_).code, 0) << name(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const char* name() const { return mcp_ ? "mcp" : "serve"; }

  Answer ask(const std::string& method, Value params) {
    static const std::map<std::string, std::string> tools = {
        {"engine.execute", "command_run"}, {"doc.new", "doc_new"},     {"doc.open", "doc_open"},
        {"doc.place", "doc_place"},        {"session.list", "session_list"}};
    cli::reset_peak(child_.pid);
    Answer out;
    if (!mcp_) {
      const Value reply = send(method, std::move(params));
      out.ok = reply.value("ok", false);
      out.error = reply.value("error", std::string("no reply"));
      if (reply.contains("result")) out.result = reply["result"];
    } else {
      if (method == "engine.execute") params = {{"id", params["command"]}, {"params", params["params"]}};
      const Value reply = send("tools/call", {{"name", tools.at(method)}, {"arguments", std::move(params)}});
      const Value& result = reply.contains("result") ? reply["result"] : reply;
      const std::string text =
          result.contains("content") ? result["content"][0].value("text", std::string()) : "no reply";
      out.ok = !result.value("isError", true);
      if (out.ok) {
        out.result = ostrel::base::json::parse(text).value_or(Value());
      } else {
        out.error = text;
      }
    }
    out.peak_kib = cli::status_kib(child_.pid, "VmHWM:");
    return out;
  }
  Answer command(const std::string& id, Value params) {
    return ask("engine.execute", {{"command", id}, {"params", std::move(params)}});
  }
  // The session's documents and which is active.
  Value documents() {
    const Answer list = ask("session.list", Value::object());
    EXPECT_TRUE(list.ok) << name() << ": " << list.error;
    return Value{{"active", list.result["active"]}, {"documents", list.result["documents"]}};
  }

 private:
  Value send(const std::string& method, Value params) {
    const int id = ++last_id_;
    Value message{{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (mcp_) message["jsonrpc"] = "2.0";
    const std::string text = message.dump() + "\n";
    EXPECT_EQ(write(child_.in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    return cli::reply_with_id(child_.out, buffer_, id);
  }

  bool mcp_;
  cli::Child child_;
  std::string buffer_;
  int last_id_ = 0;
};

// A server and a preference an entry, so that they run side by side.
class ManifestServers : public AllocationRefusals, public ::testing::WithParamInterface<std::tuple<bool, int>> {};

TEST_P(ManifestServers, AnswerAfterAManifestOfMillionsOfValues) {
  const auto [mcp, preference] = GetParam();
  Server server(mcp, dir);
  const std::string road = std::string(server.name()) + " under " + std::to_string(preference) + " MB";
  ASSERT_TRUE(server.command("prefs.set", {{"path", "performance.memoryUsageMb"}, {"value", preference}}).ok);
  ASSERT_TRUE(server.ask("doc.new", {{"width", 64}, {"height", 48}}).ok) << road;
  // What no record reads is never built: the documents open in little more than their text.
  for (const char* file : {OBJECTS, ZEROS}) {
    const Server::Answer opened = server.ask("doc.open", {{"path", file}});
    EXPECT_TRUE(opened.ok) << road << ", " << file << ": " << opened.error;
    EXPECT_EQ(opened.result.value("width", 0), 64) << road << ", " << file;
    EXPECT_LT(opened.peak_kib, 256 * MB_KIB) << road << ", " << file;
  }
  ASSERT_TRUE(server.ask("doc.new", {{"width", 32}, {"height", 16}}).ok) << road;
  const Value before = server.documents();
  ASSERT_EQ(before["documents"].size(), 4u) << road;
  // What the records read is judged as it is read: refused at its first wrong element, before
  // the rest is built, under any preference.
  const Server::Answer opened = server.ask("doc.open", {{"path", KNOWN_ZEROS}});
  const Server::Answer placed = server.ask("doc.place", {{"path", KNOWN_ZEROS}});
  for (const Server::Answer& refused : {opened, placed}) {
    EXPECT_FALSE(refused.ok) << road;
    EXPECT_EQ(refused.error.find("internal"), std::string::npos) << road << ": " << refused.error;
    EXPECT_NE(refused.error, "no reply") << road;
    EXPECT_NE(refused.error.find(MANIFEST_REFUSAL), std::string::npos) << road << ": " << refused.error;
    EXPECT_LT(refused.peak_kib, 256 * MB_KIB) << road;
  }
  EXPECT_EQ(server.documents(), before) << road;
  EXPECT_TRUE(server.command("filter.noise.addNoise", {{"amount", 10}}).ok) << road;
}

INSTANTIATE_TEST_SUITE_P(ServersAndPreferences, ManifestServers,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(256, 768, 2048)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, int>>& info) {
                           return std::string(std::get<0>(info.param) ? "mcp" : "serve") +
                                  std::to_string(std::get<1>(info.param));
                         });

TEST_F(AllocationRefusals, RunBatchAndInfoEndTheirStepOrFile) {
  const std::string preference = R"({"path":"performance.memoryUsageMb","value":256})";
  const auto run = [&](const std::string& command, const Value& params, const fs::path& out) {
    return cli::run_limited(4 * GiB,
                            {"run", "--new", R"({"width":64,"height":48})", "--cmd", "prefs.set", "--params", preference,
                             "--cmd", command, "--params", params.dump(), "--out", out.string()},
                            dir);
  };
  const auto place = [&](const char* file, const fs::path& out) {
    return run("file.placeEmbedded", {{"path", (dir / file).string()}}, out);
  };
  const auto stack = [&](const char* file, const fs::path& out) {
    return run("file.scripts.loadFilesIntoStack", {{"paths", Value::array({(dir / file).string()})}}, out);
  };
  for (const char* file : {OBJECTS, ZEROS}) {
    for (const cli::Limited& done : {place(file, dir / "placed.ostrel"), stack(file, dir / "stacked.ostrel")}) {
      EXPECT_EQ(done.code, 0) << file << ": " << done.err;
      EXPECT_LT(done.peak_kib, 300 * MB_KIB) << file;
    }
    const cli::Limited info = cli::run_limited(4 * GiB, {"info", (dir / file).string(), "--compact"}, dir);
    EXPECT_EQ(info.code, 0) << file << ": " << info.err;
    EXPECT_LT(info.peak_kib, 150 * MB_KIB) << file;
    const cli::Limited converted =
        cli::run_limited(4 * GiB, {"convert", (dir / file).string(), (dir / "converted.psd").string()}, dir);
    EXPECT_EQ(converted.code, 0) << file << ": " << converted.err;
    EXPECT_LT(converted.peak_kib, 300 * MB_KIB) << file;
  }
  const std::pair<const char*, cli::Limited> refusals[] = {
      {"file.placeEmbedded", place(KNOWN_ZEROS, dir / "refused.ostrel")},
      {"file.scripts.loadFilesIntoStack", stack(KNOWN_ZEROS, dir / "refused.ostrel")}};
  for (const auto& [command, refused] : refusals) {
    EXPECT_EQ(refused.code, 1) << command;
    EXPECT_NE(refused.err.find(std::string("error: `") + command + "`: "), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find(MANIFEST_REFUSAL), std::string::npos) << refused.err;
  }
  EXPECT_FALSE(fs::exists(dir / "refused.ostrel"));

  const fs::path in = dir / "in", out = dir / "out";
  fs::create_directories(in);
  fs::create_directories(out);
  fs::copy_file(dir / OBJECTS, in / OBJECTS);
  fs::copy_file(dir / KNOWN_ZEROS, in / KNOWN_ZEROS);
  std::ofstream(dir / "actions.json") << R"([["select.all", {}]])";
  const cli::Limited batch = cli::run_limited(
      4 * GiB, {"batch", "--actions", (dir / "actions.json").string(), "--in", in.string(), "--out", out.string()}, dir);
  EXPECT_EQ(batch.code, 1) << batch.out << batch.err;
  EXPECT_NE(batch.out.find(std::string("ok    ") + (in / OBJECTS).string()), std::string::npos) << batch.out;
  EXPECT_NE(batch.err.find(std::string("FAIL  ") + (in / KNOWN_ZEROS).string()), std::string::npos) << batch.err;
  EXPECT_TRUE(fs::exists(out / OBJECTS));
  EXPECT_FALSE(fs::exists(out / KNOWN_ZEROS));
}

// An actions file, an Actions set, a script and a droplet that hold one parameter of 10 million
// numbers (20 MB) or 5 million objects (15 MB) are refused as they are read, once what their values
// take passes what such a file can hold, with far less memory than the values would take (906 MB and
// 539 MB when they were built first); the same files of one plain step play.
TEST_F(AllocationRefusals, FilesOfMillionsOfValuesAreRefusedAsTheyAreRead) {
  const auto steps = [](std::size_t n, const std::string& element) {
    std::string list;
    list.reserve(n * (element.size() + 1));
    for (std::size_t i = 0; i < n; ++i) list += (i ? "," : "") + element;
    return R"([["select.all",{"values":[)" + list + "]}]]";
  };
  const fs::path in = dir / "in", out = dir / "out";
  fs::create_directories(in);
  fs::create_directories(out);
  std::ofstream(in / "a.ppm") << "P3\n1 1\n255\n0 0 0\n";
  struct File {
    std::string name;
    std::string text;
    bool refused;
  };
  std::vector<File> files;
  for (const auto& [label, list] :
       std::vector<std::pair<std::string, std::string>>{{"numbers", steps(10'000'000, "1")},
                                                        {"objects", steps(5'000'000, "{}")},
                                                        {"few", R"([["select.all",{}]])"}}) {
    const bool refused = label != "few";
    files.push_back({label + ".json", list, refused});
    files.push_back({label + "-set.json", R"({"actions":[{"name":"A","steps":)" + list + "}]}", refused});
    files.push_back({label + ".ostreldroplet",
                     R"({"ostrelDroplet":1,"action":{"steps":)" + list + R"(},"options":{}})", refused});
  }
  for (const File& file : files) {
    SCOPED_TRACE(file.name);
    std::ofstream(dir / file.name, std::ios::binary) << file.text;
    std::vector<std::string> words;
    if (file.name.ends_with(".ostreldroplet")) {
      words = {"run", "--new", R"({"width":8,"height":8})", "--cmd", "file.automate.runDroplet", "--params",
               Value{{"droplet", (dir / file.name).string()}, {"input", in.string()}, {"output", out.string()}}.dump()};
    } else {
      words = {"batch", "--actions", (dir / file.name).string(), "--in", in.string(), "--out", out.string()};
    }
    const cli::Limited done = cli::run_limited(4 * GiB, words, dir);
    EXPECT_LT(done.peak_kib, 200 * MB_KIB);
    if (!file.refused) {
      EXPECT_EQ(done.code, 0) << done.err;
      continue;
    }
    EXPECT_EQ(done.code, 1);
    EXPECT_NE(done.err.find(" holds (64 MB of them) at line 1 column "), std::string::npos) << done.err;
  }
  const cli::Limited script = cli::run_limited(
      4 * GiB,
      {"run", "--new", R"({"width":8,"height":8})", "--cmd", "file.scripts.browse", "--params",
       Value{{"path", (dir / "numbers.json").string()}}.dump()},
      dir);
  EXPECT_EQ(script.code, 1);
  EXPECT_NE(script.err.find("more values than a script holds (64 MB of them) at line 1 column "), std::string::npos)
      << script.err;
  EXPECT_LT(script.peak_kib, 200 * MB_KIB);
}

}  // namespace
