// The roots of serve and mcp hold against paths that a component check alone could let through: a
// NUL byte that the system cuts a component at ("..\0" walked as ".."), in every request that
// names a file or folder, through each front end as clients reach it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "child.hpp"
#include "mcp_client.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/build_paths.hpp"

namespace {

using namespace ostrel::cli_test;
namespace fs = std::filesystem;
using ostrel::base::json::Value;

const std::string TESTDATA = OSTREL_TESTDATA;
const std::string PNG = TESTDATA + "/png/alphagamma.png";
const std::string TOKEN(64, 'e');

// "..\0/" + rest: spelled as a plain name, walked as the parent of the root.
std::string parent(std::string_view rest) {
  // The explicit length of 4 keeps the NUL: built from the bare literal, the string would end at
  // it and hold only "..". For "secret.png" the result is 14 bytes: two dots, the NUL, a slash and
  // the ten characters of the name.
  return std::string("..\0/", 4) + std::string(rest);
}

// The path is quoted whole, NUL included, so a comparison with this text also fails if a reply
// cuts the path at the NUL or drops what follows it.
std::string nul_refusal(std::string_view path) {
  return "automation path rejected: NUL bytes are not allowed: `" + std::string(path) + "`";
}

std::string line_of(const Value& v) {
  return v.dump() + "\n";
}

// base/in is the read root and base/out the write root; beside them lie a readable image and a
// data-set file that no client may reach, and nothing else may appear.
class Confinement : public ::testing::Test {
 protected:
  Confinement() {
    std::string pattern = (fs::temp_directory_path() / "ostrel-confine-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs a mutable buffer. Each
    // test gets a new folder of its own.
    base = ::mkdtemp(pattern.data());
    fs::create_directories(base / "in");
    fs::create_directories(base / "out");
    fs::copy_file(PNG, base / "in/a.png");
    // A valid image and a plain two-column table: if a climbing path were followed, the read would
    // find a real file there, so a missing file cannot pass for a refusal.
    fs::copy_file(PNG, base / "secret.png");
    std::ofstream(base / "sets.csv") << "name,title\nx,y\n";
  }
  ~Confinement() override {
    // The error_code overload keeps a failed removal from throwing, which in a destructor would
    // end the whole test program.
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  std::vector<std::string> roots() const {
    // Option and value alternate as separate words, to be appended after the subcommand.
    return {"--automation-read-root", (base / "in").string(), "--automation-write-root",
            (base / "out").string()};
  }
  // The replies of a server between the two roots to these requests on standard input.
  std::vector<Value> serve_between_roots(std::span<const Value> requests) const {
    std::string input;
    for (const Value& r : requests) input += line_of(r);
    std::vector<std::string> words = {"serve"};
    for (const std::string& w : roots()) words.push_back(w);
    // All requests are written up front, so a later one cannot depend on an earlier reply.
    const Outcome o = run(words, input);
    // EXPECT and not ASSERT, since ASSERT needs a function that returns void. The run therefore
    // goes on after a failure, and callers check the number of replies before indexing them.
    EXPECT_EQ(o.code, 0) << o.err;
    return json_lines(o.out);
  }
  void expect_nothing_beside_the_roots() const {
    std::vector<std::string> names;
    // Only the direct children of base are listed; what lies within in and out is left to each
    // test. The iteration order is unspecified, hence the sort, and a vanished file fails the
    // comparison just as a new one does.
    for (const auto& entry : fs::directory_iterator(base)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"in", "out", "secret.png", "sets.csv"}));
  }

