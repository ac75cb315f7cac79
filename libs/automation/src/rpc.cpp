// The JSON-lines responder and the loopback connection loop.

#include "ostrel/automation/rpc.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <vector>

#include <fmt/core.h>

#include "method_params.hpp"
#include "ostrel/automation/authorize.hpp"
#include "ostrel/automation/budgets.hpp"
#include "ostrel/automation/security.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/shared_library.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::automation::rpc {
namespace {

using base::json::Value;
using Clock = std::chrono::steady_clock;

constexpr auto IDLE_TIMEOUT = std::chrono::seconds(30);

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

// Writes all of `bytes` within `limit` of the start, or ETIMEDOUT. The whole reply has one deadline:
// a client that takes it a few bytes at a time would otherwise keep its connection, and its place
// among the authenticated ones, as long as it liked, each bit it took starting the wait again.
int send_within(int socket, std::string_view bytes, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!bytes.empty()) {
    const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return EIO;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return ETIMEDOUT;
    pollfd p{socket, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, INT_MAX))) < 0 && errno != EINTR) return errno;
  }
  return 0;
}

// Writes a pipe's atomic unit at a time once poll() reports room, so that waiting for a client
// happens in poll(), where it can be timed, rather than inside write(): after a second without room
// the client is told about once in a while through `stalled`.
int write_watched(int fd, std::string_view bytes, const std::function<void()>& stalled) {
  bool told = false;
  while (!bytes.empty()) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, told || !stalled ? -1 : 1000);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (ready == 0) {
      stalled();
      told = true;
      continue;
    }
    const ssize_t n = ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int write_reply(int socket, const Value& reply, std::chrono::milliseconds limit) {
  std::string line = reply_line(reply);
  line += '\n';
  return send_within(socket, line, limit);
}

int set_receive_timeout(int socket, std::chrono::microseconds timeout) {
  const auto us = std::max<std::int64_t>(timeout.count(), 1);
  const timeval tv{static_cast<time_t>(us / 1'000'000), static_cast<suseconds_t>(us % 1'000'000)};
  return ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 ? 0 : errno;
}

// Request lines from a socket or a pipe through a buffer of `size` bytes. While a deadline is set
// (sockets only) every wait for data ends by it, so a client cannot hold a connection slot without
// authenticating.
class LineReader {
 public:
  // `received`: bytes already read from `fd`, which come first.
  LineReader(int fd, std::size_t size, std::string received = {})
      : socket_(fd), size_(size), buffer_(received.begin(), received.end()), end_(buffer_.size()) {
    if (buffer_.size() < size) buffer_.resize(size);
  }
  void set_deadline(std::optional<Clock::time_point> deadline) { deadline_ = deadline; }
  // Told how many bytes each read brought; an empty function stops the telling.
  void set_listener(std::function<void(std::size_t)> listener) { listener_ = std::move(listener); }

  // Up to and including the next line feed, at most `max` bytes; an empty line at the end of the
  // stream. 0 or the errno that stopped it (ETIMEDOUT: the deadline passed).
  int read_line(std::string& line, std::size_t max) {
    line.clear();
    for (;;) {
      const std::size_t available = end_ - begin_;
      const char* start = buffer_.data() + begin_;
      const void* feed = std::memchr(start, '\n', available);
      const std::size_t take = feed ? static_cast<const char*>(feed) - start + 1 : available;
      const std::size_t room = max - line.size();
      if (take > room) {
        line.append(start, room);
        begin_ += room;
        return 0;
      }
      line.append(start, take);
      begin_ += take;
      if (feed || line.size() == max) return 0;
      if (const int error = fill(); error != 0) return error;
      if (end_ == 0) return 0;  // end of stream
    }
  }

  // Drops input up to and including the next line feed.
  int skip_line() {
    for (;;) {
      const char* start = buffer_.data() + begin_;
      if (const void* feed = std::memchr(start, '\n', end_ - begin_)) {
        begin_ += static_cast<const char*>(feed) - start + 1;
        return 0;
      }
      if (const int error = fill(); error != 0) return error;
      if (end_ == 0) return 0;
    }
  }

