#pragma once
// JSON-RPC 2.0 over line-delimited streams, with the MCP handshake: two pumps between the byte
// streams and the service (the input pump caps and checks each line and answers non-JSON lines
// itself; the output pump writes and flushes each line on its own), and the service, which routes
// requests to a handler on a pool of threads, tracks cancellation and sends notifications.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/json.hpp"

namespace ostrel::mcp {

using base::json::Value;

// One input line may hold 1 MiB, its line feed included.
inline constexpr std::size_t LINE_LIMIT = 1'048'576;

// How long a failed input waits for a client that reads none of the replies already on their way out.
inline constexpr std::chrono::milliseconds DRAIN_WAIT{5000};

struct RpcError {
  std::int64_t code = 0;
  std::string message;
  Value data;  // null: no "data"
};

// What a handler answers: a result (already-encoded JSON text, or a value) or an error.
struct Reply {
  std::optional<std::string> result_text;
  Value result;
  std::optional<RpcError> error;

  static Reply value(Value v) {
    Reply r;
    r.result = std::move(v);
    return r;
  }
  static Reply text(std::string json) {
    Reply r;
    r.result_text = std::move(json);
    return r;
  }
  static Reply failure(std::int64_t code, std::string message, Value data = nullptr) {
    Reply r;
    r.error = RpcError{code, std::move(message), std::move(data)};
    return r;
  }
};

// The way back to the client for notifications; a notification that cannot be sent is dropped.
class Peer {
 public:
  virtual ~Peer() = default;
  // False when the output has gone.
  virtual bool notify(std::string_view method, const Value& params) = 0;
};

struct RequestContext {
  Peer* peer = nullptr;
  // Set when the client cancels the request, or when the connection ends.
  std::shared_ptr<const std::atomic<bool>> cancelled;
  // Set when the input has ended and the service is finishing what is in flight.
  std::shared_ptr<const std::atomic<bool>> closing;
  bool is_cancelled() const noexcept { return cancelled && cancelled->load(std::memory_order_relaxed); }
  bool is_closing() const noexcept { return closing && closing->load(std::memory_order_relaxed); }
};

struct Request {
  Value id;
  std::string method;
  Value params;  // null when absent
};

class Handler {
 public:
  virtual ~Handler() = default;
  // Called on the service thread for requests that answer at once, on a pool thread for the rest
  // (`runs_long`).
  virtual Reply handle(const Request& request, RequestContext& context) = 0;
  // Whether a request goes to the pool (tool calls, resource reads) or is answered inline.
  virtual bool runs_long(std::string_view method) const = 0;
};

struct ServeError {
  bool io = false;  // shown after "I/O: "
  std::string text;
};

// Serves until the input ends. The handshake expects `initialize` (a `ping` before it is
// answered); another request first ends the service with "MCP init: {}".
std::expected<void, ServeError> serve_lines(Handler& handler, int in_fd, int out_fd);

}  // namespace ostrel::mcp
