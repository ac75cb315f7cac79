// The serve subcommand: one confined headless session answering JSON lines on standard streams or,
// with --port, on authenticated loopback connections.

#include "serve.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include <fmt/core.h>

#include "handlers.hpp"
#include "ostrel/automation/budgets.hpp"
#include "ostrel/automation/headless.hpp"
#include "ostrel/automation/rpc.hpp"
#include "ostrel/automation/security.hpp"
#include "ostrel/automation/workspace.hpp"
#include "ostrel/base/json.hpp"

namespace ostrel::cli {
namespace {

using base::json::Value;

constexpr std::uint32_t CONNECTION_LIMIT = 16;
// Connections still to authenticate do not count against the limit, so that clients without the
// token cannot keep out those with it. They wait in a room of their own, large enough that hundreds
// of clients holding half a line leave space for one with the token; when it is full, a newcomer
// takes the place of one that has had its second of grace and sent least. Each costs a thread, a
// socket and at most one request line.
constexpr std::uint32_t WAITING_LIMIT = 1024;
// Descriptors left for what the session opens and for the authenticated connections.
constexpr rlim_t RESERVED_FILES = 256;
constexpr auto AUTHENTICATION_WINDOW = std::chrono::seconds(10);

std::string os_text(int error) { return std::strerror(error); }

Value failure(std::string text) { return Value{{"error", std::move(text)}, {"id", nullptr}, {"ok", false}}; }

// The waiting room, within the descriptors the process may open.
std::uint32_t waiting_room() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return WAITING_LIMIT;
  if (files.rlim_cur < RESERVED_FILES + 2 * CONNECTION_LIMIT) return CONNECTION_LIMIT;
  return static_cast<std::uint32_t>(std::min<rlim_t>(WAITING_LIMIT, files.rlim_cur - RESERVED_FILES));
}

void refuse(int connection) {
  (void)automation::security::configure_stream(connection);
  const std::string refusal = automation::reply_line(failure("connection limit reached")) + "\n";
  (void)::send(connection, refusal.data(), refusal.size(), MSG_NOSIGNAL);
  ::close(connection);
}

HandlerResult serve_stdio(automation::SharedHeadless& shared, Writer& err) {
  const auto notice = [&err](std::string_view text) { (void)err.print("warning: {}\n", text); };
  if (const int error = automation::rpc::serve_stream(shared, 0, 1, notice); error != 0)
    return std::unexpected(os_text(error));
  return {};
}

// Tells the operator where the token is. A generated token never goes to a log: it is printed only
// on a terminal, and otherwise stored in an owner-only file whose path is printed.
HandlerResult announce_token(const automation::security::TokenInputs& inputs, const std::string& token, Writer& err) {
  if (inputs.file) {
    (void)err.print("ostrel-cli control token file: {}\n", *inputs.file);
  } else if (!inputs.token) {
    if (::isatty(2)) {
      (void)err.print("ostrel-cli control token: {}\n", token);
    } else {
      auto stored = automation::security::store_generated_token(token);
      if (!stored) return std::unexpected(stored.error().message());
      (void)err.print("ostrel-cli control token file: {}\n", *stored);
    }
  }
  return {};
}

HandlerResult serve_tcp(automation::SharedHeadless& shared, const Args& args, unsigned short port, Writer& err) {
  const std::optional<std::string> token_flag = args.get("--control-token");
  if (token_flag)
    (void)err.print(
        "warning: --control-token is visible to every local user; OSTREL_CONTROL_TOKEN or --control-token-file is "
        "safer\n");
  const automation::security::TokenInputs inputs =
      automation::security::token_inputs(token_flag, args.get("--control-token-file"));
  auto settled = automation::security::server_token(inputs);
  if (!settled) return std::unexpected(settled.error().message());
  if (auto announced = announce_token(inputs, *settled, err); !announced) return announced;
  const auto token = std::make_shared<const std::string>(std::move(*settled));

  const std::string address = fmt::format("127.0.0.1:{}", port);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = htons(port);
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int one = 1;
  if (listener < 0 || ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(listener, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0 || ::listen(listener, 128) != 0) {
    const int error = errno;
    if (listener >= 0) ::close(listener);
    return std::unexpected(fmt::format("I/O: bind {}: {}", address, os_text(error)));
  }
  socklen_t length = sizeof bound;
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    const int error = errno;
    ::close(listener);
    return std::unexpected(fmt::format("I/O: {}", os_text(error)));
  }
  const std::string actual = fmt::format("127.0.0.1:{}", ntohs(bound.sin_port));
  if ((ntohl(bound.sin_addr.s_addr) >> 24) != 127) {
    ::close(listener);
    return std::unexpected(fmt::format("{} is not a loopback address", actual));
  }
  (void)err.print("ostrel-cli serving on {}\n", actual);

  auto limiter = std::make_shared<automation::security::ConnectionLimiter>(CONNECTION_LIMIT, waiting_room());
  std::chrono::milliseconds delay{0};
  for (;;) {
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      delay = next_accept_delay(delay);
      std::this_thread::sleep_for(delay);
      continue;
    }
    delay = std::chrono::milliseconds{0};
    const std::optional<std::uint64_t> ticket = limiter->admit(connection);
    if (!ticket) {
      refuse(connection);
      continue;
    }
    try {
      std::thread([&shared, connection, token, limiter, ticket = *ticket] {
        (void)automation::rpc::serve_tcp_connection(
            shared, connection, *token, AUTHENTICATION_WINDOW, [&] { return limiter->authenticate(ticket); },
            [&](std::size_t bytes) { limiter->heard(ticket, bytes); });
        // Released first: the limiter may cut off a waiting connection's socket until then.
        limiter->release(ticket);
        ::close(connection);
      }).detach();
    } catch (const std::system_error&) {
      // Out of threads: this connection is turned away like one over the limit, the server goes on.
      limiter->release(*ticket);
      refuse(connection);
    }
  }
}

}  // namespace

std::chrono::milliseconds next_accept_delay(std::chrono::milliseconds previous) {
  return std::clamp(previous * 2, std::chrono::milliseconds{10}, std::chrono::milliseconds{1000});
}

std::optional<unsigned short> parse_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<unsigned short>(value);
}

HandlerResult serve(const Args& args, Writer&, Writer& err) {
  auto workspace = automation::AuthorizedWorkspace::open(args.get("--automation-read-root"),
                                                         args.get("--automation-write-root"));
  if (!workspace) return std::unexpected(workspace.error().message());
  // The session lives as long as the process: connection threads are never joined.
  auto* shared = new automation::SharedHeadless(automation::Headless::confined(std::move(*workspace)));
  const std::optional<std::string> port_text = args.get("--port");
  if (!port_text) {
    HandlerResult result = serve_stdio(*shared, err);
    delete shared;
    return result;
  }
  const auto port = parse_port(*port_text);
  if (!port) return std::unexpected(fmt::format("bad --port `{}`", *port_text));
  return serve_tcp(*shared, args, *port, err);
}

}  // namespace ostrel::cli
