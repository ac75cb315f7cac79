// The MCP line transport on arbitrary bytes: the input pump's line cap, UTF-8 check, blank lines and
// JSON parsing, and the JSON-RPC service's envelope checks, handshake and cancellation, over a real
// pipe. The handler answers every request at once, long ones on the pool, so the input alone decides
// what happens. Never crash, never hang, and every run ends with a result or an input error.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "protocol.hpp"

using namespace ostrel::mcp;

namespace {

class EchoHandler final : public Handler {
 public:
  Reply handle(const Request& request, RequestContext& context) override {
    if (request.method == "notify" && context.peer != nullptr) context.peer->notify("notifications/message", request.params);
    if (request.method == "fail") return Reply::failure(-32603, "failed");
    return Reply::value(request.params);
  }
  bool runs_long(std::string_view method) const override { return method == "tools/call"; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A pipe holds 64 KiB before a writer blocks; the pump reads it after the input is closed.
  if (size > 60'000) return 0;
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(fds[1], data + written, size - written);
    if (n <= 0) std::abort();
    written += static_cast<std::size_t>(n);
  }
  ::close(fds[1]);
  static const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  EchoHandler handler;
  (void)serve_lines(handler, fds[0], sink);
  ::close(fds[0]);
  return 0;
}