  // Each JSON-lines request that names a file or folder, given one that climbs out through a NUL.
  static std::vector<Value> serve_requests(const std::string& in) {
    // Cut at the NUL, "..\0/saved.png" beneath out is walked as out/../saved.png, which is
    // base/saved.png. Reads aim at files that exist there, writes at new names that the listing of
    // base would show. The second request makes the same climb from an absolute path. No ids are
    // set; callers add them.
    return {
        Value{{"method", "doc.open"}, {"params", {{"path", parent("secret.png")}}}},
        Value{{"method", "doc.open"}, {"params", {{"path", in + "/" + parent("secret.png")}}}},
        Value{{"method", "doc.place"}, {"params", {{"path", parent("secret.png")}}}},
        Value{{"method", "doc.importDataSets"}, {"params", {{"path", parent("sets.csv")}}}},
        Value{{"method", "doc.save"}, {"params", {{"path", parent("saved.png")}}}},
        Value{{"method", "doc.save"}, {"params", {{"path", parent("bundle/")}}}},
        Value{{"method", "doc.render"}, {"params", {{"path", parent("render.png")}}}},
        Value{{"method", "doc.exportLayers"}, {"params", {{"dir", parent("layers")}}}},
        Value{{"method", "doc.exportDataSets"}, {"params", {{"dir", parent("sets")}}}},
        Value{{"method", "engine.execute"},
              {"params", {{"command", "file.export.renderVideo"}, {"params", {{"dir", parent("video")}}}}}},
        Value{{"method", "batch"},
              {"params",
               {{"steps",
                 Value::array({Value{{"method", "doc.save"}, {"params", {{"path", parent("b.png")}}}}})}}}},
    };
  }
  // The path or folder a request names, as its refusal quotes it.
  static std::string named(const Value& request) {
    Value p = request["params"];
    // The command's own parameters sit one level deeper, beside the command name.
    if (request["method"] == "engine.execute") p = p["params"];
    // A batch carries its path in the first step, here the doc.save of "..\0/b.png".
    if (request["method"] == "batch") p = p["steps"][0]["params"];
    return p.contains("dir") ? p["dir"].get<std::string>() : p["path"].get<std::string>();
  }

  // Parent of both roots. Whatever lies here outside in and out is out of bounds for the servers
  // under test.
  fs::path base;
};

TEST_F(Confinement, ServeOnStandardStreams) {
  const std::string in = (base / "in").string();
  // A permitted open comes first, so that the saves and exports that follow have a document and
  // are refused for their path alone.
  std::string input = line_of(Value{{"id", 0}, {"method", "doc.open"}, {"params", {{"path", "a.png"}}}});
  const std::vector<Value> requests = serve_requests(in);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    Value r = requests[i];
    // Id 0 belongs to the opening request, so requests[i] carries id i + 1 and its reply is looked
    // up at replies[i + 1].
    r["id"] = i + 1;
    input += line_of(r);
  }
  std::vector<std::string> words = {"serve"};
  for (const std::string& w : roots()) words.push_back(w);
  const Outcome o = run(words, input);
  // The refusals must not end the server or change its exit code.
  ASSERT_EQ(o.code, 0) << o.err;
  const std::vector<Value> replies = json_lines(o.out);
  ASSERT_EQ(replies.size(), requests.size() + 1) << o.out;
  EXPECT_EQ(replies[0]["ok"], true) << replies[0];
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const Value& reply = replies[i + 1];
    // A refused step is reported within the batch's list of results, not in the error of the reply
    // itself.
    if (requests[i]["method"] == "batch") {
      EXPECT_EQ(reply["result"]["results"][0]["error"], nul_refusal(named(requests[i]))) << reply;
      continue;
    }
    EXPECT_EQ(reply["ok"], false) << requests[i];
    EXPECT_EQ(reply["error"], nul_refusal(named(requests[i]))) << requests[i];
  }
  expect_nothing_beside_the_roots();
}

// A save path ending in a separator writes a folder bundle beneath the write root, and the
// document then goes back there when saved without a path.
TEST_F(Confinement, ServeSavesAFolderBundleBeneathTheWriteRoot) {
  const Value requests[] = {
      Value{{"id", 1}, {"method", "doc.open"}, {"params", {{"path", "a.png"}}}},
      Value{{"id", 2}, {"method", "doc.save"}, {"params", {{"path", "shots/a.png/"}}}},
      Value{{"id", 3}, {"method", "doc.save"}, {"params", Value::object()}},
      Value{{"id", 4}, {"method", "doc.save"}, {"params", {{"path", "flat/"}, {"format", "png"}}}},
  };
  const std::vector<Value> replies = serve_between_roots(requests);
  ASSERT_EQ(replies.size(), 4u);
  // The fourth request is left out here: it asks for a png file at a folder path and must fail.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(replies[i]["ok"], true) << replies[i];
  EXPECT_EQ(replies[2]["result"]["path"], "shots/a.png/");
  EXPECT_EQ(replies[3]["error"],
            "`flat/` ends in a separator, which names a folder bundle; a png file needs a file name");
  // This run has no roots and reads the bundle straight from disk; a width equal to the source's
  // shows that the folder holds a readable image.
  const Outcome info = run({"info", (base / "out/shots/a.png").string(), "--compact"});
  ASSERT_EQ(info.code, 0) << info.err;
  EXPECT_EQ(Value::parse(info.out)["width"], Value::parse(run({"info", PNG, "--compact"}).out)["width"]);
  EXPECT_FALSE(fs::exists(base / "out/flat"));
  expect_nothing_beside_the_roots();
}

