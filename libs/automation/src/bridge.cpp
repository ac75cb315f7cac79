/*
 * Sends named requests as lines of JSON to an app listening on a loopback port and hands back its
 * replies. A call goes through dispatch to attempt, which under one lock opens or reuses the
 * connection, proves who owns the other end, authenticates with the token, and only then runs the
 * request through exchange. Failures are sorted by whether the request may have reached the app,
 * and that class decides both the error's wording and whether a read is tried a second time. The
 * connection outlives a call and is dropped after an idle spell or a failed exchange.
 */
#include "ostrel/automation/bridge.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <variant>

#include <fmt/core.h>

#include "ostrel/base/json.hpp"
#include "os.hpp"

namespace ostrel::automation {
namespace {

using base::json::Value;
using Clock = std::chrono::steady_clock;

// Counts the whole line with its newline: a request of 1,048,576 bytes passes, one byte more is
// refused before anything of it is sent.
constexpr std::size_t REQUEST_LIMIT = 1'048'576;
constexpr std::size_t REPLY_LINE_LIMIT = 8'388'608;

// The caller's own request never left. The token may have, since a connection that breaks during
// authentication lands here too.
struct NotSent {
  std::string text;
};
// The exchange broke after sending had begun, so the app may or may not have acted on the request.
struct PossiblyApplied {
  std::string text;
};
// The request's deadline passed. Unlike the two above, dispatch does not repeat this one, even for
// a read.
struct TimedOut {};
using Failure = std::variant<NotSent, PossiblyApplied, TimedOut, AutomationError>;

// What went wrong inside one exchange, before it is classed.
enum class Trouble { None, Timeout, Broken, TooLarge };

bool loopback(const sockaddr* address) {
  if (address->sa_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr) >> 24) == 127;
  if (address->sa_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
  }
  return false;
}

// The address and port as the kernel's socket tables print them.
std::string table_text(const sockaddr_storage& address, bool as_v6) {
  std::string out;
  std::uint16_t port = 0;
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    if (as_v6) {
      // A v4 peer of a dual-stack socket shows as ::ffff:a.b.c.d.
      std::uint32_t words[4] = {0, 0, 0, 0};
      const std::uint8_t mapped[4] = {0, 0, 0xFF, 0xFF};
      std::memcpy(&words[2], mapped, 4);
      words[3] = in.sin_addr.s_addr;
      for (const std::uint32_t w : words) out += fmt::format("{:08X}", w);
    } else {
      out = fmt::format("{:08X}", in.sin_addr.s_addr);
    }
    port = ntohs(in.sin_port);
  } else {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    std::uint32_t words[4];
    std::memcpy(words, in6.sin6_addr.s6_addr, 16);
    for (const std::uint32_t w : words) out += fmt::format("{:08X}", w);
    port = ntohs(in6.sin6_port);
  }
  return out + fmt::format(":{:04X}", port);
}

// The owner of the socket at the other end of this loopback connection, from the kernel's tables.
std::optional<uid_t> peer_owner(int socket) {
  sockaddr_storage mine{}, theirs{};
  socklen_t mine_len = sizeof mine, theirs_len = sizeof theirs;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&mine), &mine_len) != 0) return std::nullopt;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&theirs), &theirs_len) != 0) return std::nullopt;
  // An IPv4 connection may be listed in either table, since a dual-stack listener's sockets sit in
  // the IPv6 one. An IPv6 connection is looked up in the IPv6 table only.
  for (const bool v6 : {false, true}) {
    if (!v6 && theirs.ss_family != AF_INET) continue;
    // The two ends are swapped on purpose: the row wanted is the other side's socket, whose local
    // address is our peer and whose remote address is ourselves. Unswapped, the match would be our
    // own row and would report our own uid.
    const std::string local = table_text(theirs, v6);
    const std::string remote = table_text(mine, v6);
    std::ifstream table(v6 ? "/proc/net/tcp6" : "/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, l, r, state, queues, timer, retransmits;
      uid_t uid = 0;
      if (!(fields >> slot >> l >> r >> state >> queues >> timer >> retransmits >> uid)) continue;
      if (l == local && r == remote) return uid;
    }
  }
  // No row or an unreadable table gives no owner, which attempt treats like a foreign owner.
  return std::nullopt;
}

