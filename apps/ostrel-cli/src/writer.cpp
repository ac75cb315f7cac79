/*
 * Both operations zero errno before the stdio call and go through failed() on an error, which
 * turns errno into the message and remembers a reader that has gone.
 */
#include "writer.hpp"

#include <cerrno>
#include <cstring>

namespace ostrel::cli {

WriteResult FileWriter::failed() {
  // Saved first, since later calls may change errno.
  const int error = errno;
  std::clearerr(file_);
  if (error == EPIPE) reader_gone_ = true;
  return std::unexpected(std::string(error != 0 ? std::strerror(error) : "write failed"));
}

WriteResult FileWriter::write(std::string_view bytes) {
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return failed();
  if (bytes.find('\n') != std::string_view::npos) return flush();
  return {};
}

WriteResult FileWriter::flush() {
  errno = 0;
  if (std::fflush(file_) != 0) return failed();
  return {};
}

}  // namespace ostrel::cli
