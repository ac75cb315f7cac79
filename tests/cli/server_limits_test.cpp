// The servers against clients that misbehave: that connect and never authenticate, that send and
// never read, that keep subscriptions open, that break off with a faulty line; and two servers
// started at once on one token file.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/build_paths.hpp"

namespace {

using namespace ostrel::cli_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ostrel::base::json::Value;
namespace fs = std::filesystem;

const std::string TOKEN(64, 'e');

class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "ostrel-limits-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  fs::path path_;
};

// A started ostrel-cli, ended (killed if need be) and reaped when the test ends.
class Running {
 public:
  explicit Running(std::vector<std::string> words) : child_(spawn(std::move(words))) {}
  ~Running() {
    if (child_.in >= 0) ::close(child_.in);
    if (child_.pid > 0) {
      ::kill(child_.pid, SIGKILL);
      wait_for(child_.pid);
    }
    ::close(child_.out);
    ::close(child_.err);
  }
  Child& child() { return child_; }

  // Writes the whole text; false once the server has gone.
  bool send(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(child_.in, text.data(), text.size());
      if (n <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // The next line of standard output within the wait, without its line feed.
  std::optional<std::string> line(std::chrono::milliseconds wait = 60s) { return next_line(child_.out, out_, wait); }
  std::optional<std::string> error_line(std::chrono::milliseconds wait = 60s) {
    return next_line(child_.err, err_, wait);
  }
  // The reply with this id, skipping whatever comes before it.
  Value reply(const Value& id) {
    while (auto l = line()) {
      Value v = Value::parse(*l);
      if (v.contains("id") && v["id"] == id && !v.contains("method")) return v;
    }
    return nullptr;
  }
  // The exit code once the process has ended within the wait.
  std::optional<int> exit_within(std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
      int status = 0;
      const pid_t done = ::waitpid(child_.pid, &status, WNOHANG);
      if (done == child_.pid) {
        child_.pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
      }
      if (Clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
  }
  // Resident memory in KiB.
  long rss_kib() const { return resident_kib(child_.pid); }
  long threads() const {
    std::ifstream status("/proc/" + std::to_string(child_.pid) + "/status");
    std::string key;
    while (status >> key) {
      if (key == "Threads:") {
        long n = 0;
        status >> n;
        return n;
      }
      status.ignore(1 << 20, '\n');
    }
    return -1;
  }
  // Keeps writing copies of `request` (a line) from a thread of its own, counting the bytes the
  // server has taken, until the server has gone.
  void flood(std::string request) {
    // The server is killed while the flood still writes to it.
    std::signal(SIGPIPE, SIG_IGN);
    flooder_ = std::jthread([this, request = std::move(request)](std::stop_token stop) {
      while (!stop.stop_requested() && send(request)) sent_ += request.size();
    });
  }
  std::size_t sent() const { return sent_.load(); }
  void stop_flood() {
    if (child_.pid > 0) {
      ::kill(child_.pid, SIGKILL);
      wait_for(child_.pid);
      child_.pid = -1;
    }
    flooder_.request_stop();
    if (flooder_.joinable()) flooder_.join();
  }

 private:
  static std::optional<std::string> next_line(int fd, std::string& buffer, std::chrono::milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
      if (const auto nl = buffer.find('\n'); nl != std::string::npos) {
        std::string l = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        return l;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{fd, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      char chunk[65536];
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  Child child_;
  std::string out_, err_;
  std::atomic<std::size_t> sent_{0};
  std::jthread flooder_;
};

std::string rpc(const Value& id, std::string_view method, Value params = Value::object()) {
  return Value{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}}.dump() + "\n";
}

std::string initialize() {
  return rpc(0, "initialize", Value{{"protocolVersion", "2025-11-25"}, {"capabilities", Value::object()},
                                    {"clientInfo", {{"name", "limits"}, {"version", "1"}}}});
}

std::string tool_call(const Value& id, std::string_view tool, Value arguments = Value::object()) {
  return rpc(id, "tools/call", Value{{"name", tool}, {"arguments", std::move(arguments)}});
}

// ---- serve on a loopback port ----

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    // A reply that never comes fails the test rather than holding it.
    const timeval patience{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    return fd;
  }
  if (fd >= 0) ::close(fd);
  return -1;
}

std::string talk(int fd, const std::string& line) {
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) return "(send failed)";
  std::string reply;
  char c;
  while (::recv(fd, &c, 1, 0) == 1 && c != '\n') reply += c;
  return reply;
}

// The port of a serve --port 0 that has started, from its serving line.
std::optional<std::uint16_t> serving_port(Running& server) {
  while (auto l = server.error_line()) {
    if (l->starts_with("ostrel-cli serving on 127.0.0.1:"))
      return static_cast<std::uint16_t>(std::stoi(l->substr(l->rfind(':') + 1)));
  }
  return std::nullopt;
}

// Twenty clients connect without a token and never finish their line, and connect again as soon
// as they are cut off; an honest client connecting once a second always gets in.
TEST(ServeLimits, ClientsThatNeverAuthenticateKeepNobodyOut) {
  Running server({"serve", "--port", "0", "--control-token", TOKEN});
  ::close(std::exchange(server.child().in, -1));
  const auto port = serving_port(server);
  ASSERT_TRUE(port);

  std::atomic<int> holding{0};
  std::vector<std::jthread> squatters;
  for (int i = 0; i < 20; ++i) {
    squatters.emplace_back([&](std::stop_token stop) {
      while (!stop.stop_requested()) {
        const int fd = connect_to(*port);
        if (fd < 0) continue;
        ++holding;
        (void)::send(fd, R"({"id":1,"method":"auth","params":{"tok)", 38, MSG_NOSIGNAL);
        // Held until the server cuts it off, then at once again.
        pollfd p{fd, POLLIN, 0};
        while (!stop.stop_requested() && ::poll(&p, 1, 50) == 0) {
        }
        --holding;
        ::close(fd);
      }
    });
  }
  const auto settle = Clock::now() + 30s;
  while (holding.load() < 20 && Clock::now() < settle) std::this_thread::sleep_for(10ms);

  std::vector<double> waits_ms;
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::this_thread::sleep_for(1s);
    const auto begun = Clock::now();
    const int fd = connect_to(*port);
    ASSERT_GE(fd, 0);
    const std::string id = std::to_string(10 + attempt);
    EXPECT_EQ(talk(fd, R"({"id":)" + id + R"(,"method":"auth","params":{"token":")" + TOKEN + "\"}}\n"),
              R"({"id":)" + id + R"(,"ok":true,"result":{"authenticated":true}})")
        << "attempt " << attempt;
    waits_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begun).count());
    EXPECT_TRUE(talk(fd, R"({"id":1,"method":"methods"})" "\n").starts_with(R"({"id":1,"ok":true)"));
    ::close(fd);
  }
  squatters.clear();
  RecordProperty("honest_auth_ms_max", std::to_string(*std::ranges::max_element(waits_ms)));
}

