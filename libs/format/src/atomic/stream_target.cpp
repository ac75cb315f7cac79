#include "ostrel/format/atomic/stream_target.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <system_error>
#include <utility>
#include <vector>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/format/atomic/atomic_write.hpp"
#include "ostrel/format/atomic/temp_registry.hpp"

namespace ostrel::format::atomic {
namespace {

constexpr std::size_t CHUNK_BYTES = 8'388'608;
constexpr std::size_t COPY_BYTES = 1'048'576;
// How often a write that waits for its reader asks whether it is to stop.
constexpr std::chrono::milliseconds STOP_POLL{100};

std::atomic<std::int64_t> stall_limit_ms{0};
std::atomic<ReaderWaitNotice> reader_wait_notice{nullptr};

std::chrono::milliseconds stall_limit() {
  const std::int64_t set = stall_limit_ms.load(std::memory_order_relaxed);
  return set > 0 ? std::chrono::milliseconds(set) : STALL_LIMIT;
}

std::string shown_text(const std::filesystem::path& p) { return base::utf8_lossy(p.native()); }

IoError refused(const std::filesystem::path& shown, std::string_view what) {
  return IoError(IoKind::InvalidInput,
                 fmt::format("cannot save `{}`: it is {}, not a file; nothing was written", shown_text(shown), what));
}

IoError written_error(int error, const std::filesystem::path& shown) {
  const IoError os = IoError::from_errno(error);
  switch (error) {
    case ENOSPC:
      return os.with_text(fmt::format("no space left on `{}`", shown_text(shown)));
    case EPIPE:
      return os.with_text(
          fmt::format("the program reading `{}` stopped before the whole file was written", shown_text(shown)));
    default:
      return os.with_text(fmt::format("cannot write to `{}`: {}", shown_text(shown), os.message()));
  }
}

// Holds SIGPIPE back on this thread while a stream is written: a reader that goes away must make
// the write fail with EPIPE, which can be said, rather than end the process. A SIGPIPE the write
// raised is taken before the old mask returns, so it is never delivered late.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    // One already pending for this thread stays pending: it is not ours to take.
    already_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;
  ~PipeSignalHeld() {
    if (raised_ && !already_) {
      const timespec now{0, 0};
      while (::sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  void raised() { raised_ = true; }

 private:
  sigset_t pipe_{};
  sigset_t previous_{};
  bool already_ = false;
  bool raised_ = false;
};

std::expected<void, IoError> took_no_bytes(const std::filesystem::path& shown) {
  return std::unexpected(
      IoError(IoKind::WriteZero, fmt::format("cannot write to `{}`: it took no bytes", shown_text(shown))));
}

// Blocks in write() for as long as the reader lets it; a descriptor left non-blocking by whoever
// shares it waits in poll() instead.
std::expected<void, IoError> write_all(int fd, std::span<const std::uint8_t> bytes,
                                       const std::filesystem::path& shown) {
  PipeSignalHeld held;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) return std::unexpected(written_error(errno, shown));
        continue;
      }
      const int error = errno;
      if (error == EPIPE) held.raised();
      return std::unexpected(written_error(error, shown));
    }
    // A device that takes nothing and reports no error would be written forever.
    if (n == 0) return took_no_bytes(shown);
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// Never blocks in write(): the waits for the reader happen in poll(), where they can be timed and
// broken off. `limit`, unless zero, is how long the reader may take nothing; `stop`, when given,
// breaks off sooner.
std::expected<void, IoError> write_watched(int fd, std::span<const std::uint8_t> bytes,
                                           const std::filesystem::path& shown, std::chrono::milliseconds limit,
                                           const base::FunctionRef<bool()>* stop) {
  using Clock = std::chrono::steady_clock;
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ((status & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, status | O_NONBLOCK) != 0))
    return std::unexpected(written_error(errno, shown));
  // The flags belong to the open file, which the process's standard output shares with others.
  struct Restored {
    int fd, status;
    ~Restored() {
      if ((status & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, status);
    }
  } const restored{fd, status};
  PipeSignalHeld held;
  auto last_taken = Clock::now();
  while (!bytes.empty()) {
    if (stop && (*stop)())
      return std::unexpected(IoError(
          IoKind::Interrupted,
          fmt::format("the save to `{}` was cancelled; nothing more was written", shown_text(shown))));
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      last_taken = Clock::now();
      continue;
    }
    if (n == 0) return took_no_bytes(shown);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      const int error = errno;
      if (error == EPIPE) held.raised();
      return std::unexpected(written_error(error, shown));
    }
    auto wait = stop ? STOP_POLL : std::chrono::milliseconds(60'000);
    if (limit.count() > 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(last_taken + limit - Clock::now());
      if (left.count() <= 0)
        return std::unexpected(IoError(
            IoKind::Other,
            fmt::format("the program reading `{}` took nothing for {} seconds; nothing more was written",
                        shown_text(shown), base::format_number(static_cast<double>(limit.count()) / 1000.0))));
      wait = std::min(wait, left);
    }
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) < 0 && errno != EINTR)
      return std::unexpected(written_error(errno, shown));
  }
  return {};
}

