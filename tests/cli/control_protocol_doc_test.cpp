// Every example exchange of docs/control-protocol.md, run against the built server: each block is a
// fresh `ostrel-cli serve` as the document starts it, its requests are sent as written and its
// replies must be the documented ones, placeholders aside.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child.hpp"
#include "doc_blocks.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/build_paths.hpp"
#include "ostrel/base/testing/pattern.hpp"

namespace control_protocol_doc {

using namespace ostrel::cli_test;
using ostrel::base::json::Value;
using ostrel::doc_blocks::Block;
namespace fs = std::filesystem;

const fs::path DOCUMENT = fs::path(OSTREL_DOCS) / "control-protocol.md";

struct Step {
  std::string request;               // as written, placeholders not yet filled in
  std::vector<std::string> replies;  // the documented reply lines
  bool closed = false;               // the server closes the connection after the replies
};

struct Example {
  int line = 0;  // in the document
  bool tcp = false;
  bool mcp = false;  // a fresh `ostrel-cli mcp` on standard streams, one message at a time
  std::vector<Step> steps;
};

struct Document {
  std::string text;
  std::vector<Example> examples;
  std::vector<Block> files;  // blocks that are files of the read root ("```csv in/sets.csv")
  std::vector<std::string> faults;
};

Document read_document() {
  Document d;
  d.text = ostrel::doc_blocks::read_text(DOCUMENT);
  for (const Block& b : ostrel::doc_blocks::blocks(d.text)) {
    if (b.info.size() >= 2 && b.info[1].starts_with("in/")) {
      d.files.push_back(b);
      continue;
    }
    if (b.info.empty() || b.info[0] != "jsonl") continue;
    Example e{b.line, b.info.size() > 1 && b.info[1] == "tcp", b.info.size() > 1 && b.info[1] == "mcp", {}};
    for (std::size_t i = 0; i < b.lines.size(); ++i) {
      const std::string& l = b.lines[i];
      const std::string where = "line " + std::to_string(b.line + 1 + static_cast<int>(i));
      if (l.starts_with("> ")) {
        e.steps.push_back({l.substr(2), {}, false});
      } else if (l.starts_with("< ") && !e.steps.empty() && !e.steps.back().closed) {
        e.steps.back().replies.push_back(l.substr(2));
      } else if (l == "(connection closed)" && e.tcp && !e.steps.empty()) {
        e.steps.back().closed = true;
      } else {
        d.faults.push_back(where + ": not a request, a reply or the end of a connection: " + l);
      }
    }
    d.examples.push_back(std::move(e));
  }
  return d;
}

// The request as it is sent: "<token>" filled in, "<N × text>" written out.
std::string request_line(const std::string& written, const std::string& token) {
  static const ostrel::test_support::Pattern REPEAT("<([0-9]+) × ([^<>]*)>");
  std::string out;
  std::size_t at = 0;
  for (const auto& m : REPEAT.all(written)) {
    out.append(written, at, m.at - at);
    const std::size_t n = std::stoul(m[1]);
    for (std::size_t k = 0; k < n; ++k) out += m[2];
    at = m.at + m.length;
  }
  out.append(written, at);
  for (std::size_t p; (p = out.find("<token>")) != std::string::npos;) out.replace(p, 7, token);
  return out;
}

const ostrel::test_support::Pattern PLACEHOLDER("<[^<>]+>");

bool whole_placeholder(const std::string& s) {
  return PLACEHOLDER.matches(s);
}

// Where the actual reply differs from the documented one, or nothing.
std::optional<std::string> where_differs(const Value& expected, const Value& actual,
                                         const std::string& where) {
  if (expected.is_string()) {
    const std::string& e = expected.get_ref<const std::string&>();
    if (whole_placeholder(e)) return std::nullopt;
    if (PLACEHOLDER.search(e)) {
      if (!actual.is_string()) return where + ": a string was documented, the reply has " + actual.dump();
      // The literal parts stay literal; each placeholder takes any text.
      std::string pattern;
      std::size_t at = 0;
      for (const auto& m : PLACEHOLDER.all(e)) {
        pattern += ostrel::test_support::Pattern::literal(std::string_view(e).substr(at, m.at - at));
        pattern += ".*";
        at = m.at + m.length;
      }
      pattern += ostrel::test_support::Pattern::literal(std::string_view(e).substr(at));
      if (!ostrel::test_support::Pattern(pattern).matches(actual.get_ref<const std::string&>()))
        return where + ": " + actual.dump() + " does not read as documented, " + expected.dump();
      return std::nullopt;
    }
  }
  if (expected.type() != actual.type())
    return where + ": documented " + expected.dump() + ", got " + actual.dump();
  if (expected.is_object()) {
    for (const auto& [key, value] : expected.items())
      if (!actual.contains(key)) return where + ": the reply has no member \"" + key + "\"";
    for (const auto& [key, value] : actual.items()) {
      if (!expected.contains(key)) return where + ": the reply has an undocumented member \"" + key + "\"";
      if (auto m = where_differs(expected[key], value, where + "." + key)) return m;
    }
    return std::nullopt;
  }
  if (expected.is_array()) {
    if (expected.size() != actual.size())
      return where + ": documented " + std::to_string(expected.size()) + " elements, got " +
             std::to_string(actual.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
      if (auto m = where_differs(expected[i], actual[i], where + "[" + std::to_string(i) + "]")) return m;
    return std::nullopt;
  }
  if (expected.dump() != actual.dump())
    return where + ": documented " + expected.dump() + ", got " + actual.dump();
  return std::nullopt;
}

// Checks one reply line against its documented form: the same members and values, and, when the
// documented line has no placeholder, the same text byte for byte (member order included).
void expect_reply(const std::string& documented, const std::string& actual, const std::string& where) {
  const auto expected = ostrel::base::json::parse(documented);
  ASSERT_TRUE(expected) << where << ": the documented reply is not JSON: " << documented;
  const auto got = ostrel::base::json::parse(actual);
  ASSERT_TRUE(got) << where << ": the reply is not JSON: " << actual;
  if (auto m = where_differs(*expected, *got, "reply"))
    ADD_FAILURE() << where << ": " << *m << "\n  the reply: " << actual;
  if (!PLACEHOLDER.search(documented)) { EXPECT_EQ(actual, documented) << where; }
}

// The folder an example runs in: the read root with photo.png and the document's files, an empty
// write root.
void prepare(const fs::path& dir, const Document& d) {
  fs::create_directories(dir / "in");
  fs::create_directories(dir / "out");
  fs::copy_file(fs::path(OSTREL_TESTDATA) / "png/pngsuite/basn2c08.png", dir / "in/photo.png");
  for (const Block& f : d.files) std::ofstream(dir / f.info[1], std::ios::binary) << f.text();
}

const std::vector<std::string> SERVE = {"serve", "--automation-read-root", "in", "--automation-write-root",
                                        "out"};

void run_on_standard_streams(const Example& e, const Document& d) {
  ostrel::doc_blocks::TempFolder dir;
  prepare(dir.path(), d);
  std::string input;
  std::vector<std::string> expected;
  for (const Step& s : e.steps) {
    input += request_line(s.request, "") + "\n";
    expected.insert(expected.end(), s.replies.begin(), s.replies.end());
  }
  const Outcome o = run(SERVE, input, dir.path().string());
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "");
  const std::vector<std::string> replies = lines_of(o.out);
  ASSERT_EQ(replies.size(), expected.size()) << o.out;
  for (std::size_t i = 0; i < replies.size(); ++i)
    expect_reply(expected[i], replies[i], "reply " + std::to_string(i + 1));
}

// A server on a loopback port with a token file, as the document starts one.
class PortServer {
 public:
  PortServer(const fs::path& dir) {
    std::vector<std::string> words = SERVE;
    for (const char* w : {"--port", "0", "--control-token-file", "token"}) words.push_back(w);
    child_ = spawn(words, dir.string());
    close(child_.in);
    port_ = serving_port(child_, startup_).value_or(0);
    std::ifstream(dir / "token") >> token_;
  }
  ~PortServer() {
    kill(child_.pid, SIGTERM);
    waitpid(child_.pid, nullptr, 0);
    close(child_.out);
    close(child_.err);
  }
  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  const std::vector<std::string>& startup() const { return startup_; }

