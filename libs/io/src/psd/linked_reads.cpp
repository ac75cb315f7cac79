/*
 * Turns a document's link to an external file into that file's bytes. The link is resolved against
 * an optional base folder, then the path goes to the installed reader, or to a direct disk read
 * when none is set. The reader is process-wide state behind one mutex, and the flag in Failure
 * tells a link that did not resolve from a file that could not be read.
 */
#include "ostrel/io/linked_reads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "ostrel/base/descriptor_read.hpp"
#include "ostrel/io/doc_path.hpp"

namespace ostrel::io::linked_reads {
namespace {

constexpr std::uint64_t kMaxBytes = 1'073'741'824;

std::mutex& reader_mutex() {
  static std::mutex m;
  return m;
}
Reader& installed() {
  static Reader reader;
  return reader;
}

std::expected<std::vector<std::uint8_t>, Failure> read_directly(const std::filesystem::path& path,
                                                                std::uint64_t max_bytes) {
  int fd;
  do {
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(Failure{false, std::strerror(errno)});
  auto bytes = base::read_regular_file(fd, max_bytes);
  ::close(fd);
  if (!bytes) return std::unexpected(Failure{false, std::move(bytes.error())});
  return std::move(*bytes);
}

}  // namespace

void set_reader(Reader reader) {
  const std::lock_guard lock(reader_mutex());
  installed() = std::move(reader);
}

std::expected<std::filesystem::path, std::string> resolve(std::string_view link,
                                                          const std::optional<std::string>& base_folder) {
  auto path = doc_path::resolve(link, base_folder ? std::optional<std::filesystem::path>(*base_folder) : std::nullopt);
  if (!path) return std::unexpected(path.error().message());
  return std::move(*path);
}

std::expected<std::vector<std::uint8_t>, Failure> read(std::string_view link,
                                                       const std::optional<std::string>& base_folder) {
  auto path = resolve(link, base_folder);
  if (!path) return std::unexpected(Failure{true, path.error()});
  Reader reader;
  {
    // The reader is copied under the lock and called after its release, so a slow read does not
    // block set_reader and a reader may call it itself.
    const std::lock_guard lock(reader_mutex());
    reader = installed();
  }
  return reader ? reader(*path, kMaxBytes) : read_directly(*path, kMaxBytes);
}

}  // namespace ostrel::io::linked_reads