// A copy of the descriptor the process was given as its standard output, when `path` names that
// pipe or device (/dev/stdout and /proc/self/fd/1 do): the node is written through the descriptor,
// never opened again by its name, which a pipe that another user made refuses to this one as any
// file of theirs would. -1 for every other path.
int standard_output_at(const std::filesystem::path& path) {
  struct stat given {}, named {};
  if (::fstat(STDOUT_FILENO, &given) != 0 || (!S_ISFIFO(given.st_mode) && !S_ISCHR(given.st_mode))) return -1;
  if (::stat(path.c_str(), &named) != 0 || named.st_dev != given.st_dev || named.st_ino != given.st_ino) return -1;
  return ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
}

// While it lives, a thread that tells the reader-wait notice once READER_WAIT_NOTICE has passed.
class ReaderWaitTold {
 public:
  explicit ReaderWaitTold(const std::filesystem::path& shown) {
    const ReaderWaitNotice notice = reader_wait_notice.load();
    if (!notice) return;
    try {
      teller_ = std::jthread([this, notice, shown](std::stop_token stop) {
        std::unique_lock lock(mutex_);
        if (!wake_.wait_for(lock, stop, READER_WAIT_NOTICE, [] { return false; }) && !stop.stop_requested())
          notice(shown);
      });
    } catch (...) {
      // Without a thread the wait goes on in silence.
    }
  }
  ReaderWaitTold(const ReaderWaitTold&) = delete;
  ReaderWaitTold& operator=(const ReaderWaitTold&) = delete;
  ~ReaderWaitTold() {
    teller_.request_stop();
    wake_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread teller_;  // last: joined before the mutex and the condition go
};

}  // namespace

void set_reader_wait_notice(ReaderWaitNotice notice) noexcept {
  reader_wait_notice.store(notice);
}

void set_stall_limit_for_tests(std::chrono::milliseconds limit) {
  stall_limit_ms.store(limit.count(), std::memory_order_relaxed);
}

std::expected<Reach, IoError> reach_of(mode_t mode, const std::filesystem::path& shown) {
  if (S_ISFIFO(mode) || S_ISCHR(mode)) return Reach::Stream;
  if (S_ISSOCK(mode)) return std::unexpected(refused(shown, "a socket"));
  if (S_ISBLK(mode)) return std::unexpected(refused(shown, "a block device"));
  return Reach::Replace;
}

std::expected<Reach, IoError> reach_at(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Reach::Replace;
  return reach_of(st.st_mode, path);
}

std::expected<Reach, IoError> reach_beneath(int folder, const std::string& name, const std::filesystem::path& shown) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Reach::Replace;
  return reach_of(st.st_mode, shown);
}

StreamOut::StreamOut(int fd, std::filesystem::path shown, ReaderWait wait) noexcept
    : fd_(fd), shown_(std::move(shown)), wait_(wait) {}

StreamOut::StreamOut(StreamOut&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), shown_(std::move(other.shown_)), wait_(other.wait_) {}

StreamOut::~StreamOut() {
  if (fd_ >= 0) ::close(fd_);
}

