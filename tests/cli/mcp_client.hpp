#pragma once
// Talking to a running `ostrel-cli mcp` child over its standard streams, one request at a time: the
// server answers tool calls concurrently, so each question waits for its own answer.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "child.hpp"
#include "ostrel/base/json.hpp"

namespace ostrel::cli_test {

class McpClient {
 public:
  using Value = base::json::Value;

  explicit McpClient(const Child& child) : child_(child) {}

  // The reply to the request, or null when the server closed its output first.
  Value ask(int id, const std::string& method, Value params) {
    const std::string text =
        Value{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}}.dump() + "\n";
    EXPECT_EQ(write(child_.in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    for (;;) {
      for (std::size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
        Value reply = base::json::parse(buffer_.substr(0, nl)).value_or(Value());
        buffer_.erase(0, nl + 1);
        if (reply.is_object() && reply.contains("id") && reply["id"] == id) return reply;
      }
      char chunk[65536];
      const ssize_t n = read(child_.out, chunk, sizeof chunk);
      if (n <= 0) return Value();
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // A tool's result.
  Value call(int id, const char* tool, Value args) {
    return ask(id, "tools/call", {{"name", tool}, {"arguments", std::move(args)}})["result"];
  }

 private:
  const Child& child_;
  std::string buffer_;
};

}  // namespace ostrel::cli_test