// Saved without a path, a document goes under the path it was opened by, beneath the write root:
// the read root's file stays as it was, and a folder the write root lacks is refused.
TEST_F(Confinement, ServeSavesWithoutAPathIntoTheWriteRoot) {
  // The conversion runs without roots, so it may write into the folder that the server will only
  // read from.
  ASSERT_EQ(run({"convert", PNG, (base / "in/a.psd").string()}).code, 0);
  // The folder sub is made beneath in only, which is what the second save must stumble over.
  fs::create_directories(base / "in/sub");
  fs::copy_file(base / "in/a.psd", base / "in/sub/b.psd");
  const auto read_before = fs::last_write_time(base / "in/a.psd");
  const Value requests[] = {
      Value{{"id", 1}, {"method", "doc.open"}, {"params", {{"path", "a.psd"}}}},
      Value{{"id", 2}, {"method", "engine.execute"}, {"params", {{"command", "image.adjustments.invert"}}}},
      Value{{"id", 3}, {"method", "doc.save"}},
      Value{{"id", 4}, {"method", "doc.open"}, {"params", {{"path", "sub/b.psd"}}}},
      Value{{"id", 5}, {"method", "doc.save"}},
  };
  const std::vector<Value> replies = serve_between_roots(requests);
  ASSERT_EQ(replies.size(), 5u);
  // The whole reply is compared, so an unexpected warning or extra field fails too.
  EXPECT_EQ(replies[2], (Value{{"id", 3}, {"ok", true}, {"result", {{"path", "a.psd"}, {"warnings", Value::array()}}}}));
  EXPECT_EQ(replies[4]["error"],
            "I/O: automation write `sub/b.psd` failed: the folder `sub` does not exist beneath the write root");
  EXPECT_TRUE(fs::exists(base / "out/a.psd"));
  EXPECT_EQ(fs::last_write_time(base / "in/a.psd"), read_before);
  // The saved file is the inverted document, the read one the original.
  const auto first_pixel = [&](const fs::path& file) {
    const fs::path png = base / "out/pixel.png";
    EXPECT_EQ(run({"convert", file.string(), png.string()}).code, 0);
    std::ifstream in(png, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_NE(first_pixel(base / "out/a.psd"), first_pixel(base / "in/a.psd"));
  fs::remove(base / "out/pixel.png");
  // The refused save must not have created the folder either.
  EXPECT_FALSE(fs::exists(base / "out/sub"));
  expect_nothing_beside_the_roots();
}

TEST_F(Confinement, ServeOnALoopbackPort) {
  // Port 0 lets the system pick a free port, which the server then announces on standard error.
  std::vector<std::string> words = {"serve", "--port", "0", "--control-token-file",
                                    (base / "out/token").string()};
  for (const std::string& w : roots()) words.push_back(w);
  Child child = spawn(words);
  close(child.in);
  std::uint16_t port = 0;
  std::string line;
  // Reads byte by byte until the announcement is complete. Other lines are discarded, and if the
  // stream ends first, port stays 0 and the assertion below shows the last unfinished line.
  for (char c; port == 0 && read(child.err, &c, 1) == 1;) {
    if (c != '\n') {
      line += c;
    } else if (line.starts_with("ostrel-cli serving on 127.0.0.1:")) {
      port = static_cast<std::uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
    } else {
      line.clear();
    }
  }
  ASSERT_NE(port, 0) << line;
  std::string token;
  std::ifstream(base / "out/token") >> token;

  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const auto exchange = [fd](const Value& request) {
    const std::string text = line_of(request);
    // MSG_NOSIGNAL turns a connection closed by the server into a failed send instead of a SIGPIPE
    // that would kill the test program.
    EXPECT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    std::string reply;
    // One byte at a time, so nothing past the newline is taken from the next reply. A closed
    // connection also ends the loop.
    for (char c; recv(fd, &c, 1, 0) == 1 && c != '\n';) reply += c;
    return Value::parse(reply);
  };
  // The token goes first, on the same connection as all later requests.
  EXPECT_EQ(exchange(Value{{"id", 0}, {"method", "auth"}, {"params", {{"token", token}}}})["ok"], true);
  EXPECT_EQ(exchange(Value{{"id", 1}, {"method", "doc.open"}, {"params", {{"path", "a.png"}}}})["ok"], true);
  for (const Value& request : serve_requests((base / "in").string())) {
    // Its refusal sits inside the step results, while this loop looks only at the top-level error.
    if (request["method"] == "batch") continue;
    Value r = request;
    // One id can serve for all, because each exchange waits for its reply before the next is sent.
    r["id"] = 2;
    const Value reply = exchange(r);
    EXPECT_EQ(reply["error"], nul_refusal(named(request))) << request;
  }
  close(fd);
  // This server is stopped by a signal; waitpid then reaps it, and its exit status is not
  // examined.
  kill(child.pid, SIGTERM);
  waitpid(child.pid, nullptr, 0);
  close(child.out);
  close(child.err);
  fs::remove(base / "out/token");
  expect_nothing_beside_the_roots();
}

TEST_F(Confinement, McpHeadless) {
  std::vector<std::string> words = {"mcp"};
  for (const std::string& w : roots()) words.push_back(w);
  Child child = spawn(words);
  McpClient mcp(child);
  // MCP requires initialize before any tool call.
  ASSERT_TRUE(mcp.ask(1, "initialize", {{"protocolVersion", "2025-06-18"}}).contains("result"));
  EXPECT_EQ(mcp.call(2, "doc_open", {{"path", "a.png"}})["isError"], false);
  const std::string in = (base / "in").string();
  struct Case {
    const char* tool;
    Value args;
    // The quoted path is spelled out for each case, since command_run nests its arguments deeper
    // than the other tools.
    std::string named;
  };
  const Case cases[] = {
      {"doc_open", {{"path", parent("secret.png")}}, parent("secret.png")},
      {"doc_open", {{"path", in + "/" + parent("secret.png")}}, in + "/" + parent("secret.png")},
      {"doc_place", {{"path", parent("secret.png")}}, parent("secret.png")},
      {"doc_import_data_sets", {{"path", parent("sets.csv")}}, parent("sets.csv")},
      {"doc_save", {{"path", parent("saved.png")}}, parent("saved.png")},
      {"doc_save", {{"path", parent("bundle/")}}, parent("bundle/")},
      {"doc_export", {{"path", parent("export.png")}}, parent("export.png")},
      {"doc_export_layers", {{"dir", parent("layers")}}, parent("layers")},
      {"doc_export_data_sets", {{"dir", parent("sets")}}, parent("sets")},
      {"command_run",
       {{"id", "file.export.renderVideo"}, {"params", {{"dir", parent("video")}}}},
       parent("video")},
  };
  // Ids 1 and 2 went to initialize and the first open.
  int id = 3;
  for (const Case& c : cases) {
    const Value result = mcp.call(id++, c.tool, c.args);
    // A refused tool call is still an ordinary MCP result, marked by isError and with the message
    // as its first content item.
    EXPECT_EQ(result["isError"], true) << c.tool << " " << result;
    EXPECT_EQ(result["content"][0]["text"], nul_refusal(c.named)) << c.tool;
  }
  // End of input is what lets the server finish, so this must come before the wait, which could
  // otherwise block.
  close(child.in);
  EXPECT_EQ(wait_for(child.pid), 0);
  close(child.out);
  close(child.err);
  expect_nothing_beside_the_roots();
}

}  // namespace