IoError StreamOut::open_error(int error, const std::filesystem::path& shown) {
  const IoError os = IoError::from_errno(error);
  // What a FIFO opened without waiting says when no program has it open for reading.
  if (error == ENXIO)
    return os.with_text(fmt::format("no program is reading the pipe `{}`; nothing was written", shown_text(shown)));
  return os.with_text(fmt::format("cannot open `{}` for writing: {}", shown_text(shown), os.message()));
}

std::expected<StreamOut, IoError> StreamOut::open(const std::filesystem::path& path, ReaderWait wait) {
  // Left with the flags it has: they belong to the open file, which others share.
  if (const int given = standard_output_at(path); given >= 0) return StreamOut(given, path, wait);
  // Never O_CREAT or O_TRUNC: the node is there, and is not ours to make or cut.
  const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
  // First without waiting: a FIFO with a reader, or any device, opens at once.
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK);
    if (fd >= 0) return adopt(fd, path, wait);
    if (errno == EINTR) continue;
    if (errno != ENXIO || wait == ReaderWait::Refuse) return std::unexpected(open_error(errno, path));
    break;
  }
  // A FIFO nobody has open for reading: waited for, as a shell's `>` waits, but not in silence.
  const ReaderWaitTold told(path);
  for (;;) {
    const int fd = ::open(path.c_str(), flags);
    if (fd >= 0) return adopt(fd, path, wait);
    if (errno != EINTR) return std::unexpected(open_error(errno, path));
  }
}

std::expected<StreamOut, IoError> StreamOut::adopt(int fd, const std::filesystem::path& shown, ReaderWait wait) {
  StreamOut out(fd, shown, wait);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(open_error(errno, shown));
  if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode))
    return std::unexpected(IoError(
        IoKind::Other, fmt::format("cannot save `{}`: it changed while it was opened; nothing was written",
                                   shown_text(shown))));
  // Opened without waiting for a reader; the writes themselves wait for the reader to keep up, in
  // write() itself unless they are to be timed.
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
    return std::unexpected(open_error(errno, shown));
  return out;
}

std::expected<void, IoError> StreamOut::put(std::span<const std::uint8_t> bytes,
                                            const base::FunctionRef<bool()>* stop) {
  if (wait_ == ReaderWait::Wait && !stop) return write_all(fd_, bytes, shown_);
  return write_watched(fd_, bytes, shown_, wait_ == ReaderWait::Refuse ? stall_limit() : std::chrono::milliseconds(0),
                       stop);
}

std::expected<void, IoError> StreamOut::write(std::span<const std::uint8_t> bytes) { return put(bytes, nullptr); }

std::expected<void, IoError> StreamOut::put_chunks(std::span<const std::uint8_t> bytes,
                                                   const base::FunctionRef<bool()>* stop, Progress progress) {
  const float total = static_cast<float>(std::max<std::size_t>(bytes.size(), 1));
  std::size_t done = 0;
  do {
    const std::size_t n = std::min(bytes.size() - done, CHUNK_BYTES);
    if (auto written = put(bytes.subspan(done, n), stop); !written) return written;
    done += n;
    progress(static_cast<float>(done) / total);
  } while (done < bytes.size());
  return {};
}

std::expected<void, IoError> StreamOut::write_until(std::span<const std::uint8_t> bytes,
                                                    base::FunctionRef<bool()> stop, Progress progress) {
  return put_chunks(bytes, &stop, progress);
}

std::expected<void, IoError> StreamOut::write_progress(std::span<const std::uint8_t> bytes, Progress progress) {
  return put_chunks(bytes, nullptr, progress);
}

std::expected<void, IoError> StreamOut::copy(int fd, const base::FunctionRef<bool()>* stop,
                                             Progress progress) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
    return std::unexpected(IoError::last_os_error());
  const float total = static_cast<float>(std::max<off_t>(st.st_size, 1));
  std::vector<std::uint8_t> buffer(stop ? CHUNK_BYTES : COPY_BYTES);
  std::uint64_t done = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const IoError os = IoError::last_os_error();
      return std::unexpected(os.with_text(
          fmt::format("cannot save `{}`: reading back what was made failed: {}", shown_text(shown_), os.message())));
    }
    if (n == 0) return {};
    if (auto written = put(std::span(buffer).first(static_cast<std::size_t>(n)), stop); !written)
      return written;
    done += static_cast<std::uint64_t>(n);
    progress(static_cast<float>(done) / total);
  }
}