// Connects within the time left, to loopback addresses only.
std::expected<os::Fd, std::string> connect_loopback(const std::string& host, const std::string& port,
                                                    Clock::time_point deadline, bool& timed_out) {
  if (port.empty()) return std::unexpected(std::string("invalid socket address"));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0)
    return std::unexpected(std::string(::gai_strerror(rc)));
  // Frees the list on every way out, including the early return on a timeout.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
  std::string last = "could not resolve to any address";
  for (const addrinfo* a = found; a; a = a->ai_next) {
    // Checked on the resolved address, because a name like localhost gives whatever the system's
    // resolver says.
    if (!loopback(a->ai_addr)) {
      last = "the address is not a loopback address";
      continue;
    }
    // Non-blocking, so that connect returns at once and the deadline rules the wait. exchange
    // relies on it as well: its send and recv must give EAGAIN rather than block past their
    // deadline.
    os::Fd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
    if (!fd) {
      last = os::message(errno);
      continue;
    }
    if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        last = os::message(errno);
        continue;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{fd.get(), POLLOUT, 0};
      // Whole milliseconds only, so less than one left counts as expired. The test also keeps a
      // negative number from poll, which would then wait without end.
      const int ready = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
      if (ready == 0) {
        // One deadline covers all the addresses, so a timeout ends the search instead of moving
        // on. The flag tells the caller to ignore the empty error text.
        timed_out = true;
        return std::unexpected(std::string());
      }
      // A socket also turns writable when its connect fails, so the real outcome has to be read
      // from SO_ERROR.
      int error = 0;
      socklen_t len = sizeof error;
      if (ready < 0) error = errno;
      else ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len);
      if (error != 0) {
        last = os::message(error);
        continue;
      }
    }
    return fd;
  }
  return std::unexpected(last);
}

}  // namespace

struct BridgeClient::Impl {
  std::string address;
  std::string host;
  std::string port;
  std::string token;
  BridgeTimeouts timeouts;
  std::atomic<std::uint64_t> next_id{1};

  // Guards connection, pending and last_used. attempt holds it from start to finish; exchange and
  // drop take no lock and count on that. Deadlines are set after it is taken, so waiting for
  // another caller uses up none of them.
  std::mutex lock;  // one exchange at a time
  os::Fd connection;
  std::string pending;  // bytes read past the last reply line
  Clock::time_point last_used;

  // The two go together: bytes left from an old connection would otherwise be read as the start of
  // the next one's first reply.
  void drop() {
    connection.reset();
    pending.clear();
  }

