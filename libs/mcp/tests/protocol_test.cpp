// The line transport and the JSON-RPC service, with a handler that echoes what it is asked.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
    return Reply::value(Value{{"method", r.method}, {"params", r.params}});
  }
  bool runs_long(std::string_view method) const override { return method == "slow" || method == "work"; }
  std::atomic<bool> release{false};
};

std::string serve_with(Handler& h, int in, int out) {
  auto r = serve_lines(h, in, out);
  if (r) return {};
  return (r.error().io ? "I/O: " : "") + r.error().text;
}

Value request(int id, std::string method, Value params = Value::object()) {
  return Value{{"jsonrpc", "2.0"}, {"id", id}, {"method", std::move(method)}, {"params", std::move(params)}};
}

struct Served {
  EchoHandler handler;
  PipeClient client{[this](int in, int out) { return serve_with(handler, in, out); }};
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
