/*
 * Keeps each descriptor under one owner and turns failed writes and syncs into returned errno
 * values.
 */
#include "os.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ostrel::automation::os {

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this test a self-move would close the descriptor and leave -1.
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

Fd::~Fd() { reset(); }

void Fd::reset() noexcept {
  if (fd_ >= 0) ::close(fd_);
  // A later reset, or the destructor, then closes nothing.
  fd_ = -1;
}

std::string message(int error) {
  char buffer[256];
  // The GNU strerror_r returns its text, which may or may not live in `buffer`.
  return ::strerror_r(error, buffer, sizeof buffer);
}

int write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    // After a short write, say 4 of 10 bytes, the next pass offers the other 6.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return 0;
}

int sync(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace ostrel::automation::os