std::expected<void, IoError> StreamOut::copy_from(int fd) {
  return copy(fd, nullptr, [](float) {});
}

std::expected<void, IoError> StreamOut::copy_until(int fd, base::FunctionRef<bool()> stop,
                                                   Progress progress) {
  return copy(fd, &stop, progress);
}

std::pair<std::uint64_t, std::uint64_t> StreamOut::node() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return {0, 0};
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::expected<void, IoError> StreamOut::close() {
  const int fd = std::exchange(fd_, -1);
  // Linux closes the descriptor even when close reports an error: it is never closed twice.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(written_error(errno, shown_));
  return {};
}

std::expected<void, IoError> write_stream(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                          Progress progress, ReaderWait wait) {
  auto out = StreamOut::open(path, wait);
  if (!out) return std::unexpected(std::move(out.error()));
  if (auto written = out->write_progress(bytes, progress); !written) return written;
  return out->close();
}

std::filesystem::path spool_folder() {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  return ec || folder.empty() ? std::filesystem::path("/tmp") : folder;
}

std::expected<int, int> open_nameless_at(int folder_fd, std::string_view file_name) {
  const int fd = ::openat(folder_fd, ".", O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  int error = errno;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string name = temp_name(file_name);
    const int named =
        ::openat(folder_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (named >= 0) {
      // Held only after it is made: a name that was there already is never ours to remove.
      const TempRegistration registered(folder_fd, name);
      ::unlinkat(folder_fd, name.c_str(), 0);
      return named;
    }
    error = errno;
    if (error != EEXIST) break;
  }
  return std::unexpected(error);
}

std::expected<int, IoError> open_spool() {
  const std::filesystem::path folder = spool_folder();
  std::expected<int, int> made = std::unexpected(0);
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    made = open_nameless_at(dir, "stream");
    ::close(dir);
  } else {
    made = std::unexpected(errno);
  }
  if (made) return *made;
  const IoError os = IoError::from_errno(made.error());
  return std::unexpected(os.with_text(
      fmt::format("cannot make a temporary file in {}: {}", shown_text(folder), os.message())));
}

IoError spool_error(const IoError& e, const std::filesystem::path& shown,
                    const std::filesystem::path& folder) {
  // The folder that ran out is the temporary one, and the target has none of the file.
  const std::string where =
      fmt::format("the temporary folder {} (TMPDIR), which holds the file whole before it is sent",
                  base::echoed_path(base::utf8_lossy(folder.native())));
  const std::string target = base::echoed_path(base::utf8_lossy(shown.native()));
  if (e.kind() == IoKind::StorageFull)
    return e.with_text(
        fmt::format("cannot save {}: {} is full ({}); nothing was written", target, where, e.message()));
  if (e.kind() == IoKind::FileTooLarge)
    return e.with_text(
        fmt::format("cannot save {}: the file is larger than the file-size limit ({}), so {}, "
                    "cannot hold it; nothing was written",
                    target, e.message(), where));
  return e.with_text(fmt::format("cannot save {}: writing to {} failed: {}; nothing was written", target,
                                 where, e.message()));
}

std::expected<Spool, IoError> Spool::open(std::filesystem::path shown) {
  auto fd = open_spool();
  if (!fd) return std::unexpected(std::move(fd.error()));
  return Spool(*fd, std::move(shown));
}

Spool::Spool(Spool&& other) noexcept
    : FileTarget(std::exchange(other.fd_, -1)), shown_(std::move(other.shown_)) {}

Spool::~Spool() {
  if (fd_ >= 0) ::close(fd_);
}

std::string Spool::failed(int error) const {
  return spool_error(IoError::from_errno(error), shown_, spool_folder()).message();
}

}  // namespace ostrel::format::atomic
