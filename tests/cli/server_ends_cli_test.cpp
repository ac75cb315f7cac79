// A save a client leaves running outlives it: serve and mcp whose input closes finish it before they
// exit, saying so, and the exit status says whether every job ended well; SIGINT or SIGTERM cancels
// it, leaving its target as it was and saying which; a TCP client that goes leaves it running.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "child.hpp"
#include "mcp_client.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ostrel::cli_test;
using ostrel::base::json::Value;
using Clock = std::chrono::steady_clock;

// Noise that lossless WebP takes a second or two to code: the save is still under way when the
// client goes.
constexpr int SIDE = 3000;

std::string all_of(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// What `fd` gives until it has given `needle`, or the deadline passes, or it ends.
std::string until_said(int fd, std::string_view needle, Clock::time_point deadline) {
  std::string text;
  char buffer[4096];
  while (text.find(needle) == std::string::npos && Clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 20) <= 0) continue;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::ranges::sort(out);
  return out;
}

bool temporary_in(const fs::path& folder) {
  return std::ranges::any_of(names_in(folder),
                             [](const std::string& n) { return n.ends_with(".vbsave.tmp"); });
}

// Run from a background job, the tests inherit SIGINT ignored, and so would the program; it is given
// SIGINT as a terminal gives it.
class DefaultSigint {
 public:
  DefaultSigint() {
    ::sigaction(SIGINT, nullptr, &old_);
    ::signal(SIGINT, SIG_DFL);
  }
  ~DefaultSigint() { ::sigaction(SIGINT, &old_, nullptr); }
  DefaultSigint(const DefaultSigint&) = delete;
  DefaultSigint& operator=(const DefaultSigint&) = delete;

 private:
  struct sigaction old_ {};
};

// A server of either kind on standard streams, with a scratch folder as both roots, that saves a
// noisy document: `waited` with the client waiting (when given), then `late` with "wait": false.
struct Saving {
  explicit Saving(bool mcp) : mcp(mcp) {
    const std::string root = folder.path().string();
    child = spawn({mcp ? "mcp" : "serve", "--automation-read-root", root, "--automation-write-root", root});
  }
  ~Saving() {
    if (child.pid > 0 && ::waitpid(child.pid, nullptr, WNOHANG) == 0) {
      ::kill(child.pid, SIGKILL);
      (void)wait_for(child.pid);
    }
  }

