#include "standard_streams.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "ostrel/base/mapped_file.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/prefs.hpp"
#include "ostrel/format/atomic/stream_target.hpp"
#include "ostrel/io/io.hpp"

namespace ostrel::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t COPY_BYTES = 1 << 20;

std::string os_text(int error) { return std::strerror(error); }

// All of `bytes` into `fd`; the error number of a failed write.
int write_all(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Where a save may write standard output by its name: a path that opens the very pipe or terminal
// descriptor 1 is. /dev/stdout reads best in a message; /proc/self/fd/1 where /dev lacks it.
std::optional<std::string> stream_path_of_stdout(const struct stat& out) {
  for (const char* path : {"/dev/stdout", "/proc/self/fd/1"}) {
    struct stat named {};
    if (::stat(path, &named) == 0 && named.st_dev == out.st_dev && named.st_ino == out.st_ino) return path;
  }
  return std::nullopt;
}

// The standard descriptors the program was started without, which hold /dev/null since.
bool started_closed[3] = {};

}  // namespace

void hold_standard_descriptors() {
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    started_closed[fd] = true;
    // The lowest free number is this one: those below it are open by now.
    const int held = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (held >= 0 && held != fd) ::close(held);
  }
}

std::string stream_or_path(std::string_view name, bool output) {
  if (name == STANDARD_STREAM) return output ? "standard output" : "standard input";
  return base::utf8_lossy(name);
}

StandardStreams::~StandardStreams() {
  // In the order a signal's handler would take them: the files, then their folder.
  std::error_code ec;
  if (spooled_output_) fs::remove(*spooled_output_, ec);
  output_held_.release();
  if (stdin_path_) fs::remove(*stdin_path_, ec);
  stdin_held_.release();
  if (!folder_.empty()) fs::remove_all(folder_, ec);
  folder_held_.release();
}

std::expected<fs::path, std::string> StandardStreams::folder() {
  if (!folder_.empty()) return folder_;
  const fs::path temporary = format::atomic::spool_folder();
  std::string pattern = (temporary / "ostrel-XXXXXX").string();
  if (!::mkdtemp(pattern.data()))
    return std::unexpected(fmt::format("cannot make a folder in the temporary folder {} (TMPDIR): {}",
                                       base::utf8_lossy(temporary.native()), os_text(errno)));
  folder_ = pattern;
  folder_held_ = format::atomic::TempRegistration(folder_);
  return folder_;
}

std::expected<std::string, std::string> StandardStreams::input(const std::string& name) {
  if (name != STANDARD_STREAM) return name;
  if (stdin_path_) return *stdin_path_;
  if (started_closed[STDIN_FILENO]) return std::unexpected(fmt::format("cannot read standard input: {}", os_text(EBADF)));
  // The first bytes tell whether any reader could take what follows: a stream of something else
  // is refused before its copy fills the temporary folder.
  std::vector<char> buffer(COPY_BYTES);
  std::size_t head = 0;
  while (head < io::IMPORT_HEAD_BYTES) {
    const ssize_t n = ::read(STDIN_FILENO, buffer.data() + head, io::IMPORT_HEAD_BYTES - head);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(fmt::format("cannot read standard input: {}", os_text(errno)));
    if (n == 0) break;
    head += static_cast<std::size_t>(n);
  }
  // Said here: the readers would name the copy, which the user never saw.
  if (head == 0) return std::unexpected(std::string("standard input is empty: there is no document to read"));
  if (!io::starts_like_import({reinterpret_cast<const std::uint8_t*>(buffer.data()), head}))
    return std::unexpected(std::string("standard input: unrecognized image format"));
  // A document read from standard input is held within the memory budget: a copy past it would
  // take the temporary folder's room for nothing.
  const std::uint64_t bound = engine::allocation::documents_budget(engine::Preferences{});

  auto dir = folder();
  if (!dir) return std::unexpected(std::move(dir.error()));
  // Named so that the document takes the name a reader of /dev/stdin would give it.
  const std::string path = (*dir / "stdin").string();
  format::atomic::TempRegistration held(path);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("cannot keep standard input in {}: {}", dir->string(), os_text(errno)));
  stdin_path_ = path;
  stdin_held_ = std::move(held);
  // With the copy's descriptor closed.
  const auto not_kept = [&](int error) {
    const std::string why = error == EFBIG
                                ? fmt::format("it is larger than the file-size limit ({})", os_text(error))
                                : os_text(error);
    return std::unexpected(fmt::format("cannot keep standard input in the temporary folder {} (TMPDIR): {}",
                                       base::utf8_lossy(dir->parent_path().native()), why));
  };
  std::uint64_t total = 0;
  for (std::size_t n = head;;) {
    if (n > 0) {
      if (n > bound - total) {
        ::close(fd);
        return std::unexpected(fmt::format(
            "standard input holds more than the {} MB of the memory budget, which bounds what is read from it; "
            "give the file by its name",
            bound / 1'048'576));
      }
      if (const int error = write_all(fd, buffer.data(), n); error != 0) {
        ::close(fd);
        return not_kept(error);
      }
      total += n;
    }
    const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) {
      n = 0;
      continue;
    }
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(fmt::format("cannot read standard input: {}", os_text(error)));
    }
    if (got == 0) break;
    n = static_cast<std::size_t>(got);
  }
  if (::close(fd) != 0 && errno != EINTR) return not_kept(errno);
  return path;
}