 private:
  Child child_;
  std::uint16_t port_ = 0;
  std::string token_;
  std::vector<std::string> startup_;
};

int connect_to(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  check(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "connect");
  // A server that says nothing fails the test instead of holding it.
  const timeval wait{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  return fd;
}

// The next line from the server, without its line feed; nothing at the end of the connection.
std::optional<std::string> receive_line(int fd) {
  std::string line;
  char c;
  for (;;) {
    const ssize_t n = recv(fd, &c, 1, 0);
    if (n <= 0) return line.empty() ? std::nullopt : std::optional(line);
    if (c == '\n') return line;
    line += c;
  }
}

void run_on_a_port(const Example& e, const Document& d) {
  ostrel::doc_blocks::TempFolder dir;
  prepare(dir.path(), d);
  const PortServer server(dir.path());
  ASSERT_NE(server.port(), 0) << "the server did not start";
  ASSERT_EQ(server.startup().size(), 2u);
  EXPECT_EQ(server.startup()[0], "ostrel-cli control token file: token");
  ASSERT_EQ(server.token().size(), 64u);
  const int fd = connect_to(server.port());
  for (std::size_t i = 0; i < e.steps.size(); ++i) {
    const Step& s = e.steps[i];
    const std::string line = request_line(s.request, server.token()) + "\n";
    ASSERT_EQ(send(fd, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
    for (const std::string& documented : s.replies) {
      const auto reply = receive_line(fd);
      ASSERT_TRUE(reply) << "request " << i + 1 << ": the connection ended before its reply";
      expect_reply(documented, *reply, "request " + std::to_string(i + 1));
    }
    if (s.closed) {
      EXPECT_EQ(receive_line(fd), std::nullopt) << "request " << i + 1 << ": the connection stays open";
    }
  }
  close(fd);
}

// The next line the child writes on `fd`, without its line feed; nothing at its end, or when none
// comes within 60 seconds.
std::optional<std::string> next_line(int fd, std::string& buffer) {
  for (;;) {
    if (const std::size_t nl = buffer.find('\n'); nl != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return line;
    }
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 60000) <= 0) return std::nullopt;
    char chunk[65536];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// An MCP exchange: each message is sent once the lines documented after the one before it have come,
// and what the server writes after the last of them, once its input has ended, is only what the
// document shows (a call the client cancelled is never answered).
void run_over_mcp(const Example& e, const Document& d) {
  ostrel::doc_blocks::TempFolder dir;
  prepare(dir.path(), d);
  const Child child =
      spawn({"mcp", "--automation-read-root", "in", "--automation-write-root", "out"}, dir.path().string());
  std::string buffer;
  for (std::size_t i = 0; i < e.steps.size(); ++i) {
    const Step& s = e.steps[i];
    const std::string line = request_line(s.request, "") + "\n";
    ASSERT_EQ(write(child.in, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    for (const std::string& documented : s.replies) {
      const auto reply = next_line(child.out, buffer);
      ASSERT_TRUE(reply) << "message " << i + 1 << ": no line came";
      expect_reply(documented, *reply, "message " + std::to_string(i + 1));
    }
  }
  close(child.in);
  for (std::optional<std::string> more; (more = next_line(child.out, buffer));)
    ADD_FAILURE() << "a line the document does not show: " << *more;
  std::string err;
  for (char c; read(child.err, &c, 1) == 1;) err += c;
  EXPECT_EQ(wait_for(child.pid), 0) << err;
  EXPECT_EQ(err, "");
  close(child.out);
  close(child.err);
}

TEST(ControlProtocolDocument, EveryExampleIsWhatTheServerAnswers) {
  const Document d = read_document();
  ASSERT_FALSE(d.text.empty()) << DOCUMENT << " cannot be read";
  for (const std::string& fault : d.faults) ADD_FAILURE() << DOCUMENT << ": " << fault;
  ASSERT_GE(d.examples.size(), 20u);
  for (const Example& e : d.examples) {
    SCOPED_TRACE(DOCUMENT.string() + ":" + std::to_string(e.line));
    if (e.tcp)
      run_on_a_port(e, d);
    else if (e.mcp)
      run_over_mcp(e, d);
    else
      run_on_standard_streams(e, d);
  }
}

// --help and the MCP tools send readers to docs/control-protocol.md#headless-server; every method
// the server has is told there under a heading of its own.
TEST(ControlProtocolDocument, TellsEveryMethodUnderTheHeadingTheHelpNames) {
  const std::string text = ostrel::doc_blocks::read_text(DOCUMENT);
  EXPECT_TRUE(ostrel::doc_blocks::has_heading(text, "Headless server"));
  const Outcome help = run({"--help"});
  EXPECT_NE(help.out.find("docs/control-protocol.md#headless-server"), std::string::npos) << help.out;
  const Outcome listed = run({"serve"}, R"({"method":"methods"})"
                                        "\n");
  const auto reply = ostrel::base::json::parse(listed.out);
  ASSERT_TRUE(reply) << listed.out;
  ASSERT_TRUE((*reply)["result"].is_array()) << listed.out;
  std::istringstream in(text);
  std::vector<std::string> headings;
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("#### ")) headings.push_back(line.substr(5));
  for (const Value& method : (*reply)["result"]) {
    const std::string name = method.get<std::string>();
    if (name == "methods") continue;  // told before the first of them
    const bool told = std::ranges::any_of(headings, [&](const std::string& h) {
      std::istringstream words(h);
      for (std::string w; words >> w;)
        if (w == name) return true;
      return false;
    });
    EXPECT_TRUE(told) << "no heading names " << name;
  }
}

// The engine commands the document names as refused for taking paths of their own are commands of
// the registry (a family as its prefix, `file.export.*`), each refused by the server as it says.
TEST(ControlProtocolDocument, TheCommandsItSaysAreRefusedForTheirPathsAreCommandsTheServerRefuses) {
  const std::string text = ostrel::doc_blocks::read_text(DOCUMENT);
  const std::string opening = "Engine commands that take paths of their own (";
  const std::size_t from = text.find(opening), to = text.find(") are refused in this server", from);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  std::vector<std::string> named;
  for (std::size_t at = text.find('`', from); at < to;) {
    const std::size_t end = text.find('`', at + 1);
    const std::string word = text.substr(at + 1, end - at - 1);
    if (word.find('.') != std::string::npos) named.push_back(word);
    at = text.find('`', end + 1);
  }
  ASSERT_GE(named.size(), 5u);
  const Outcome listed = run({"commands", "--json"});
  const auto registry = ostrel::base::json::parse(listed.out);
  ASSERT_TRUE(registry && registry->is_array()) << listed.err;
  std::string requests;
  std::vector<std::string> ids;
  for (const std::string& name : named) {
    const bool family = name.ends_with(".*");
    const std::string prefix = family ? name.substr(0, name.size() - 1) : name;
    const auto it = std::ranges::find_if(*registry, [&](const Value& c) {
      const std::string id = c["id"].get<std::string>();
      return family ? id.starts_with(prefix) : id == name;
    });
    ASSERT_NE(it, registry->end()) << "the registry has no command " << name;
    ids.push_back((*it)["id"].get<std::string>());
    const Value params = Value{{"path", "in/photo.png"}, {"paths", Value::array({"in/photo.png"})}};
    requests += Value{{"id", ids.size()},
                      {"method", "engine.execute"},
                      {"params", {{"command", ids.back()}, {"params", params}}}}
                    .dump() +
                "\n";
  }
  const Outcome served = run({"serve"}, requests);
  std::istringstream replies(served.out);
  for (const std::string& id : ids) {
    std::string line;
    ASSERT_TRUE(std::getline(replies, line)) << served.err;
    const auto reply = ostrel::base::json::parse(line);
    ASSERT_TRUE(reply) << line;
    EXPECT_EQ((*reply)["error"], "automation command `" + id +
                                     "` uses ambient filesystem paths and is disabled; use capability-scoped "
                                     "document methods")
        << line;
  }
}

}  // namespace control_protocol_doc