 private:
  int fill() {
    begin_ = end_ = 0;
    // What came before the reading began may have been much longer than a read.
    if (buffer_.size() > size_) {
      buffer_.resize(size_);
      buffer_.shrink_to_fit();
    }
    for (;;) {
      if (deadline_) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(*deadline_ - Clock::now());
        if (left.count() <= 0) return ETIMEDOUT;
        if (const int error = set_receive_timeout(socket_, std::min<std::chrono::microseconds>(left, IDLE_TIMEOUT));
            error != 0)
          return error;
      }
      const ssize_t n = ::read(socket_, buffer_.data(), buffer_.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      end_ = static_cast<std::size_t>(n);
      if (listener_ && n > 0) listener_(end_);
      return 0;
    }
  }

  int socket_;
  std::size_t size_;
  std::optional<Clock::time_point> deadline_ = std::nullopt;
  std::function<void(std::size_t)> listener_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_;
};

Value failure(Value id, std::string text) {
  return Value{{"error", std::move(text)}, {"id", std::move(id)}, {"ok", false}};
}

// The method's parameter check, and for "engine.execute" an unknown command with the ids it most
// likely meant, as the session would answer them: neither reads the session.
std::optional<AutomationError> refusal_without_session(const Headless& headless, const std::string& method,
                                                       const Value& params) {
  if (auto checked = check_params(method, params); !checked) return std::move(checked.error());
  if (method != "engine.execute") return std::nullopt;
  const auto command = str_of(params, "command");
  if (!command || engine::commands::find(*command)) return std::nullopt;
  // A confined session refuses some ids, known or not, for the paths they take, before it looks
  // them up.
  if (headless.filesystem() != Filesystem::TrustedLocal) {
    const auto inner = params.find("params");
    const Value none;
    if (auto allowed = authorize_engine_command(*command, inner == params.end() ? none : *inner); !allowed)
      return std::move(allowed.error());
  }
  return AutomationError::engine(engine::EngineError::unknown_command(*command).message());
}