  // Writes the line and reads until the reply with this id; the trouble when none came.
  std::pair<Trouble, std::variant<Value, std::string>> exchange(std::uint64_t id, const std::string& line,
                                                                Clock::time_point deadline) {
    const int fd = connection.get();
    std::string_view rest = line;
    while (!rest.empty()) {
      // Worked out afresh on each turn, so partial writes and interrupted waits never extend the
      // deadline.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{fd, POLLOUT, 0};
      const int ready = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
      if (ready == 0) return {Trouble::Timeout, std::string()};
      // Without MSG_NOSIGNAL, writing to a connection the app has closed would raise SIGPIPE and
      // by default end the process. With it, send fails with EPIPE.
      const ssize_t n = ready < 0 ? -1 : ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return {Trouble::Broken, AutomationError::bridge(os::message(errno)).message()};
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    for (;;) {
      // Buffered bytes are searched before the socket is read, since one recv can bring several
      // lines and the wanted reply may already be here.
      const std::size_t feed = pending.find('\n');
      if (feed == std::string::npos && pending.size() >= REPLY_LINE_LIMIT) return {Trouble::TooLarge, std::string()};
      if (feed != std::string::npos) {
        // The newline counts towards the limit: one at index 8,388,607 ends a line of exactly
        // 8,388,608 bytes and passes, one at the next index does not. That is why 8,388,608 bytes
        // without a newline are already too many.
        if (feed + 1 > REPLY_LINE_LIMIT) return {Trouble::TooLarge, std::string()};
        const std::string reply_text = pending.substr(0, feed);
        pending.erase(0, feed + 1);
        auto parsed = base::json::parse(reply_text);
        // Lines that are not JSON objects are passed over, as are replies with another id. Neither
        // ends the wait; only the deadline does.
        if (!parsed || !parsed->is_object()) continue;
        const auto got = parsed->find("id");
        if (got == parsed->end() || !got->is_number_unsigned() || got->get<std::uint64_t>() != id) {
          // Accepts the id when the parser stored it as a signed number too, provided it is not
          // negative. An id sent as a string or a fraction does not match.
          if (got == parsed->end() || !(got->is_number_integer() && got->get<std::int64_t>() >= 0 &&
                                        static_cast<std::uint64_t>(got->get<std::int64_t>()) == id))
            continue;
        }
        return {Trouble::None, std::move(*parsed)};
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{fd, POLLIN, 0};
      const int ready = left > 0 ? ::poll(&p, 1, static_cast<int>(left)) : 0;
      if (ready == 0) return {Trouble::Timeout, std::string()};
      char buffer[8192];
      const ssize_t n = ready < 0 ? -1 : ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return {Trouble::Broken, AutomationError::bridge(os::message(errno)).message()};
      }
      // End of stream. Any unfinished line in pending is of no use, and attempt discards it with
      // the connection.
      if (n == 0) return {Trouble::Broken, AutomationError::bridge("connection closed by the app").message()};
      pending.append(buffer, static_cast<std::size_t>(n));
    }
  }

  static std::string request_line(std::uint64_t id, std::string_view method, const Value& params) {
    Value request{{"id", id}, {"method", std::string(method)}, {"params", params}};
    return base::json::to_text(request, base::json::Layout::Compact) + "\n";
  }

  // The reply's result, or the editor's refusal.
  static AutomationResult<Value> outcome(Value& reply) {
    const auto ok = reply.find("ok");
    // Only a literal true is success. A missing ok is a refusal, while a success without a result
    // gives a null value.
    if (ok != reply.end() && *ok == true) {
      const auto result = reply.find("result");
      return result == reply.end() ? Value() : std::move(*result);
    }
    const auto error = reply.find("error");
    return fail(AutomationError::app(error != reply.end() && error->is_string() ? error->get<std::string>() : "unknown error"));
  }

  // Makes one try at the request, opening and authenticating a connection first if none is held.
  // Each failed exchange drops the connection, so the next try starts on a new one; a refusal by
  // the app to an ordinary request leaves it open.
  std::expected<Value, Failure> attempt(std::string_view method, const Value& params) {
    std::lock_guard guard(lock);
    if (connection && Clock::now() - last_used >= timeouts.idle) drop();
    if (!connection) {
      bool timed_out = false;
      auto opened = connect_loopback(host, port, Clock::now() + timeouts.connect, timed_out);
      if (timed_out) return std::unexpected(NotSent{fmt::format("timed out connecting to {}", address)});
      if (!opened)
        return std::unexpected(NotSent{fmt::format(
            "cannot connect to {} ({}); start the app with `ostrel --control <port>` and matching control credentials",
            address, opened.error())});
      // Must come before the auth request: any local user can listen on a loopback port, and the
      // token would go to whoever does. An owner that cannot be found is refused as well.
      const std::optional<uid_t> owner = peer_owner(opened->get());
      if (!owner || *owner != ::geteuid())
        return std::unexpected(NotSent{fmt::format(
            "the listener at {} does not belong to the current user; the control token was not sent", address)});
      connection = std::move(*opened);
      pending.clear();
      const std::uint64_t auth_id = next_id.fetch_add(1);
      auto [trouble, got] =
          exchange(auth_id, request_line(auth_id, "auth", Value{{"token", token}}), Clock::now() + timeouts.authenticate);
      if (trouble != Trouble::None) {
        // Otherwise the next call would find a connection that never authenticated and send its
        // request over it.
        drop();
        if (trouble == Trouble::Timeout) return std::unexpected(NotSent{"control authentication timed out"});
        if (trouble == Trouble::TooLarge)
          return std::unexpected(Failure(AutomationError::message(
              fmt::format("bridge response exceeds {} bytes; operation may have completed", REPLY_LINE_LIMIT))));
        return std::unexpected(NotSent{std::get<std::string>(got)});
      }
      auto accepted = outcome(std::get<Value>(got));
      if (!accepted) {
        drop();
        return std::unexpected(Failure(std::move(accepted.error())));
      }
      last_used = Clock::now();
    }
    const std::uint64_t id = next_id.fetch_add(1);
    const std::string line = request_line(id, method, params);
    // Nothing of the request has been sent yet, so the connection is still in step and stays open
    // for the next call.
    if (line.size() > REQUEST_LIMIT)
      return std::unexpected(Failure(
          AutomationError::message(fmt::format("request is {} bytes; maximum is {}", line.size(), REQUEST_LIMIT))));
    auto [trouble, got] = exchange(id, line, Clock::now() + timeouts.request);
    switch (trouble) {
      case Trouble::None: {
        // A refusal counts as use too, since the connection carried a full exchange.
        last_used = Clock::now();
        auto result = outcome(std::get<Value>(got));
        if (!result) return std::unexpected(Failure(std::move(result.error())));
        return std::move(*result);
      }
      case Trouble::Timeout: drop(); return std::unexpected(TimedOut{});
      case Trouble::TooLarge:
        drop();
        return std::unexpected(Failure(AutomationError::message(
            fmt::format("bridge response exceeds {} bytes; operation may have completed", REPLY_LINE_LIMIT))));
      case Trouble::Broken: drop(); return std::unexpected(PossiblyApplied{std::get<std::string>(got)});
    }
    return std::unexpected(TimedOut{});
  }

  // Only the timeout wording depends on read. The seconds are a whole-number division by 1000, so
  // a count of 1500 shows as 1s.
  AutomationError failure(std::string_view method, Failure f, bool read) const {
    if (auto* e = std::get_if<AutomationError>(&f)) return std::move(*e);
    if (auto* n = std::get_if<NotSent>(&f))
      return AutomationError::bridge(fmt::format("`{}` failed: {}; the request was not sent", method, n->text));
    if (auto* p = std::get_if<PossiblyApplied>(&f))
      return AutomationError::bridge(fmt::format(
          "`{}` failed: {}; operation may have completed; inspect state before retrying", method, p->text));
    return AutomationError::bridge(fmt::format(
        "`{}` timed out after {}s; the command may still be running, or the app was not drawing frames (display "
        "asleep, window fully occluded, or a long operation blocked the frame loop); {}",
        method, timeouts.request.count() / 1000,
        read ? "a read may be retried safely" : "operation may have completed; inspect state before retrying"));
  }

  // Reads get one more try after NotSent or PossiblyApplied, which covers a kept connection that
  // the app has since closed. Other calls are never repeated, as a second run could apply the
  // change twice. When both tries fail, the second one's error is reported.
  AutomationResult<Value> dispatch(std::string_view method, const Value& params, bool read) {
    auto first = attempt(method, params);
    if (first) return std::move(*first);
    const bool retry = read && (std::holds_alternative<NotSent>(first.error()) ||
                                std::holds_alternative<PossiblyApplied>(first.error()));
    if (!retry) return fail(failure(method, std::move(first.error()), read));
    auto second = attempt(method, params);
    if (second) return std::move(*second);
    return fail(failure(method, std::move(second.error()), read));
  }
};

AutomationResult<std::shared_ptr<BridgeClient>> BridgeClient::create(std::string address, std::string token,
                                                                     BridgeTimeouts timeouts) {
  // The last colon splits host from port, so [::1]:7000 gives [::1] and 7000. The brackets come
  // off below because the resolver wants the bare address.
  const std::size_t colon = address.rfind(':');
  const std::string host = colon == std::string::npos ? address : address.substr(0, colon);
  const bool allowed = host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "[::1]";
  if (!allowed) return fail(AutomationError::message(fmt::format("bridge address must be loopback, got `{}`", address)));
  auto impl = std::make_unique<Impl>();
  impl->host = host == "[::1]" ? "::1" : host;
  // A host without a port is a loopback address all the same; only connecting to it fails.
  impl->port = colon == std::string::npos ? std::string() : address.substr(colon + 1);
  // Moved only now, after host and port have been copied out of it.
  impl->address = std::move(address);
  impl->token = std::move(token);
  impl->timeouts = timeouts;
  return std::shared_ptr<BridgeClient>(new BridgeClient(std::move(impl)));
}

BridgeClient::BridgeClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
BridgeClient::~BridgeClient() = default;

AutomationResult<Value> BridgeClient::call(std::string_view method, Value params) {
  return impl_->dispatch(method, params, false);
}

AutomationResult<Value> BridgeClient::call_read(std::string_view method, Value params) {
  return impl_->dispatch(method, params, true);
}

const std::string& BridgeClient::address() const noexcept { return impl_->address; }

}  // namespace ostrel::automation