std::expected<std::string, std::string> StandardStreams::output(const std::string& name) {
  if (name != STANDARD_STREAM) return name;
  if (spooled_output_) return *spooled_output_;
  if (started_closed[STDOUT_FILENO])
    return std::unexpected(fmt::format("cannot write to standard output: {}", os_text(EBADF)));
  // As compressors do: a file's bytes on a terminal only garble it, and are mostly a forgotten `>`.
  if (::isatty(STDOUT_FILENO) == 1)
    return std::unexpected(std::string(
        "standard output is a terminal; the file is not written to it: redirect it to a file or a pipe "
        "(`> picture.png`, `| program`)"));
  struct stat out {};
  if (::fstat(STDOUT_FILENO, &out) != 0)
    return std::unexpected(fmt::format("cannot write to standard output: {}", os_text(errno)));
  if (S_ISFIFO(out.st_mode) || S_ISCHR(out.st_mode))
    if (auto path = stream_path_of_stdout(out)) return *path;
  // A file (whose end a `>>` appends to, or which another program holds by its descriptor alone),
  // a socket: the save goes to the folder, and finish() copies it to descriptor 1 as it stands.
  auto dir = folder();
  if (!dir) return std::unexpected(std::move(dir.error()));
  spooled_output_ = (*dir / "stdout").string();
  output_held_ = format::atomic::TempRegistration(*spooled_output_);
  return *spooled_output_;
}

std::expected<void, std::string> StandardStreams::finish() {
  if (!spooled_output_) return {};
  const int fd = ::open(spooled_output_->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("cannot read back what was made for standard output: {}", os_text(errno)));
  std::vector<char> buffer(COPY_BYTES);
  int error = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    if (n == 0) break;
    if ((error = write_all(STDOUT_FILENO, buffer.data(), static_cast<std::size_t>(n))) != 0) break;
  }
  ::close(fd);
  if (error == EPIPE) return std::unexpected(std::string("the program reading standard output stopped before the whole file was written"));
  if (error != 0) return std::unexpected(fmt::format("cannot write to standard output: {}", os_text(error)));
  return {};
}

std::expected<std::optional<std::string>, std::string> target_format(std::string_view shown,
                                                                     const std::optional<std::string>& format,
                                                                     const std::optional<std::string>& input) {
  if (format) return format;
  if (shown != STANDARD_STREAM) {
    if (shown.ends_with('/') || shown.ends_with('\\')) return std::nullopt;
    if (const auto extension = io::extension(shown); extension && !extension->empty()) return std::nullopt;
  }
  const auto cannot_tell = [&] {
    return std::unexpected(
        fmt::format("cannot tell the format of `{}`; pass a format", base::echoed_path(base::utf8_lossy(shown))));
  };
  if (!input) return cannot_tell();
  struct stat st {};
  // An input that is not there is what the user has to hear of, as reading it would say.
  if (::stat(input->c_str(), &st) != 0)
    return std::unexpected(fmt::format("I/O: {}: {}", base::echoed_path(base::utf8_lossy(*input)), os_text(errno)));
  // A folder is a native bundle; a regular file is told by its first bytes as the import tells it.
  // Anything else (a pipe given by its name) would lose what a look at it read.
  if (S_ISDIR(st.st_mode)) return std::optional<std::string>("ostrel");
  if (!S_ISREG(st.st_mode)) return cannot_tell();
  const auto mapped = base::MappedFile::open(*input, false);
  if (!mapped) return cannot_tell();
  if (auto read_as = io::format_read_as(*input, mapped->bytes())) return std::optional<std::string>(std::move(*read_as));
  return cannot_tell();
}

void release_waiting_reader(std::string_view target) {
  if (target == STANDARD_STREAM) return;
  const std::string path(target);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  // Fails at once (ENXIO) when nobody waits to read: then there is no one to release.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

std::expected<std::string, std::string> read_small_input(const std::string& name, std::size_t limit,
                                                         std::string_view what) {
  const bool standard = name == STANDARD_STREAM;
  // Opened and read as a stream whatever it is, so that a FIFO or a shell's `<(…)` reads as a file does.
  const int fd = standard ? STDIN_FILENO : ::open(name.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  const auto failed = [&](int error) {
    return standard ? fmt::format("cannot read standard input: {}", os_text(error))
                    : fmt::format("{}: {}", stream_or_path(name, false), os_text(error));
  };
  if (fd < 0) return std::unexpected(failed(errno));
  std::string bytes;
  std::vector<char> buffer(COPY_BYTES);
  std::optional<std::string> error;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = failed(errno);
      break;
    }
    if (n == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
    if (bytes.size() > limit) {
      error = fmt::format("{}: {} holds at most {} bytes", stream_or_path(name, false), what, limit);
      break;
    }
  }
  if (!standard) ::close(fd);
  if (error) return std::unexpected(std::move(*error));
  return bytes;
}

}  // namespace ostrel::cli
