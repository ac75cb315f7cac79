#include "coding_apart.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace ostrel::heif::detail {
namespace {

using Clock = std::chrono::steady_clock;

// How often a coding is asked whether to stop and its estimate told.
constexpr auto LOOK = std::chrono::milliseconds(50);

}  // namespace

std::atomic<bool> hold_codings{false};

namespace {

// How a child's coding ended, as its exit status: made, or failed with the kind of its error (its
// message in the file), or the file could not be handed back.
constexpr int MADE = 0;
constexpr int FAILED = 10;  // + the error's kind
constexpr int UNWRITTEN = 20;

HeifError cancelled() {
  return {HeifError::Kind::Encode, "cancelled"};
}

bool write_all(int fd, const std::uint8_t* data, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The child: the signals that end the program end it as they would a program of its own (the
// parent's handlers would tidy the parent's files), it goes when the parent goes, and nothing of
// the parent's is run on its way out.
[[noreturn]] void code_in_child(base::FunctionRef<Coded()> code, int file, pid_t parent) noexcept {
  (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(UNWRITTEN);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction action {};
    if (::sigaction(signal_number, nullptr, &action) == 0 && action.sa_handler != SIG_IGN)
      (void)::signal(signal_number, SIG_DFL);
  }
  while (hold_codings.load()) ::pause();
  try {
    const Coded coded = code();
    if (!coded) {
      const std::string& message = coded.error().message;
      ::_exit(write_all(file, reinterpret_cast<const std::uint8_t*>(message.data()), message.size())
                  ? FAILED + static_cast<int>(coded.error().kind)
                  : UNWRITTEN);
    }
    ::_exit(write_all(file, coded->data(), coded->size()) ? MADE : UNWRITTEN);
  } catch (const std::bad_alloc&) {
    constexpr std::string_view message = "out of memory";
    ::_exit(write_all(file, reinterpret_cast<const std::uint8_t*>(message.data()), message.size())
                ? FAILED + static_cast<int>(HeifError::Kind::Limit)
                : UNWRITTEN);
  } catch (...) {
    ::_exit(UNWRITTEN);
  }
}

std::expected<std::vector<std::uint8_t>, HeifError> read_back(int file) {
  struct stat st {};
  if (::fstat(file, &st) != 0)
    return std::unexpected(HeifError{HeifError::Kind::Encode, "the coded file was lost"});
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    return std::unexpected(HeifError{HeifError::Kind::Limit, "cannot allocate the file"});
  }
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::pread(file, bytes.data() + at, bytes.size() - at, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(HeifError{HeifError::Kind::Encode, "the coded file was lost"});
    at += static_cast<std::size_t>(n);
  }
  return bytes;
}

// Waits for the child, asking `watch` meanwhile; a child that must stop is ended and reaped.
Coded wait_for(pid_t child, int file, const AvifWriter::Watch& watch, double expected_seconds) {
  const Clock::time_point start = Clock::now();
  // Where the system has them, a descriptor of the child wakes the wait as the child ends.
  const int handle = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  int status = 0;
  for (;;) {
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) break;
    if (ended < 0 && errno != EINTR) {
      if (handle >= 0) ::close(handle);
      return std::unexpected(HeifError{HeifError::Kind::Encode, "the AV1 encoder's process was lost"});
    }
    if (watch.stop && watch.stop()) {
      (void)::kill(child, SIGKILL);
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      if (handle >= 0) ::close(handle);
      return std::unexpected(cancelled());
    }
    if (watch.progress)
      watch.progress(
          coding_share(std::chrono::duration<double>(Clock::now() - start).count(), expected_seconds));
    if (handle >= 0) {
      pollfd ready{handle, POLLIN, 0};
      (void)::poll(&ready, 1, static_cast<int>(LOOK.count()));
    } else {
      std::this_thread::sleep_for(LOOK);
    }
  }
  if (handle >= 0) ::close(handle);
  if (WIFEXITED(status)) {
    const int code = WEXITSTATUS(status);
    if (code == MADE) return read_back(file);
    if (code >= FAILED && code <= FAILED + static_cast<int>(HeifError::Kind::Encode)) {
      auto message = read_back(file);
      return std::unexpected(HeifError{
          static_cast<HeifError::Kind>(code - FAILED),
          message ? std::string(message->begin(), message->end()) : std::string("the AV1 encoder failed")});
    }
    return std::unexpected(
        HeifError{HeifError::Kind::Encode, "the AV1 encoder could not hand its file back"});
  }
  // A limit on memory or time, or a signal sent to it.
  const int signal_number = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return std::unexpected(HeifError{HeifError::Kind::Encode,
                                   fmt::format("the AV1 encoder was stopped by signal {} ({})", signal_number,
                                               signal_number > 0 ? ::strsignal(signal_number) : "unknown")});
}

// Coding here, its estimate told from a thread beside it.
Coded code_here(base::FunctionRef<Coded()> code, const AvifWriter::Watch& watch, double expected_seconds) {
  if (!watch.progress) return code();
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  std::optional<std::jthread> teller;
  try {
    teller.emplace([&, start = Clock::now()] {
      std::unique_lock held(lock);
      while (!done.wait_for(held, LOOK, [&] { return finished; }))
        watch.progress(
            coding_share(std::chrono::duration<double>(Clock::now() - start).count(), expected_seconds));
    });
  } catch (const std::system_error&) {
    // Without a thread the coding goes on untold.
  }
  Coded coded = code();
  {
    std::lock_guard held(lock);
    finished = true;
  }
  done.notify_all();
  return coded;
}

}  // namespace

float coding_share(double elapsed, double expected) noexcept {
  if (!(elapsed > 0)) return 0;
  if (!(expected > 0)) expected = 1;
  return static_cast<float>(0.9 * elapsed / (elapsed + expected / 2));
}

Coded code_watched(base::FunctionRef<Coded()> code, const AvifWriter::Watch& watch, double expected_seconds) {
  if (!watch.stop) return code_here(code, watch, expected_seconds);
  if (watch.stop()) return std::unexpected(cancelled());
  const int file = ::memfd_create("ostrel-avif", MFD_CLOEXEC);
  // Without a file to hand the coding back through, or a process to code it in (a limit on them),
  // it is coded here, to its end.
  if (file < 0) return code_here(code, watch, expected_seconds);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(file);
    return code_here(code, watch, expected_seconds);
  }
  if (child == 0) code_in_child(code, file, parent);
  Coded coded = wait_for(child, file, watch, expected_seconds);
  ::close(file);
  return coded;
}

}  // namespace ostrel::heif::detail

namespace ostrel::heif {

void hold_codings_apart_for_tests(bool hold) noexcept {
  detail::hold_codings.store(hold);
}

}  // namespace ostrel::heif
