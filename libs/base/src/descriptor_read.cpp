/*
 * Reads a whole regular file from an open descriptor into memory, refusing it when it exceeds the
 * caller's limit or when the bytes that arrive do not match the size fstat gave. Reading starts at
 * the descriptor's current offset, so it must stand at the start of the file; the descriptor is
 * left open.
 */
#include "ostrel/base/descriptor_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include <fmt/format.h>

namespace ostrel::base {

std::expected<std::vector<std::uint8_t>, std::string> read_regular_file(int fd, std::uint64_t max_bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_bytes) return std::unexpected(fmt::format("the file is larger than {} bytes", max_bytes));
  // The flag belongs to the open file description, so it stays cleared for the caller and for
  // duplicates of the descriptor.
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return std::unexpected(fmt::format("not enough memory for its {} bytes", size));
  }
  std::size_t got = 0;
  for (;;) {
    // Once the size seen at the open is in, one more byte is asked for, so that growth shows.
    std::uint8_t probe = 0;
    const bool full = got == bytes.size();
    const ssize_t n = full ? ::read(fd, &probe, 1) : ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    if (n == 0) break;
    if (full) return std::unexpected(std::string("the file changed while it was read"));
    got += static_cast<std::size_t>(n);
  }
  // The file shrank: with 100 bytes expected and 60 read, the end came early.
  if (got != bytes.size()) return std::unexpected(std::string("the file changed while it was read"));
  return bytes;
}

}  // namespace ostrel::base
