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

// Requests that wait for a worker: at most this many, and at most this many bytes of their lines
// (one longer line alone still waits). Past that the service stops taking lines, the input stops
// being read, and a client that sends without reading holds a bounded amount of memory.
inline constexpr std::size_t WAITING_REQUESTS = 64;
inline constexpr std::size_t WAITING_REQUEST_BYTES = 1'048'576;

// Requests kept open without a thread (subscriptions): past this many the oldest is answered.
inline constexpr std::size_t OPEN_REQUESTS = 64;

// How long the input may wait for room while the client reads none of its replies before the server
// says that it has stopped reading.
inline constexpr std::chrono::milliseconds STALL_NOTICE_AFTER{1000};

// The text of that notice.
inline constexpr std::string_view STALL_NOTICE =
    "the MCP client is not reading its replies: no more of its requests are read until it does";

// Where the server reports what the client cannot be told (standard error, for the program).
using Notice = std::function<void(std::string_view)>;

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
  // The request stays open without holding a thread: it is answered with this reply when the
  // input ends (or when too many are open, the oldest first), and not at all once cancelled.
  bool kept_open = false;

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
  static Reply open_until_end(Value v) {
    Reply r = value(std::move(v));
    r.kept_open = true;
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
  Value params;      // null when absent
  std::string text;  // the line as it came, for what its value no longer shows; may be empty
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
std::expected<void, ServeError> serve_lines(Handler& handler, int in_fd, int out_fd, const Notice& notice = {});

}  // namespace ostrel::mcp