// Hundreds of clients hold a connection each with the start of a line and connect again at once when
// they are cut off, so the waiting room turns over all the time; an honest client that connects,
// authenticates and lists the session is served every time. The crowd costs the server no thread
// a connection.
struct HalfLines {
  int attackers;
  std::string_view start;
};

class ServeLimitsCrowd : public ::testing::TestWithParam<HalfLines> {};

TEST_P(ServeLimitsCrowd, HundredsOfHalfLinesKeepNobodyOut) {
  // The attackers' sockets and the honest client's live in this process.
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur < 2048 && files.rlim_max > files.rlim_cur) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 2048);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  }
  const HalfLines& c = GetParam();
  Running server({"serve", "--port", "0", "--control-token", TOKEN});
  ::close(std::exchange(server.child().in, -1));
  const auto port = serving_port(server);
  ASSERT_TRUE(port);

  std::atomic<long> opened{0};  // connections opened
  std::jthread attackers([&](std::stop_token stop) {
    std::vector<pollfd> fds(static_cast<std::size_t>(c.attackers), pollfd{-1, POLLIN, 0});
    const auto open_one = [&](pollfd& p) {
      p.fd = connect_to(*port);
      if (p.fd >= 0) (void)::send(p.fd, c.start.data(), c.start.size(), MSG_NOSIGNAL);
    };
    for (pollfd& p : fds) {
      open_one(p);
      ++opened;
    }
    while (!stop.stop_requested()) {
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      for (pollfd& p : fds) {
        if (p.fd >= 0 && p.revents == 0) continue;
        // Cut off (or never connected): at once again.
        if (p.fd >= 0) ::close(p.fd);
        ++opened;
        open_one(p);
      }
    }
    for (const pollfd& p : fds)
      if (p.fd >= 0) ::close(p.fd);
  });
  // Once they are all connected; the honest client's tries go on past the end of their ten seconds,
  // when they are all cut off and connect again at once.
  const auto connecting = Clock::now() + 30s;
  while (opened.load() < c.attackers && Clock::now() < connecting) std::this_thread::sleep_for(10ms);
  ASSERT_GE(opened.load(), c.attackers) << "the attackers never connected";
  EXPECT_LT(server.threads(), c.attackers / 4);

  int served = 0;
  constexpr int HONEST = 25;
  std::string failures;
  for (int attempt = 0; attempt < HONEST; ++attempt) {
    std::this_thread::sleep_for(50ms);
    const int fd = connect_to(*port);
    ASSERT_GE(fd, 0);
    // A client may take a moment to send its line, well within its grace.
    std::this_thread::sleep_for(400ms);
    const std::string id = std::to_string(10 + attempt);
    const std::string authenticated =
        talk(fd, R"({"id":)" + id + R"(,"method":"auth","params":{"token":")" + TOKEN + "\"}}\n");
    const std::string listed = talk(fd, "{\"id\":2,\"method\":\"session.list\"}\n");
    if (authenticated == R"({"id":)" + id + R"(,"ok":true,"result":{"authenticated":true}})" &&
        listed.starts_with(R"({"id":2,"ok":true)"))
      ++served;
    else
      failures += " [" + authenticated + "]";
    ::close(fd);
  }
  const long churned = opened.load();
  attackers.request_stop();
  attackers.join();
  EXPECT_EQ(served, HONEST) << c.attackers << " attackers sending " << c.start << ", " << churned
                            << " connections opened; failed:" << failures;
}

