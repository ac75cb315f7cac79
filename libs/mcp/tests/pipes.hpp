#pragma once
// A server run on a thread between two pipes, driven line by line as a client drives it.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "ostrel/base/json.hpp"

namespace ostrel::mcp::testing {

class PipeClient {
 public:
  // `serve(in_fd, out_fd)` runs until the input ends; its outcome is kept as text (empty: success).
  explicit PipeClient(std::function<std::string(int, int)> serve) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    to_server_ = in[1];
    from_server_ = out[0];
    thread_ = std::thread([this, serve = std::move(serve), rd = in[0], wr = out[1]] {
      outcome_ = serve(rd, wr);
      ::close(rd);
      ::close(wr);
    });
  }
  ~PipeClient() {
    close_input();
    if (thread_.joinable()) thread_.join();
    ::close(from_server_);
  }

  void send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(to_server_, bytes.data(), bytes.size());
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void send(const base::json::Value& v) { send_raw(base::json::to_text(v, base::json::Layout::Compact) + "\n"); }

  // The next line the server writes, or nothing within the wait.
  std::optional<std::string> line(std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{from_server_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[65536];
      const ssize_t n = ::read(from_server_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  base::json::Value message() {
    auto l = line();
    if (!l) return nullptr;
    return base::json::Value::parse(*l);
  }
  // The reply to request `id`; notifications before it are kept in `notifications`.
  base::json::Value reply(const base::json::Value& id) {
    for (;;) {
      base::json::Value m = message();
      if (m.is_null()) return m;
      if (m.contains("id") && m["id"] == id && !m.contains("method")) return m;
      notifications.push_back(std::move(m));
    }
  }

  void close_input() {
    if (to_server_ >= 0) ::close(to_server_);
    to_server_ = -1;
  }
  // Waits for the server to end; its outcome.
  std::string finish() {
    close_input();
    if (thread_.joinable()) thread_.join();
    return outcome_;
  }

  std::vector<base::json::Value> notifications;

 private:
  int to_server_ = -1;
  int from_server_ = -1;
  std::string buffer_;
  std::string outcome_;
  std::thread thread_;
};

}  // namespace ostrel::mcp::testing
