#pragma once
// A print server on the loopback address for the client's tests: it takes one request per
// connection, keeps what it received, and answers with the reply the test gives for it.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::print::testing {

// A listening socket on a port of the loopback address the system chose; `port` receives it.
inline int listen_on_loopback(std::uint16_t& port, int backlog = 8) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  if (backlog > 0) ::listen(fd, backlog);
  return fd;
}

struct Received {
  std::string head;
  std::vector<std::uint8_t> body;
};

class FakeIppServer {
 public:
  // answer(request number, what arrived) → the whole HTTP reply.
  explicit FakeIppServer(std::function<std::string(std::size_t, const Received&)> answer) : answer_(std::move(answer)) {
    fd_ = listen_on_loopback(port_);
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  ~FakeIppServer() {
    thread_.request_stop();
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void serve(std::stop_token stop) {
    for (std::size_t n = 0; !stop.stop_requested(); ++n) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string data;
      char piece[4096];
      std::size_t need = std::string::npos;
      while (true) {
        const auto head_end = data.find("\r\n\r\n");
        if (head_end != std::string::npos && need == std::string::npos) {
          const auto at = data.find("Content-Length: ");
          need = head_end + 4 + std::stoul(data.substr(at + 16));
        }
        if (need != std::string::npos && data.size() >= need) break;
        const ssize_t r = ::recv(c, piece, sizeof piece, 0);
        if (r <= 0) break;
        data.append(piece, static_cast<std::size_t>(r));
      }
      if (data.empty()) {  // a reachability test: connected and closed at once
        ::close(c);
        continue;
      }
      Received got;
      const auto head_end = data.find("\r\n\r\n");
      got.head = data.substr(0, head_end);
      if (head_end != std::string::npos) got.body.assign(data.begin() + static_cast<std::ptrdiff_t>(head_end + 4), data.end());
      {
        std::lock_guard lock(mutex_);
        received_.push_back(got);
      }
      const std::string reply = answer_(n, got);
      ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }

  std::function<std::string(std::size_t, const Received&)> answer_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<Received> received_;
  std::jthread thread_;
};

// The IPP reply bytes: status, then (group, tag, name, value) attributes, then the end tag.
struct Attr {
  std::uint8_t group, tag;
  std::string name, value;
};
inline std::string ipp_reply(std::uint16_t status, const std::vector<Attr>& attrs) {
  std::string out = {2, 0, static_cast<char>(status >> 8), static_cast<char>(status & 0xFF), 0, 0, 0, 1};
  std::uint8_t group = 0;
  for (const Attr& a : attrs) {
    if (a.group != group) out += static_cast<char>(group = a.group);
    out += static_cast<char>(a.tag);
    out += static_cast<char>(a.name.size() >> 8);
    out += static_cast<char>(a.name.size() & 0xFF);
    out += a.name;
    out += static_cast<char>(a.value.size() >> 8);
    out += static_cast<char>(a.value.size() & 0xFF);
    out += a.value;
  }
  out += '\x03';
  return out;
}
inline std::string http_ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/ipp\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}
inline std::string int4(std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  return {static_cast<char>(u >> 24), static_cast<char>(u >> 16), static_cast<char>(u >> 8), static_cast<char>(u)};
}

}  // namespace ostrel::print::testing