INSTANTIATE_TEST_SUITE_P(Crowds, ServeLimitsCrowd,
                         ::testing::Values(HalfLines{200, R"({"id":1,)"}, HalfLines{500, R"({"id":1,)"},
                                           HalfLines{500, R"({"id":1,"method":"auth","params":{"tok)"}),
                         [](const ::testing::TestParamInfo<HalfLines>& info) {
                           return std::to_string(info.param.attackers) +
                                  (info.param.start.find("auth") != std::string_view::npos ? "InTheToken"
                                                                                           : "InTheId");
                         });

// An authenticated connection to a serve --port whose replies are awaited for `patience`.
class Client {
 public:
  Client(std::uint16_t port, std::chrono::seconds patience) : fd_(connect_to(port)) {
    const timeval wait{static_cast<time_t>(patience.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    authenticated_ = talk(fd_, R"({"id":0,"method":"auth","params":{"token":")" + TOKEN + "\"}}\n") ==
                     R"({"id":0,"ok":true,"result":{"authenticated":true}})";
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool authenticated() const { return authenticated_; }
  void send(int id, std::string_view method, Value params = Value::object()) {
    const std::string line =
        Value{{"id", id}, {"method", method}, {"params", std::move(params)}}.dump() + "\n";
    ASSERT_EQ(::send(fd_, line.data(), line.size(), MSG_NOSIGNAL), ssize_t(line.size()));
  }
  // The next reply; null when none came in time.
  Value reply() {
    std::string line;
    char c;
    while (::recv(fd_, &c, 1, 0) == 1 && c != '\n') line += c;
    return line.empty() ? Value() : Value::parse(line);
  }
  Value call(int id, std::string_view method, Value params = Value::object()) {
    send(id, method, std::move(params));
    return reply();
  }

 private:
  int fd_;
  bool authenticated_ = false;
};

Value execute(std::string_view command, Value params) {
  return Value{{"command", command}, {"params", std::move(params)}};
}

// One client waits for a command that takes minutes; meanwhile a second client is answered: it lists
// the session and the job, runs a command on another document, is told that the busy one is busy,
// and cancels the job, whose client then gets its reply. A waited command that ends applies as before.
TEST(ServeLimits, LongCommandOfOneClientHoldsUpNoOther) {
  Running server({"serve", "--port", "0", "--control-token", TOKEN, "--automation-read-root",
                  std::string(OSTREL_TESTDATA) + "/png"});
  ::close(std::exchange(server.child().in, -1));
  const auto port = serving_port(server);
  ASSERT_TRUE(port);

  Client busy(*port, 120s);
  ASSERT_TRUE(busy.authenticated());
  ASSERT_TRUE(busy.call(1, "doc.new", {{"width", 4000}, {"height", 4000}})["ok"].get<bool>());
  busy.send(2, "engine.execute", execute("filter.noise.median", {{"radius", 500}}));

  // Far shorter than the command: a request that queued behind it fails here.
  Client other(*port, 20s);
  ASSERT_TRUE(other.authenticated());
  std::optional<std::uint64_t> job;
  for (int attempt = 0; attempt < 200 && !job; ++attempt) {
    const Value listed = other.call(10 + attempt, "jobs.list");
    ASSERT_TRUE(listed.contains("ok") && listed["ok"].get<bool>()) << listed.dump();
    for (const Value& j : listed["result"]["jobs"])
      if (j["command"] == "filter.noise.median" && j["state"] == "running")
        job = j["id"].get<std::uint64_t>();
    if (!job) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(job) << "the waited command never showed as a running job";

  const Value listed = other.call(300, "session.list");
  ASSERT_TRUE(listed["ok"].get<bool>()) << listed.dump();
  EXPECT_EQ(listed["result"]["documents"].size(), 1u);
  EXPECT_TRUE(other.call(301, "methods")["ok"].get<bool>());

  // Another document is worked on while the first is busy, its own command waited for.
  EXPECT_TRUE(other.call(302, "doc.new", {{"width", 64}, {"height", 64}})["ok"].get<bool>());
  const Value small = other.call(303, "engine.execute", execute("filter.noise.median", {{"radius", 2}}));
  EXPECT_TRUE(small["ok"].get<bool>()) << small.dump();

  // A command for the busy document is refused with the reason.
  ASSERT_TRUE(other.call(304, "doc.select", {{"index", 0}})["ok"].get<bool>());
  const Value refused = other.call(305, "engine.execute", execute("filter.noise.median", {{"radius", 2}}));
  ASSERT_FALSE(refused["ok"].get<bool>()) << refused.dump();
  EXPECT_NE(refused["error"].get<std::string>().find("is still running on this document"), std::string::npos)
      << refused.dump();
  const Value unplaced = other.call(307, "doc.place", {{"index", 0}, {"path", "alphagamma.png"}});
  ASSERT_FALSE(unplaced["ok"].get<bool>()) << unplaced.dump();
  EXPECT_NE(unplaced["error"].get<std::string>().find("is still running on this document"), std::string::npos)
      << unplaced.dump();

  EXPECT_EQ(other.call(306, "jobs.cancel", {{"job", *job}}).dump(),
            R"({"id":306,"ok":true,"result":{"cancelled":1}})");
  EXPECT_EQ(busy.reply().dump(), R"({"error":"cancelled","id":2,"ok":false})");

  // The session is the waiting client's again, and a command it waits for is applied.
  const Value before = busy.call(3, "doc.inspect", {{"index", 0}});
  const Value done = busy.call(4, "engine.execute", execute("filter.noise.median", {{"radius", 1}}));
  EXPECT_TRUE(done["ok"].get<bool>()) << done.dump();
  const Value after = busy.call(5, "doc.inspect", {{"index", 0}});
  EXPECT_NE(before["result"]["revision"], after["result"]["revision"]) << after.dump();
}

// ---- clients that send and never read ----

// How much a server took from a client that never reads, and how its memory grew while it did.
struct Flooded {
  std::size_t taken_at_first = 0, taken_at_last = 0;
  long rss_first_kib = 0, rss_last_kib = 0;
};

Flooded flood_without_reading(Running& server, const std::string& request) {
  server.flood(request);
  // Measured from the moment the server has taken nothing for a second (or after half a minute).
  const auto give_up = Clock::now() + 30s;
  for (std::size_t before = server.sent() + 1; before != server.sent() && Clock::now() < give_up;) {
    before = server.sent();
    std::this_thread::sleep_for(1s);
  }
  Flooded f;
  f.taken_at_first = server.sent();
  f.rss_first_kib = server.rss_kib();
  std::this_thread::sleep_for(2s);
  f.taken_at_last = server.sent();
  f.rss_last_kib = server.rss_kib();
  return f;
}

// Both stdio servers stop reading a client that reads none of its replies, hold a bounded amount of
// memory for it, and say so on standard error.
TEST(Servers, ClientThatNeverReadsIsNoLongerRead) {
  struct Case {
    std::vector<std::string> words;
    std::string start;    // sent first
    std::string request;  // then sent over and over
    std::string notice;
  };
  const Case cases[] = {
      {{"serve"}, "", R"({"id":1,"method":"engine.commands"})" "\n",
       "warning: the client is not reading its replies: no more of its requests are read until it does"},
      {{"mcp"}, initialize(), tool_call(1, "command_list"),
       "warning: the MCP client is not reading its replies: no more of its requests are read until it does"},
      {{"mcp"}, initialize(), tool_call(1, "session_list"),
       "warning: the MCP client is not reading its replies: no more of its requests are read until it does"},
  };
  for (const Case& c : cases) {
    Running server(c.words);
    ASSERT_TRUE(server.send(c.start));
    const Flooded f = flood_without_reading(server, c.request);
    const std::string what = c.words[0] + " " + c.request;
    // Once its buffers are full the server takes nothing more, and its memory stays where it was.
    EXPECT_EQ(f.taken_at_first, f.taken_at_last) << what;
    EXPECT_LT(f.taken_at_last, 64u << 20) << what;
    EXPECT_LT(f.rss_last_kib - f.rss_first_kib, 16 * 1024) << what << ": " << f.rss_first_kib << " KiB, then "
                                                           << f.rss_last_kib << " KiB";
    RecordProperty(c.words[0] + (c.request.find("command_list") != std::string::npos ? "_command_list" : "") + "_rss_kib",
                   std::to_string(f.rss_first_kib) + " then " + std::to_string(f.rss_last_kib) + ", took " +
                       std::to_string(f.taken_at_last) + " bytes");
    const auto said = server.error_line(20s);
    EXPECT_EQ(said, c.notice) << what;
    server.stop_flood();
  }
}

// ---- mcp ----

Value listen_params() {
  return Value{{"_meta",
                {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                 {"io.modelcontextprotocol/clientCapabilities", Value::object()}}}};
}

// Open subscriptions hold no worker: after seventy of them a tool call is still answered. Past 64
// open ones the oldest is answered (ended); a cancelled one never is; the rest end with the input.
TEST(Mcp, OpenSubscriptionsDoNotStarveToolCalls) {
  Running server({"mcp"});
  ASSERT_TRUE(server.send(initialize()));
  ASSERT_FALSE(server.reply(0).is_null());
  for (int id = 100; id < 170; ++id) ASSERT_TRUE(server.send(rpc(id, "subscriptions/listen", listen_params())));
  ASSERT_TRUE(server.send(tool_call(1, "session_list")));
  std::vector<Value> seen;
  Value answer;
  while (auto l = server.line()) {
    Value v = Value::parse(*l);
    if (v.contains("id") && v["id"] == 1) {
      answer = std::move(v);
      break;
    }
    seen.push_back(std::move(v));
  }
  ASSERT_FALSE(answer.is_null()) << "no answer to the tool call";
  EXPECT_EQ(answer["result"]["isError"], false);

  ASSERT_TRUE(server.send(Value{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"},
                                {"params", {{"requestId", 169}}}}.dump() +
                          "\n"));
  ::close(std::exchange(server.child().in, -1));
  while (auto l = server.line(20s)) seen.push_back(Value::parse(*l));
  EXPECT_EQ(server.exit_within(60s), 0);

  int acknowledged = 0;
  std::vector<int> ended;
  for (const Value& v : seen) {
    if (v.value("method", "") == "notifications/subscriptions/acknowledged") ++acknowledged;
    if (v.contains("result")) ended.push_back(v["id"].get<int>());
  }
  EXPECT_EQ(acknowledged, 70);
  std::ranges::sort(ended);
  std::vector<int> expected;
  for (int id = 100; id < 169; ++id) expected.push_back(id);
  EXPECT_EQ(ended, expected);
}

// After a faulty line the server ends within its drain even when large replies wait, unread.
TEST(Mcp, FaultyLineEndsTheServerThoughRepliesWaitUnread) {
  Running server({"mcp"});
  ASSERT_TRUE(server.send(initialize()));
  ASSERT_FALSE(server.reply(0).is_null());
  for (int id = 1; id <= 8; ++id) ASSERT_TRUE(server.send(tool_call(id, "command_list")));
  ASSERT_TRUE(server.send("{\"a\":\"\xff\"}\n"));
  // Five seconds of drain, then the tool calls still running finish; generous for a loaded machine.
  const auto code = server.exit_within(90s);
  ASSERT_TRUE(code) << "the server is still running";
  EXPECT_EQ(*code, 1);
}

// A key given twice anywhere in a tool's arguments is refused, as the records' reader refuses it.
TEST(Mcp, ArgumentKeyGivenTwice) {
  Running server({"mcp"});
  ASSERT_TRUE(server.send(initialize()));
  ASSERT_FALSE(server.reply(0).is_null());
  struct Case {
    const char* line;
    const char* expected;  // the reply's "result" or "error", compact
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"doc_new","arguments":{"width":8,"width":9}}})",
       R"({"content":[{"text":"failed to deserialize parameters: duplicate field `width`","type":"text"}],"isError":true,"resultType":"complete"})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"command_run","arguments":{"id":"a","id":"b"}}})",
       R"({"code":-32602,"message":"duplicate field `id`"})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"command_batch","arguments":{"steps":[{"id":"a","wait":true,"wait":false}]}}})",
       R"({"code":-32602,"message":"duplicate field `wait`"})"},
      // Inside a command's params too: the command would run with one of the two values.
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"command_run","arguments":{"id":"filter.blur.gaussianBlur","params":{"radius":"x","radius":1}}}})",
       R"({"code":-32602,"message":"duplicate field `radius`"})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"command_batch","arguments":{"steps":[{"id":"image.imageSize","params":{"percent":50,"percent":200}}]}}})",
       R"({"code":-32602,"message":"duplicate field `percent`"})"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(server.send(std::string(c.line) + "\n"));
    const Value reply = server.reply(Value::parse(c.line)["id"]);
    const Value& got = reply.contains("error") ? reply["error"] : reply["result"];
    EXPECT_EQ(got, Value::parse(c.expected)) << c.line;
  }
}

