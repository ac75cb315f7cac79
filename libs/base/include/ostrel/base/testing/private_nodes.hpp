#pragma once
// For test programs only: nodes that are not regular files, made in a test's own scratch folder (a
// save must never be tried on the machine's own /dev entries, which a faulty save would replace),
// and the far end of a named pipe as another program holds it.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::test_support {

// Device nodes can be made only by root; tests of them are skipped for anyone else.
inline bool can_make_devices() { return ::geteuid() == 0; }

// Success, or the system's reason.
inline std::string make_fifo(const std::filesystem::path& at) {
  return ::mkfifo(at.c_str(), 0600) == 0 ? std::string() : std::strerror(errno);
}

// A character or block device node (`kind` S_IFCHR or S_IFBLK) with the given numbers.
inline std::string make_device(const std::filesystem::path& at, mode_t kind, unsigned major, unsigned minor) {
  return ::mknod(at.c_str(), kind | 0600, ::makedev(major, minor)) == 0 ? std::string() : std::strerror(errno);
}

// A bound and closed socket's node, as a server that ended leaves it.
inline std::string make_socket(const std::filesystem::path& at) {
  sockaddr_un address{};
  if (at.native().size() >= sizeof address.sun_path) return "the path is too long for a socket";
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return std::strerror(errno);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, at.c_str(), at.native().size());
  const int bound = ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const std::string why = bound == 0 ? std::string() : std::strerror(errno);
  ::close(s);
  return why;
}

// The type bits of what stands at the path itself (a link is not followed); 0 when nothing does.
inline mode_t node_type(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
}

// Reads a FIFO from the side of another program, on a thread of its own. Opened without waiting,
// so a writer that never opens it (one that renamed a file over it) ends the read at the deadline
// instead of hanging the test. With `limit` it closes its end after that many bytes, as a reader
// that has seen enough does.
class PipeReader {
 public:
  explicit PipeReader(const std::filesystem::path& fifo, std::size_t limit = SIZE_MAX)
      : fd_(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)), limit_(limit) {
    thread_ = std::thread([this] { run(); });
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader() { join(); }
  // Everything read, once the writer closed its end (or the deadline passed).
  const std::vector<std::uint8_t>& got() {
    join();
    return got_;
  }
  std::string text() {
    join();
    return std::string(got_.begin(), got_.end());
  }

 private:
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  void run() {
    if (fd_ < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<std::uint8_t> buffer(65536);
    while (std::chrono::steady_clock::now() < deadline && got_.size() < limit_) {
      pollfd p{fd_, POLLIN, 0};
      // Before a writer first opens the pipe Linux reports nothing, not a hang-up.
      if (::poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = ::read(fd_, buffer.data(), std::min(buffer.size(), limit_ - got_.size()));
      if (n > 0) {
        got_.insert(got_.end(), buffer.begin(), buffer.begin() + n);
      } else if (n == 0 || errno != EAGAIN) {
        break;
      }
    }
    ::close(fd_);
  }
  int fd_;
  std::size_t limit_;
  std::vector<std::uint8_t> got_;
  std::thread thread_;
};

}  // namespace ostrel::test_support
