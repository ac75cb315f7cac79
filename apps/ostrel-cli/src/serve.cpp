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
#include <filesystem>

#include <fmt/core.h>

#include "handlers.hpp"
#include "ostrel/automation/budgets.hpp"
#include "ostrel/automation/headless.hpp"
#include "ostrel/automation/listener.hpp"
#include "ostrel/automation/rpc.hpp"
#include "ostrel/automation/security.hpp"
#include "ostrel/automation/workspace.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/format/atomic/temp_registry.hpp"
#include "progress.hpp"

namespace ostrel::cli {
namespace {

constexpr std::uint32_t CONNECTION_LIMIT = 16;
// Connections still to authenticate do not count against the limit, so that clients without the
// token cannot keep out those with it. They wait in a room of their own, as large as the process's
// descriptors allow up to this many: a waiting connection costs a socket and the start of its first
// line, read beside all the others on one thread. When the room is full, a newcomer takes the place
// of one that has had its second of grace and sent least.
constexpr std::uint32_t WAITING_LIMIT = 8192;
// Descriptors left for what the session opens and for the authenticated connections.
constexpr rlim_t RESERVED_FILES = 256;
constexpr auto AUTHENTICATION_WINDOW = std::chrono::seconds(10);

std::string os_text(int error) { return std::strerror(error); }

// The waiting room, within the descriptors the process may open. The soft limit is raised toward
// what a full room needs, as far as the hard limit lets it.
std::uint32_t waiting_room() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return CONNECTION_LIMIT;
  if (files.rlim_cur == RLIM_INFINITY) return WAITING_LIMIT;
  const rlim_t wanted = WAITING_LIMIT + RESERVED_FILES;
  if (files.rlim_cur < wanted) {
    rlimit raised = files;
    raised.rlim_cur = files.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, files.rlim_max);
    if (raised.rlim_cur > files.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
  }
  if (files.rlim_cur < RESERVED_FILES + 2 * CONNECTION_LIMIT) return CONNECTION_LIMIT;
  return static_cast<std::uint32_t>(std::min<rlim_t>(WAITING_LIMIT, files.rlim_cur - RESERVED_FILES));
}

// Until the input closes; then the saves the client left running are finished, and the exit status
// says whether every job ended well.
HandlerResult serve_stdio(automation::SharedHeadless& shared, Writer& err) {
  const auto notice = [&err](std::string_view text) { (void)err.print("warning: {}\n", text); };
  const int error = automation::rpc::serve_stream(shared, 0, 1, notice);
  auto finished = automation::finish_jobs(shared, [&err](std::string_view text) {
    (void)err.print("{}\n", text);
    (void)err.flush();
  });
  if (error != 0) return std::unexpected(os_text(error));
  if (!finished) return std::unexpected(finished.error().message());
  return {};
}

// The file of a token made for this server alone: it opens nothing once the server has ended, so it
// goes with the server. Held in the table of temporaries, it is also removed when a signal such as
// SIGINT or SIGTERM ends the process, whose handler clears that table.
class GeneratedTokenFile {
 public:
  explicit GeneratedTokenFile(std::string path) : path_(std::move(path)), held_(std::filesystem::path(path_)) {}
  ~GeneratedTokenFile() {
    ::unlink(path_.c_str());
    held_.release();
  }
  GeneratedTokenFile(const GeneratedTokenFile&) = delete;
  GeneratedTokenFile& operator=(const GeneratedTokenFile&) = delete;

 private:
  std::string path_;
  format::atomic::TempRegistration held_;
};

// Tells the operator where the token is. A generated token never goes to a log: it is printed only
// on a terminal, and otherwise stored in an owner-only file whose path is printed; that file is
// `stored`'s for as long as the server runs.
HandlerResult announce_token(const automation::security::TokenInputs& inputs, const std::string& token, Writer& err,
                             std::optional<GeneratedTokenFile>& stored) {
  if (inputs.file) {
    (void)err.print("ostrel-cli control token file: {}\n", *inputs.file);
  } else if (!inputs.token) {
    if (::isatty(2)) {
      (void)err.print("ostrel-cli control token: {}\n", token);
    } else {
      auto path = automation::security::store_generated_token(token);
      if (!path) return std::unexpected(path.error().message());
      stored.emplace(*path);
      (void)err.print("ostrel-cli control token file: {}\n", *path);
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
  std::optional<GeneratedTokenFile> generated;
  if (auto announced = announce_token(inputs, *settled, err, generated); !announced) return announced;
  const std::string token = std::move(*settled);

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

  automation::security::ConnectionLimiter limiter(CONNECTION_LIMIT, waiting_room());
  // Returns only when the loop cannot start: it serves until the process ends.
  const int error = automation::rpc::serve_listener(shared, listener, token, limiter, AUTHENTICATION_WINDOW);
  ::close(listener);
  return std::unexpected(fmt::format("I/O: {}", os_text(error)));
}

}  // namespace

std::optional<unsigned short> parse_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<unsigned short>(value);
}

HandlerResult serve(const Args& args, Writer&, Writer& err) {
  const CancelledSavesNotice said;
  auto workspace = automation::AuthorizedWorkspace::open(args.get("--automation-read-root"),
                                                         args.get("--automation-write-root"));
  if (!workspace) return std::unexpected(workspace.error().message());
  const std::optional<std::string> port_text = args.get("--port");
  std::optional<unsigned short> port;
  if (port_text && !(port = parse_port(*port_text))) return std::unexpected(fmt::format("bad --port `{}`", *port_text));
  // The session lives as long as the process: connection threads are never joined. Held here, it
  // stays reachable to the end.
  static automation::SharedHeadless* shared = nullptr;
  shared = new automation::SharedHeadless(automation::Headless::confined(std::move(*workspace)));
  if (!port) {
    HandlerResult result = serve_stdio(*shared, err);
    delete std::exchange(shared, nullptr);
    // A writer that did not stop when its job was cancelled leaves nothing behind either.
    (void)format::atomic::remove_registered_temporaries();
    return result;
  }
  return serve_tcp(*shared, args, *port, err);
}

}  // namespace ostrel::cli
