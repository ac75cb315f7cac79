// The line transport and the JSON-RPC service, with a handler that echoes what it is asked.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "pipes.hpp"
#include "protocol.hpp"

namespace ostrel::mcp {
namespace {

using testing::PipeClient;

class EchoHandler final : public Handler {
 public:
  Reply handle(const Request& r, RequestContext& context) override {
    if (r.method == "initialize") return Reply::value(Value{{"protocolVersion", "2025-11-25"}});
    if (r.method == "slow") {
      while (!context.is_cancelled() && !release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return Reply::value(Value{{"slow", true}});
    }
    if (r.method == "fail") return Reply::failure(-32601, "fail");
    if (r.method == "listen") return Reply::open_until_end(Value{{"ended", r.id}});
    if (r.method == "big") return Reply::value(Value{{"big", std::string(2'000'000, 'b')}});
    return Reply::value(Value{{"method", r.method}, {"params", r.params}});
  }
  bool runs_long(std::string_view method) const override {
    return method == "slow" || method == "work" || method == "big";
  }
  std::atomic<bool> release{false};
};

struct Notices {
  std::mutex mutex;
  std::vector<std::string> said;
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return said;
  }
};

std::string serve_with(Handler& h, int in, int out, Notices* notices = nullptr) {
  Notice notice;
  if (notices) notice = [notices](std::string_view text) {
    std::lock_guard lock(notices->mutex);
    notices->said.emplace_back(text);
  };
  auto r = serve_lines(h, in, out, notice);
  if (r) return {};
  return (r.error().io ? "I/O: " : "") + r.error().text;
}

Value request(int id, std::string method, Value params = Value::object()) {
  return Value{{"jsonrpc", "2.0"}, {"id", id}, {"method", std::move(method)}, {"params", std::move(params)}};
}

struct Served {
  EchoHandler handler;
  Notices notices;
  PipeClient client{[this](int in, int out) { return serve_with(handler, in, out, &notices); }};
  void initialize() {
    client.send(request(0, "initialize"));
    ASSERT_EQ(client.reply(0)["result"]["protocolVersion"], "2025-11-25");
  }
};

TEST(Protocol, LinesThatAreNotRequests) {
  Served s;
  s.initialize();
  // A non-JSON line is answered by the pump itself; blank lines are skipped; CR LF ends a line.
  s.client.send_raw("{\n\n   \t\n" R"({"jsonrpc":"2.0","id":1,"method":"work"})" "\r\n");
  const std::string parse_error = *s.client.line();
  EXPECT_TRUE(parse_error.starts_with(R"({"error":{"code":-32700,"message":"parse error: )")) << parse_error;
  EXPECT_TRUE(parse_error.ends_with(R"("},"id":null,"jsonrpc":"2.0"})")) << parse_error;
  EXPECT_EQ(s.client.reply(1)["result"]["method"], "work");
  // JSON that is not a request is refused by the service, a response from the client dropped.
  s.client.send_raw("[1,2]\n7\n{\"jsonrpc\":\"2.0\",\"id\":5,\"result\":{}}\n");
  EXPECT_EQ(s.client.message()["error"]["code"], -32600);
  EXPECT_EQ(s.client.message()["error"]["code"], -32600);
  // The last line needs no line feed.
  s.client.send_raw(R"({"jsonrpc":"2.0","id":2,"method":"x"})");
  s.client.close_input();
  EXPECT_EQ(s.client.reply(2)["result"]["method"], "x");
  EXPECT_EQ(s.client.finish(), "");
}

TEST(Protocol, LineCapCountsTheLineFeed) {
  for (const bool crlf : {false, true}) {
    Served s;
    s.initialize();
    // The longest accepted line: a JSON string padded to the cap with its terminator.
    const std::size_t terminator = crlf ? 2 : 1;
    std::string body = R"({"jsonrpc":"2.0","id":3,"method":"echo","params":{"p":")";
    body.append(LINE_LIMIT - terminator - body.size() - 3, 'a');
    body += "\"}}";
    ASSERT_EQ(body.size() + terminator, LINE_LIMIT);
    s.client.send_raw(body + (crlf ? "\r\n" : "\n"));
    EXPECT_EQ(s.client.reply(3)["result"]["method"], "echo");
    s.client.send_raw(body + "a" + (crlf ? "\r\n" : "\n"));
    EXPECT_EQ(s.client.finish(), "I/O: request exceeds 1048576 bytes");
  }
}

// A faulty input line ends the server, but not before the replies to the requests that were
// already running have been written.
TEST(Protocol, FaultyInputWaitsForEarlierReplies) {
  for (const std::string& bad : {std::string(LINE_LIMIT + 10, 'x') + "\n", std::string("{\"a\":\"\xff\"}\n")}) {
    Served s;
    s.initialize();
    s.client.send(request(9, "slow"));
    s.client.send_raw(bad);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s.handler.release = true;
    EXPECT_EQ(s.client.reply(9)["result"]["slow"], true);
    const std::string outcome = s.client.finish();
    EXPECT_TRUE(outcome.starts_with("I/O: ")) << outcome;
  }
}

// A client that sends a faulty line and then reads nothing does not hold the server: once the
// replies fill the output and stay unread, the server ends without them.
TEST(Protocol, FaultyInputLeavesAClientThatStoppedReading) {
  Served s;
  s.initialize();
  // Replies small enough that each write fits the room the output reports, many enough to fill it.
  const std::string padding(1000, 'p');
  for (int id = 10; id < 200; ++id) s.client.send(request(id, "echo", Value{{"p", padding}}));
  s.client.send_raw("{\"a\":\"\xff\"}\n");
  EXPECT_EQ(s.client.finish(), "I/O: invalid utf-8 sequence from index 6");
}

// With replies too large to pass a full pipe, a client that stops reading after its faulty line
// still lets the server end once the drain has waited in vain.
TEST(Protocol, FaultyInputEndsThoughLargeRepliesWaitUnread) {
  Served s;
  s.initialize();
  for (int id = 10; id < 18; ++id) s.client.send(request(id, "big"));
  s.client.send_raw("{\"a\":\"\xff\"}\n");
  auto ended = std::async(std::launch::async, [&] { return s.client.finish(); });
  const bool in_time = ended.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  if (!in_time) {
    // Reads everything, so that the server can end and the test with it.
    while (s.client.line(std::chrono::seconds(5))) {
    }
  }
  EXPECT_TRUE(in_time) << "the server did not end while its replies waited";
  EXPECT_EQ(ended.get(), "I/O: invalid utf-8 sequence from index 6");
}

// A client that sends without reading fills the bounded queues (replies, workers, requests waiting
// for a worker, the request pipe) and is then not read any more: what the server takes from it stops
// growing, and the server says why.
TEST(Protocol, ClientThatNeverReadsIsNoLongerRead) {
  Served s;
  s.initialize();
  const std::string line = base::json::to_text(request(1, "work", Value{{"p", std::string(1000, 'p')}}),
                                               base::json::Layout::Compact) +
                           "\n";
  std::atomic<std::size_t> taken{0};
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    while (!stop) {
      s.client.send_raw(line);
      taken += line.size();
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const std::size_t early = taken;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::size_t late = taken;
  EXPECT_EQ(early, late);
  EXPECT_LT(late, std::size_t{16} << 20);
  EXPECT_EQ(s.notices.all(), std::vector<std::string>{std::string(STALL_NOTICE)});

  // Reading again lets everything through.
  stop = true;
  std::thread reader([&] {
    while (s.client.line(std::chrono::seconds(10))) {
    }
  });
  sender.join();
  EXPECT_EQ(s.client.finish(), "");
  reader.join();
}

// A request kept open holds no worker: after seventy of them a long request is still served. Past
// the limit the oldest open one is answered; a cancelled one never is; the others when input ends.
TEST(Protocol, OpenRequestsHoldNoWorker) {
  Served s;
  s.initialize();
  for (int id = 100; id < 170; ++id) s.client.send(request(id, "listen"));
  s.client.send(request(1, "work"));
  EXPECT_EQ(s.client.reply(1)["result"]["method"], "work");
  s.client.send(Value{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 169}}}});
  s.client.close_input();
  std::vector<int> ended;
  for (const Value& m : s.client.notifications) ended.push_back(m["result"]["ended"]);
  while (auto l = s.client.line(std::chrono::seconds(5))) ended.push_back(Value::parse(*l)["result"]["ended"]);
  std::vector<int> expected;
  for (int id = 100; id < 169; ++id) expected.push_back(id);
  EXPECT_EQ(ended, expected);
  EXPECT_EQ(s.client.finish(), "");
}

TEST(Protocol, Handshake) {
  {
    Served s;
    s.client.send(request(1, "ping"));
    EXPECT_EQ(s.client.reply(1)["result"], Value::object());
    s.client.send(request(2, "tools/list"));
    EXPECT_EQ(s.client.reply(2)["error"]["code"], -32600);
    EXPECT_EQ(s.client.finish(), "MCP init: expected initialize request, got `tools/list`");
  }
  {
    Served s;
    s.initialize();
    s.client.send(request(4, "fail"));
    EXPECT_EQ(s.client.reply(4)["error"], (Value{{"code", -32601}, {"message", "fail"}}));
  }
}

TEST(Protocol, CancelledRequestGetsNoReply) {
  Served s;
  s.initialize();
  s.client.send(request(7, "slow"));
  s.client.send(Value{{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 7}}}});
  s.client.send(request(8, "work"));
  EXPECT_EQ(s.client.reply(8)["result"]["method"], "work");
  EXPECT_EQ(s.client.finish(), "");
  EXPECT_FALSE(s.client.line(std::chrono::milliseconds(200)));
}

}  // namespace
}  // namespace ostrel::mcp
