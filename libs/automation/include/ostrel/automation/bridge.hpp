#pragma once
// The client of a running editor's loopback control port. It keeps one authenticated connection,
// sends one JSON-lines request at a time and turns every failure into a text that says whether the
// request can have taken effect. Before the token leaves the process it checks that the peer is a
// loopback socket of the current user. Calls block; any thread may make them.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "ostrel/automation/error.hpp"
#include "ostrel/base/json_fwd.hpp"

namespace ostrel::automation {

struct BridgeTimeouts {
  std::chrono::milliseconds request{55'000};  // writing one request and reading its reply
  std::chrono::milliseconds idle{25'000};     // an older connection is not reused
  std::chrono::milliseconds connect{5'000};
  std::chrono::milliseconds authenticate{5'000};
};

class BridgeClient {
 public:
  // `address` is host:port, or a host alone, with a loopback host ("127.0.0.1", "localhost", "::1"
  // or "[::1]"), else "bridge address must be loopback, got `{}`"; `token` the 64-digit control
  // token. Nothing is connected here: an address without a port fails on every call.
  static AutomationResult<std::shared_ptr<BridgeClient>> create(std::string address, std::string token,
                                                                BridgeTimeouts timeouts = {});
  ~BridgeClient();

  // For methods that may change the editor: never repeated.
  AutomationResult<base::json::Value> call(std::string_view method, base::json::Value params);
  // For methods that only read: repeated once after a failure that is not a time-out.
  AutomationResult<base::json::Value> call_read(std::string_view method, base::json::Value params);

  const std::string& address() const noexcept;

  struct Impl;

 private:
  explicit BridgeClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::automation
