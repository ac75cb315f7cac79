#include "writer.hpp"

#include <cerrno>
#include <cstring>

namespace ostrel::cli {
namespace {

std::unexpected<std::string> os_error() {
  return std::unexpected(std::string(errno != 0 ? std::strerror(errno) : "write failed"));
}

}  // namespace

WriteResult FileWriter::write(std::string_view bytes) {
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    std::clearerr(file_);
    return os_error();
  }
  if (bytes.find('\n') != std::string_view::npos) return flush();
  return {};
}

WriteResult FileWriter::flush() {
  errno = 0;
  if (std::fflush(file_) != 0) {
    std::clearerr(file_);
    return os_error();
  }
  return {};
}

}  // namespace ostrel::cli