  Value serve_call(int id, const char* method, Value params) {
    const std::string line =
        Value{{"id", id}, {"method", method}, {"params", std::move(params)}}.dump() + "\n";
    EXPECT_EQ(::write(child.in, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    const Value reply = reply_with_id(child.out, buffer, id);
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    return reply["result"];
  }
  Value mcp_call(int id, const char* tool, Value args) {
    const Value result = client.call(id, tool, std::move(args));
    EXPECT_EQ(result["isError"], false) << result.dump();
    return base_json(result);
  }
  static Value base_json(const Value& result) {
    return ostrel::base::json::parse(result["content"][0]["text"].get<std::string>()).value_or(Value());
  }

  // The job number of the save that is not waited for.
  std::uint64_t start(const char* waited = nullptr) {
    if (mcp) {
      client.ask(0, "initialize",
                 {{"protocolVersion", "2025-06-18"},
                  {"capabilities", Value::object()},
                  {"clientInfo", {{"name", "test"}, {"version", "1"}}}});
      mcp_call(1, "doc_new", {{"width", SIDE}, {"height", SIDE}});
      mcp_call(2, "command_run", {{"id", "filter.noise.addNoise"}, {"params", {{"amount", 50}}}});
      if (waited) mcp_call(3, "doc_save", {{"path", waited}});
      return mcp_call(4, "doc_save", {{"path", "late.webp"}, {"wait", false}})["job"].get<std::uint64_t>();
    }
    serve_call(1, "doc.new", {{"width", SIDE}, {"height", SIDE}});
    serve_call(2, "engine.execute", {{"command", "filter.noise.addNoise"}, {"params", {{"amount", 50}}}});
    if (waited) serve_call(3, "doc.save", {{"path", waited}});
    return serve_call(4, "doc.save", {{"path", "late.webp"}, {"wait", false}})["job"].get<std::uint64_t>();
  }
  // Closes the input and waits for the end: the exit code and standard error.
  Outcome close_input() {
    ::close(child.in);
    Outcome o{};
    o.err = all_of(child.err);
    o.code = wait_for(child.pid);
    child.pid = -1;
    return o;
  }

  ostrel::test_support::TempFolder folder{"ostrel-server-ends"};
  bool mcp;
  Child child;
  std::string buffer;
  McpClient client{child};
};

TEST(ServerEnds, InputClosedFinishesTheSavesLeftRunning) {
  for (const bool mcp : {false, true}) {
    SCOPED_TRACE(mcp ? "mcp" : "serve");
    Saving s(mcp);
    const std::uint64_t job = s.start("waited.webp");
    const Outcome o = s.close_input();
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.err, "input closed: finishing saving `late.webp` (job " + std::to_string(job) +
                         ") before exiting\n");
    EXPECT_EQ(names_in(s.folder.path()), (std::vector<std::string>{"late.webp", "waited.webp"}));
    EXPECT_EQ(file_bytes(s.folder.path() / "late.webp"), file_bytes(s.folder.path() / "waited.webp"));
  }
}

// A save that the budget refuses in its job, whether it ended before the input closed or while the
// server finished it, makes the exit status 1 and is named with its refusal.
TEST(ServerEnds, TheExitStatusSaysAJobFailed) {
  Saving s(false);
  s.serve_call(
      0, "engine.execute",
      {{"command", "prefs.set"}, {"params", {{"path", "performance.memoryUsageMb"}, {"value", 256}}}});
  const std::uint64_t job = s.start();
  const Outcome o = s.close_input();
  EXPECT_EQ(o.code, 1) << o.err;
  const std::string said = "error: background job " + std::to_string(job) +
                           " (saving `late.webp`) failed: not enough memory to save late.webp";
  EXPECT_NE(o.err.find(said), std::string::npos) << o.err;
  EXPECT_EQ(names_in(s.folder.path()), std::vector<std::string>{});
}

// SIGINT or SIGTERM while a save runs, with the input open or after it closed: the process ends by
// the signal, the save is named, and neither a file nor a temporary is left.
TEST(ServerEnds, ASignalCancelsTheSavesUnderWay) {
  const DefaultSigint sigint;
  const struct {
    bool mcp;
    int signal_number;
    bool input_closed;
  } cases[] = {{false, SIGTERM, false}, {false, SIGINT, true}, {true, SIGTERM, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.mcp ? "mcp" : "serve") << ", signal " << c.signal_number
                                    << (c.input_closed ? ", input closed" : ""));
    Saving s(c.mcp);
    const std::uint64_t job = s.start();
    const auto until = Clock::now() + std::chrono::seconds(60);
    // The signal comes once the server has seen its input close, as it does for a user who closes
    // it and then presses Ctrl-C.
    std::string err;
    if (c.input_closed) {
      ::close(s.child.in);
      err = until_said(s.child.err, "before exiting\n", until);
    }
    while (!temporary_in(s.folder.path()) && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(temporary_in(s.folder.path())) << "the save never began writing";
    ASSERT_EQ(::kill(s.child.pid, c.signal_number), 0);
    err += all_of(s.child.err);
    EXPECT_EQ(wait_for(s.child.pid), -c.signal_number);
    s.child.pid = -1;
    std::string said = std::string(c.signal_number == SIGINT ? "interrupted" : "terminated") +
                       "; saving `late.webp` was cancelled, its target left as it was\n";
    if (c.input_closed)
      said = "input closed: finishing saving `late.webp` (job " + std::to_string(job) + ") before exiting\n" +
             said;
    EXPECT_EQ(err, said);
    EXPECT_EQ(names_in(s.folder.path()), std::vector<std::string>{});
  }
}

// The session is the server's: a connection that closes while its save runs leaves it running, and
// another connection finds it written.
TEST(ServerEnds, ATcpClientThatGoesLeavesItsJobsRunning) {
  const std::string token(64, 'd');
  ostrel::test_support::TempFolder folder{"ostrel-server-ends"};
  std::ofstream(folder.path() / ".token") << token;
  fs::permissions(folder.path() / ".token", fs::perms::owner_read | fs::perms::owner_write);
  const std::string root = folder.path().string();
  Child child = spawn({"serve", "--port", "0", "--control-token-file", root + "/.token",
                       "--automation-read-root", root, "--automation-write-root", root});
  ::close(child.in);
  std::vector<std::string> startup;
  const std::optional<std::uint16_t> port = serving_port(child, startup);
  ASSERT_TRUE(port) << (startup.empty() ? std::string() : startup.back());
  const auto connect_client = [&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(*port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "connect");
    return fd;
  };
  std::string buffer;
  const auto call = [&](int fd, int id, const char* method, Value params) {
    const std::string line =
        Value{{"id", id}, {"method", method}, {"params", std::move(params)}}.dump() + "\n";
    check(::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size()), "send");
    return reply_with_id(fd, buffer, id);
  };
  const int first = connect_client();
  ASSERT_EQ(call(first, 0, "auth", {{"token", token}})["ok"], true);
  call(first, 1, "doc.new", {{"width", SIDE}, {"height", SIDE}});
  call(first, 2, "engine.execute", {{"command", "filter.noise.addNoise"}, {"params", {{"amount", 50}}}});
  const Value started = call(first, 3, "doc.save", {{"path", "late.webp"}, {"wait", false}});
  ASSERT_EQ(started["result"]["pending"], true) << started.dump();
  const Value job = started["result"]["job"];
  ::close(first);
  buffer.clear();

  const int second = connect_client();
  ASSERT_EQ(call(second, 0, "auth", {{"token", token}})["ok"], true);
  Value entry = Value::object();
  const auto until = Clock::now() + std::chrono::minutes(2);
  int id = 1;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const Value reply = call(second, id++, "jobs.list", Value::object());
    for (const Value& listed : reply["result"]["jobs"])
      if (listed["id"] == job) entry = listed;
  } while (entry.value("state", "") == "running" && Clock::now() < until);
  EXPECT_EQ(entry["state"], "done") << entry.dump();
  EXPECT_TRUE(fs::exists(folder.path() / "late.webp"));
  ::close(second);
  ::kill(child.pid, SIGTERM);
  (void)wait_for(child.pid);
  ::close(child.out);
  ::close(child.err);
}

}  // namespace
