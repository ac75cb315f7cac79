#pragma once
// Small POSIX helpers shared by the workspace, the token files and the sockets.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::automation::os {

// An owned file descriptor, closed when it goes.
class Fd {
 public:
  Fd() noexcept = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() noexcept;

 private:
  int fd_ = -1;
};

// The operating system's sentence for an error number.
std::string message(int error);

// Writes every byte, retrying interrupted writes; a write that accepts nothing is EIO. 0 or errno.
int write_all(int fd, std::span<const std::uint8_t> bytes);
inline int write_all(int fd, std::string_view text) {
  return write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
// fsync, retried when interrupted. 0 or errno.
int sync(int fd);

}  // namespace ostrel::automation::os