// A loopback host without a port is accepted; connecting to it is what fails.
TEST(Mcp, BridgeToAHostWithoutPort) {
  Running server({"mcp", "--bridge", "localhost", "--control-token", TOKEN});
  ASSERT_TRUE(server.send(initialize()));
  ASSERT_FALSE(server.reply(0).is_null()) << server.error_line(1s).value_or("");
  ASSERT_TRUE(server.send(tool_call(1, "session_list")));
  const Value reply = server.reply(1);
  EXPECT_EQ(reply["result"]["isError"], true);
  EXPECT_TRUE(reply["result"]["content"][0]["text"].get<std::string>().find("cannot connect to localhost") !=
              std::string::npos)
      << reply;
  ::close(std::exchange(server.child().in, -1));
  EXPECT_EQ(server.exit_within(60s), 0);
}

// ---- the token file ----

// Two servers started at once on one missing token file both start, and agree on the token.
TEST(ServeLimits, TwoServersCreatingOneTokenFile) {
  for (int round = 0; round < 20; ++round) {
    Folder dir;
    const std::string file = dir / "sub/token";
    Running a({"serve", "--port", "0", "--control-token-file", file});
    Running b({"serve", "--port", "0", "--control-token-file", file});
    ::close(std::exchange(a.child().in, -1));
    ::close(std::exchange(b.child().in, -1));
    const auto port_a = serving_port(a);
    const auto port_b = serving_port(b);
    ASSERT_TRUE(port_a && port_b) << "round " << round;
    std::string token;
    std::ifstream(file) >> token;
    ASSERT_EQ(token.size(), 64u);
    for (const std::uint16_t port : {*port_a, *port_b}) {
      const int fd = connect_to(port);
      EXPECT_EQ(talk(fd, R"({"id":1,"method":"auth","params":{"token":")" + token + "\"}}\n"),
                R"({"id":1,"ok":true,"result":{"authenticated":true}})")
          << "round " << round;
      ::close(fd);
    }
  }
}