// The request text of a line: without its line feed (and a carriage return before it).
std::string_view request_text(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

// A refusal met while the request is read, before its id is known, is answered without one.
Value respond(SharedHeadless& shared, std::string_view line) try {
  // A key given twice leaves one of its values unread, and the parsed value no longer shows which:
  // the text is read again only to answer with the request's id.
  auto parsed = base::json::parse(line, base::json::Duplicates::Refuse);
  std::optional<std::string> repeated;
  if (!parsed) {
    auto lenient = base::json::parse(line);
    if (!lenient) return failure(Value(), "bad JSON: " + lenient.error().message());
    repeated = parsed.error().message();
    parsed = std::move(lenient);
  }
  Value& request = *parsed;
  Value id;
  if (request.is_object()) {
    if (const auto it = request.find("id"); it != request.end()) id = *it;
  }
  if (repeated) return failure(std::move(id), std::move(*repeated));
  const auto method = request.is_object() ? request.find("method") : request.end();
  if (!request.is_object() || method == request.end() || !method->is_string()) return failure(std::move(id), "missing `method`");
  Value params;
  if (const auto it = request.find("params"); it != request.end()) params = std::move(*it);
  // What a request can be refused for without the session is judged before its lock is taken, so
  // that a request however long or wrong never holds up the other connections' requests.
  if (auto refused = refusal_without_session(shared.headless, method->get_ref<const std::string&>(), params))
    return failure(std::move(id), refused->message());
  AutomationResult<Value> outcome = fail(AutomationError::message("internal error"));
  {
    std::unique_lock lock(shared.mutex);
    WaitUnlocked waits(lock);
    try {
      outcome = shared.headless.handle(method->get_ref<const std::string&>(), std::move(params));
    } catch (const std::bad_alloc&) {
      outcome = fail(AutomationError::message(NO_MEMORY_FOR_REQUEST));
    } catch (const base::LibraryUnavailable& e) {
      // A system library that will not load is the machine's, not a fault of the program.
      outcome = fail(AutomationError::message(fmt::format("{}; nothing was changed", e.what())));
    } catch (const std::exception& e) {
      // A fault in one request must not end the server; the session stays as the failing step left it.
      outcome = fail(AutomationError::message(fmt::format("internal error: {}", e.what())));
    }
  }
  if (!outcome) return failure(std::move(id), outcome.error().message());
  return Value{{"id", std::move(id)}, {"ok", true}, {"result", std::move(*outcome)}};
} catch (const std::bad_alloc&) {
  return failure(Value(), NO_MEMORY_FOR_REQUEST);
}

int serve_tcp_connection(SharedHeadless& shared, int socket, const std::string& token, std::chrono::milliseconds window,
                         const std::function<bool()>& admit, const std::function<void(std::size_t)>& heard,
                         std::string received, std::chrono::milliseconds reply_deadline) {
  if (const int error = security::configure_stream(socket); error != 0) return error;
  LineReader reader(socket, 8192, std::move(received));
  reader.set_deadline(Clock::now() + window);
  reader.set_listener(heard);
  bool authenticated = false;
  std::string line;
  for (;;) {
    if (const int error = reader.read_line(line, REQUEST_LINE_LIMIT + 1); error != 0) return error;
    if (line.empty()) return 0;
    if (line.size() > REQUEST_LINE_LIMIT) {
      (void)write_reply(socket, failure(Value(), fmt::format("request exceeds {} bytes", REQUEST_LINE_LIMIT)), reply_deadline);
      return 0;
    }
    if (!base::is_utf8(line)) return EILSEQ;
    if (blank(line)) continue;
    const std::string_view text = request_text(line);
    if (!authenticated) {
      auto [reply, accepted] = security::authentication_reply(text, token);
      if (!accepted) {
        (void)write_reply(socket, reply, reply_deadline);
        return 0;
      }
      if (admit && !admit()) {
        (void)write_reply(socket, failure(Value(), "connection limit reached"), reply_deadline);
        return 0;
      }
      authenticated = true;
      reader.set_deadline(std::nullopt);
      reader.set_listener({});
      if (const int error = set_receive_timeout(socket, IDLE_TIMEOUT); error != 0) return error;
      if (const int error = write_reply(socket, reply, reply_deadline); error != 0) return error;
      continue;
    }
    const std::optional<Value> repeated = security::repeat_auth_reply(text);
    const Value reply = repeated ? *repeated : respond(shared, text);
    if (const int error = write_reply(socket, reply, reply_deadline); error != 0) return error;
  }
}

int serve_stream(SharedHeadless& shared, int in, int out, const std::function<void(std::string_view)>& notice) {
  LineReader input(in, 65'536);
  std::string line;
  // A client that reads in bursts is not reported at every burst.
  std::optional<Clock::time_point> noticed;
  std::function<void()> stalled;
  if (notice) {
    stalled = [&] {
      const auto now = Clock::now();
      if (noticed && now - *noticed < std::chrono::seconds(10)) return;
      noticed = now;
      notice(STALL_NOTICE);
    };
  }
  for (;;) {
    if (const int error = input.read_line(line, REQUEST_LINE_LIMIT + 1); error != 0) return error;
    if (line.empty()) return 0;
    Value reply;
    if (line.size() > REQUEST_LINE_LIMIT) {
      reply = failure(Value(), fmt::format("request exceeds {} bytes", REQUEST_LINE_LIMIT));
      // The rest of the long line is no request of its own.
      if (line.back() != '\n') {
        if (const int error = input.skip_line(); error != 0) return error;
      }
    } else if (!base::is_utf8(line)) {
      reply = failure(Value(), "request is not valid UTF-8");
    } else if (blank(line)) {
      continue;
    } else {
      reply = respond(shared, request_text(line));
    }
    std::string bytes = reply_line(reply);
    bytes += '\n';
    if (const int error = write_watched(out, bytes, stalled); error != 0) return error;
  }
}

}  // namespace ostrel::automation::rpc