// Sets environment variables (or unsets those given none) for the children started while it lives.
class Environment {
 public:
  Environment(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
    for (const auto& [name, value] : values) {
      const char* before = std::getenv(name);
      saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
      if (value) ::setenv(name, value->c_str(), 1);
      else ::unsetenv(name);
    }
  }
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A token made for one server is stored, away from a terminal, in a file of its own, which the
// server takes with it when it ends: at an interrupt or a termination as at any other end.
TEST(ServeLimits, AGeneratedTokenFileGoesWithItsServer) {
  for (const int signal_number : {SIGTERM, SIGINT}) {
    // A test run in the background of a shell ignores interrupts, and so would the server it starts.
    struct sigaction before {};
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigaction(signal_number, &plain, &before);
    Folder folder;
    const std::string home = folder / "home";
    fs::create_directories(home);
    const Environment environment{{"HOME", home},
                                  {"XDG_RUNTIME_DIR", std::nullopt},
                                  {"OSTREL_CONTROL_TOKEN", std::nullopt},
                                  {"OSTREL_CONTROL_TOKEN_FILE", std::nullopt}};
    Running server({"serve", "--port", "0"});
    std::optional<std::string> file;
    while (auto l = server.error_line()) {
      if (l->starts_with("ostrel-cli control token file: ")) file = l->substr(l->find(": ") + 2);
      if (l->starts_with("ostrel-cli serving on ")) break;
    }
    ASSERT_TRUE(file) << "no token file was named";
    EXPECT_TRUE(file->starts_with(home + "/.cache/ostrel-cli/")) << *file;
    std::string token;
    std::ifstream(*file) >> token;
    EXPECT_EQ(token.size(), 64u);
    ASSERT_EQ(::kill(server.child().pid, signal_number), 0);
    EXPECT_EQ(server.exit_within(60s), -signal_number);
    EXPECT_FALSE(fs::exists(*file)) << strsignal(signal_number) << ": " << *file << " was left";
    EXPECT_TRUE(fs::is_empty(home + "/.cache/ostrel-cli"));
    ::sigaction(signal_number, &before, nullptr);
  }
}

}  // namespace
