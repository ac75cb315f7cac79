#include "coding_apart.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "ostrel/base/block_heap.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/base/shared_library.hpp"

extern char** environ;

// Defined by the test programs alone (libs/heif/testing); in the program it stays undefined.
extern "C" [[gnu::weak]] const char* ostrel_coder_for_tests();

namespace ostrel::heif::detail {
namespace {

using Clock = std::chrono::steady_clock;

// How often a coding is asked whether to stop and its estimate told.
constexpr auto LOOK = std::chrono::milliseconds(50);
// A coder looks at itself this often, and sends a beat when its process has spent time on the
// processor since the last: one that sends nothing for SILENCE waits on something that never comes.
constexpr auto BEAT = std::chrono::milliseconds(100);
constexpr auto SILENCE = std::chrono::seconds(60);
// How long a coding waits for the memory account to make room for its coder before it takes it.
constexpr auto ROOM_WAIT = std::chrono::seconds(1);
// What a coder holds of its own beside the coding it was weighed for (watch_self).
constexpr std::uint64_t CODER_OWN = std::uint64_t{64} << 20;

constexpr char MAGIC[8] = {'o', 's', 't', 'r', 'e', 'l', 'a', 'v'};
constexpr std::uint32_t VERSION = 1;
// The head's room at the start of the shared file, and the alignment of what follows it.
constexpr std::uint64_t HEAD_ROOM = 4096;
constexpr std::uint64_t PAGE = 4096;
constexpr std::uint64_t ROW_ALIGN = 64;

// The coder program: its name, beside the program in <prefix>/lib/ostrel-cli (the build tree has the
// same shape), and the descriptors it is handed.
constexpr const char* CODER_NAME = "ostrel-coder";
constexpr int FILE_FD = 3;     // the shared file: the picture in, the coded file (or a message) out
constexpr int STATUS_FD = 4;   // the coder's beats and notes
constexpr int PROGRAM_FD = 5;  // the coder's own file, which it is started through
// Descriptors in the parent are moved past these before the coder is started, so that none is laid
// over another on the way.
constexpr int FIRST_FREE_FD = 10;

// What a coder says on its status pipe.
constexpr char SAYS_BEAT = 'B';
constexpr char SAYS_TAKEN = 'T';    // the picture is the library's: the shared pages are gone
constexpr char SAYS_REFUSED = 'M';  // a block was refused by the coder's ceiling
constexpr char SAYS_MADE = 'D';     // the coded file is in the shared file

// How a coding ended, as the coder's exit status: made (the file in the shared file), failed with
// the kind of its error (its message there), short of memory under its ceiling (what failed
// there), or the file could not be handed back.
constexpr int MADE = 0;
constexpr int FAILED = 10;  // + the error's kind
constexpr int SHORT = 30;
constexpr int UNWRITTEN = 40;

std::atomic<bool> g_hold{false};
std::atomic<std::uint64_t> g_limit{0};
std::atomic<std::uint32_t> g_silence_ms{0};

std::uint64_t round_up(std::uint64_t n, std::uint64_t to) { return (n + to - 1) / to * to; }

HeifError cancelled() { return {HeifError::Kind::Encode, "cancelled"}; }

std::uint64_t whole_mb(std::uint64_t bytes) { return (bytes + (1 << 20) - 1) >> 20; }

bool write_all(int fd, const std::uint8_t* data, std::size_t size) noexcept {
  std::uint64_t at = 0;
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    at += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

Coded read_back(int file) {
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

// Closes a descriptor on every way out.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd >= 0) ::close(fd);
      fd = std::exchange(other.fd, -1);
    }
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A descriptor moved past the numbers the coder is handed, closed on exec.
Fd above(int fd) {
  if (fd < 0) return Fd(-1);
  return Fd(::fcntl(fd, F_DUPFD_CLOEXEC, FIRST_FREE_FD));
}

// The coder program, looked for where the program's own module is (base::SharedLibrary's rule): a
// descriptor of the file, which is run only from a folder nobody but root and the program's owner
// could have put it in; a refusal says why. The build's test programs, which live elsewhere, are
// handed the build's coder by the hook above.
std::expected<Fd, std::string> coder_program() {
  std::string path;
  if (ostrel_coder_for_tests)
    if (const char* given = ostrel_coder_for_tests()) path = given;
  if (path.empty()) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec) return std::unexpected(std::string("the AV1 coder cannot be found: the program's own path is unknown"));
    path = (self.parent_path().parent_path() / "lib/ostrel-cli" / CODER_NAME).string();
  }
  auto opened = base::open_trusted_program("AV1 coder", path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return Fd(*opened);
}

// Starts the coder on the shared file; its pid, or why it could not be started.
std::expected<pid_t, std::string> start_coder(const Fd& program, const Fd& file, const Fd& status) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (::posix_spawn_file_actions_init(&actions) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (::posix_spawnattr_init(&attributes) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return std::unexpected(std::string(std::strerror(errno)));
  }
  int failed = 0;
  const auto step = [&](int result) {
    if (failed == 0 && result != 0) failed = result;
  };
  // Standard input and output are nobody's: the output of a server is its clients' channel. Its
  // errors go where the program's go.
  step(::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
  step(::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0));
  step(::posix_spawn_file_actions_adddup2(&actions, file.fd, FILE_FD));
  step(::posix_spawn_file_actions_adddup2(&actions, status.fd, STATUS_FD));
  step(::posix_spawn_file_actions_adddup2(&actions, program.fd, PROGRAM_FD));
  // Nothing else of this process's reaches the coder, whatever was left open without close-on-exec.
  step(::posix_spawn_file_actions_addclosefrom_np(&actions, PROGRAM_FD + 1));
  // The signals as a program of its own has them: the handlers of this one end with the exec, and
  // what it blocks or ignores is no business of the coder's.
  sigset_t none, every;
  sigemptyset(&none);
  sigfillset(&every);
  step(::posix_spawnattr_setsigmask(&attributes, &none));
  step(::posix_spawnattr_setsigdefault(&attributes, &every));
  step(::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  pid_t child = -1;
  if (failed == 0) {
    const std::string parent = std::to_string(::getpid());
    char name[] = "ostrel-coder";
    char kind[] = "avif";
    char* const argv[] = {name, kind, const_cast<char*>(parent.c_str()), nullptr};
    // The coder's file is run through its descriptor: the file looked at is the one started.
    const std::string through = fmt::format("/proc/self/fd/{}", PROGRAM_FD);
    failed = ::posix_spawn(&child, through.c_str(), &actions, &attributes, argv, environ);
  }
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  if (failed != 0) return std::unexpected(std::string(std::strerror(failed)));
  return child;
}

// What the coder's end tells, once it is reaped.
Coded ended(int status, int file, bool refused, bool made, std::uint64_t limit) {
  const auto short_of_memory = [&] {
    return HeifError{HeifError::Kind::Memory,
                     limit > 0 ? fmt::format("its AV1 coder needed more than the {} MB it was weighed at",
                                             whole_mb(limit))
                               : std::string("its AV1 coder ran out of memory")};
  };
  if (WIFEXITED(status)) {
    const int code = WEXITSTATUS(status);
    // A coder says so once the file is there: an end without it leaves the picture in its place.
    if (code == MADE) {
      if (!made) return std::unexpected(HeifError{HeifError::Kind::Encode, "the AV1 coder handed back no file"});
      return read_back(file);
    }
    if (code == SHORT) return std::unexpected(short_of_memory());
    if (code >= FAILED && code <= FAILED + static_cast<int>(HeifError::Kind::Memory)) {
      auto message = read_back(file);
      return std::unexpected(HeifError{
          static_cast<HeifError::Kind>(code - FAILED),
          message ? std::string(message->begin(), message->end()) : std::string("the AV1 encoder failed")});
    }
    return std::unexpected(HeifError{HeifError::Kind::Encode, "the AV1 coder could not hand its file back"});
  }
  // Refused a block, the encoder may have stopped the process rather than fail.
  if (refused) return std::unexpected(short_of_memory());
  // A limit on memory or time, or a signal sent to it.
  const int signal_number = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return std::unexpected(HeifError{HeifError::Kind::Encode,
                                   fmt::format("the AV1 encoder was stopped by signal {} ({})", signal_number,
                                               signal_number > 0 ? ::strsignal(signal_number) : "unknown")});
}

void reap(pid_t child, int& status) {
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

// Waits for the coder, hearing what it says and asking `watch` meanwhile; a coder that must stop,
// or that has said nothing for too long, is ended and reaped.
Coded wait_for(pid_t child, int file, int status_fd, const AvifWriter::Watch& watch, double expected_seconds,
               std::uint64_t limit, base::memory_account::Charge& picture, base::memory_account::Charge& coder) {
  const Clock::time_point start = Clock::now();
  const std::uint32_t silence_ms = g_silence_ms.load();
  const auto silence = silence_ms > 0 ? std::chrono::milliseconds(silence_ms)
                                      : std::chrono::duration_cast<std::chrono::milliseconds>(SILENCE);
  Clock::time_point heard = start;
  bool refused = false, made = false;
  // Where the system has them, a descriptor of the child wakes the wait as the child ends.
  const Fd handle(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
  int status = 0;
  for (;;) {
    const pid_t gone = ::waitpid(child, &status, WNOHANG);
    if (gone == child) break;
    if (gone < 0 && errno != EINTR)
      return std::unexpected(HeifError{HeifError::Kind::Encode, "the AV1 coder's process was lost"});
    char said[64];
    for (ssize_t n; (n = ::read(status_fd, said, sizeof said)) > 0;) {
      heard = Clock::now();
      for (ssize_t i = 0; i < n; ++i) {
        if (said[i] == SAYS_TAKEN) picture = {};
        if (said[i] == SAYS_REFUSED) refused = true;
        if (said[i] == SAYS_MADE) made = true;
      }
    }
    if (watch.stop && watch.stop()) {
      (void)::kill(child, SIGKILL);
      reap(child, status);
      return std::unexpected(cancelled());
    }
    if (Clock::now() - heard > silence) {
      (void)::kill(child, SIGKILL);
      reap(child, status);
      return std::unexpected(HeifError{
          HeifError::Kind::Encode,
          fmt::format("the AV1 coder (process {}) sent nothing for {} s and was stopped", child,
                      base::format_number(std::chrono::duration<double>(silence).count()))});
    }
    if (watch.progress)
      watch.progress(
          coding_share(std::chrono::duration<double>(Clock::now() - start).count(), expected_seconds));
    pollfd ready[2] = {{status_fd, POLLIN, 0}, {handle.fd, POLLIN, 0}};
    (void)::poll(ready, handle.fd >= 0 ? 2 : 1, static_cast<int>(LOOK.count()));
  }
  // What it said last: a refusal just before it ended.
  char said[64];
  for (ssize_t n; (n = ::read(status_fd, said, sizeof said)) > 0;)
    for (ssize_t i = 0; i < n; ++i) {
      if (said[i] == SAYS_REFUSED) refused = true;
      if (said[i] == SAYS_MADE) made = true;
    }
  // Its memory is free again before the file it handed back is read.
  picture = {};
  coder = {};
  return ended(status, file, refused, made, limit);
}

// ---- The coder's side ----

std::atomic<bool> g_refused{false};

void say(char what) noexcept {
  for (;;) {
    const ssize_t n = ::write(STATUS_FD, &what, 1);
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

// From inside the allocator: a flag and a byte on the pipe, nothing that allocates.
void note_refusal(std::size_t) noexcept {
  g_refused.store(true, std::memory_order_relaxed);
  say(SAYS_REFUSED);
}

// The pages the process holds of its own (what it allocated and wrote, its stacks), from
// /proc/self/statm: resident less what files and shared memory back. Nothing that allocates.
std::uint64_t own_resident() noexcept {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  std::uint64_t fields[3] = {};
  const char* p = text;
  for (std::uint64_t& field : fields) {
    while (*p == ' ') ++p;
    while (*p >= '0' && *p <= '9') field = field * 10 + static_cast<std::uint64_t>(*p++ - '0');
  }
  const std::uint64_t resident = fields[1], shared = fields[2];
  return (resident > shared ? resident - shared : 0) * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// The coder's watch on itself: a beat now and then while the process spends time on the processor,
// and the end of the coding, short of memory, once the pages it holds pass what it was weighed at.
// Its blocks are counted by the memory account as they are allocated, though the encoder writes
// only parts of some: the account's ceiling lies above the weight, to stop a coding that asks for
// far more at once, and the weight bounds what it really holds.
void watch_self(std::uint64_t limit) noexcept {
  // The weight is of what a coding holds beyond a process that codes nothing: what this one held
  // before it began is no part of it. The weight is an estimate from the picture's size and
  // content, which a picture of a shape or content it was not measured on may pass: the coder is
  // stopped only well past it, at twice it and what a process of its own makes for the library
  // (its start, the encoder threads' stacks and heaps), where it would take the machine's memory
  // rather than the budget's.
  const std::uint64_t before = own_resident();
  const std::uint64_t bound = limit > 0 ? base::sat_add(base::sat_mul(limit, std::uint64_t{2}), CODER_OWN) : 0;
  const auto nanoseconds = [](clockid_t clock) {
    timespec used{};
    (void)::clock_gettime(clock, &used);
    return std::int64_t{used.tv_sec} * 1'000'000'000 + used.tv_nsec;
  };
  std::int64_t last = std::numeric_limits<std::int64_t>::min() / 2;
  for (;;) {
    // The time of the other threads, a millisecond of it at least: this one's own looking is no
    // sign of work.
    const std::int64_t now = nanoseconds(CLOCK_PROCESS_CPUTIME_ID) - nanoseconds(CLOCK_THREAD_CPUTIME_ID);
    if (now - last >= 1'000'000) {
      say(SAYS_BEAT);
      last = now;
    }
    if (bound > 0 && own_resident() > base::sat_add(before, bound)) {
      note_refusal(0);
      ::_exit(SHORT);
    }
    std::this_thread::sleep_for(BEAT);
  }
}

// The shared file's head as the coder finds it, checked against the file's size: the parent is of
// this very build, but a head that does not fit is not followed into memory that is not there.
std::optional<SharedHead> head_of(std::span<const std::uint8_t> file) {
  if (file.size() < HEAD_ROOM) return std::nullopt;
  SharedHead head;
  std::memcpy(&head, file.data(), sizeof head);
  if (std::memcmp(head.magic, MAGIC, sizeof MAGIC) != 0 || head.version != VERSION ||
      head.head_size != sizeof(SharedHead) || head.planes == 0 || head.planes > 4)
    return std::nullopt;
  const auto inside = [&](const Piece& piece) {
    return piece.at <= file.size() && piece.size <= file.size() - piece.at;
  };
  for (const Piece& piece : {head.icc, head.exif, head.xmp})
    if (!inside(piece)) return std::nullopt;
  for (std::uint32_t i = 0; i < head.planes; ++i)
    if (!inside(head.plane[i])) return std::nullopt;
  return head;
}

[[noreturn]] void end_with(int code, std::string_view message) noexcept {
  // The message takes the place of the picture, which is the library's by now or no longer needed.
  (void)::ftruncate(FILE_FD, 0);
  if (!write_all(FILE_FD, reinterpret_cast<const std::uint8_t*>(message.data()), message.size()))
    ::_exit(UNWRITTEN);
  ::_exit(code);
}

std::span<const std::uint8_t> g_file;

// The picture is the library's: the shared file's pages go, and the parent hears it.
void picture_taken() {
  (void)::munmap(const_cast<std::uint8_t*>(g_file.data()), g_file.size());
  g_file = {};
  (void)::ftruncate(FILE_FD, 0);
  say(SAYS_TAKEN);
}

}  // namespace

// ---- The parent's side ----

std::expected<SharedPicture, HeifError> SharedPicture::make(const AvifHeader& header, bool ycbcr) {
  const auto refused = [] { return std::unexpected(HeifError{HeifError::Kind::Limit, "cannot allocate the picture"}); };
  SharedHead head;
  std::memcpy(head.magic, MAGIC, sizeof MAGIC);
  head.version = VERSION;
  head.head_size = sizeof(SharedHead);
  std::uint64_t at = HEAD_ROOM;
  const auto place = [&](Piece& piece, const auto& bytes) {
    if (!bytes) return;
    piece.present = 1;
    piece.at = at;
    piece.size = bytes->size();
    at = round_up(at + piece.size, ROW_ALIGN);
  };
  place(head.icc, header.icc_profile);
  place(head.exif, header.exif);
  place(head.xmp, header.xmp);
  at = round_up(at, PAGE);
  const std::uint32_t w = header.width, h = header.height;
  const auto add_plane = [&](std::uint32_t samples, std::uint32_t rows, std::uint64_t row_bytes) {
    const std::uint32_t i = head.planes++;
    head.plane_width[i] = samples;
    head.plane_height[i] = rows;
    head.stride[i] = round_up(row_bytes, ROW_ALIGN);
    head.plane[i] = Piece{at, head.stride[i] * rows, 1};
    at = round_up(at + head.plane[i].size, PAGE);
  };
  if (ycbcr) {
    add_plane(w, h, w);
    add_plane((w + 1) / 2, (h + 1) / 2, (w + 1) / 2);
    add_plane((w + 1) / 2, (h + 1) / 2, (w + 1) / 2);
    if (header.alpha) add_plane(w, h, w);
  } else {
    add_plane(w, h, std::uint64_t{w} * (header.alpha ? 4 : 3) * (header.wide ? 2 : 1));
  }
  const std::uint64_t size = at;
  if (size > std::uint64_t{PTRDIFF_MAX}) return refused();
  const std::uint64_t room = base::memory_account::room();
  base::memory_account::Charge charge(size);
  if (!charge.taken())
    return std::unexpected(HeifError{HeifError::Kind::Memory,
                                     fmt::format("its picture for the AV1 coder needs {} MB and the memory "
                                                 "budget leaves {} MB",
                                                 whole_mb(size), room >> 20)});
  Fd file(::memfd_create("ostrel-avif", MFD_CLOEXEC));
  if (file.fd < 0) return refused();
  // Its pages are had now: a shared page the system cannot give when it is first written ends the
  // process, where this fails.
  const int reserved = ::fallocate(file.fd, 0, 0, static_cast<off_t>(size));
  if (reserved != 0 && (errno != EOPNOTSUPP || ::ftruncate(file.fd, static_cast<off_t>(size)) != 0)) return refused();
  void* map = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, file.fd, 0);
  if (map == MAP_FAILED) return refused();
  auto* bytes = static_cast<std::uint8_t*>(map);
  std::memcpy(bytes, &head, sizeof head);
  const auto copy = [&](const Piece& piece, const auto& from) {
    if (piece.present && piece.size > 0) std::memcpy(bytes + piece.at, from->data(), piece.size);
  };
  copy(head.icc, header.icc_profile);
  copy(head.exif, header.exif);
  copy(head.xmp, header.xmp);
  return SharedPicture(std::exchange(file.fd, -1), bytes, static_cast<std::size_t>(size), std::move(charge));
}

SharedPicture::SharedPicture(SharedPicture&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      map_(std::exchange(other.map_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      charge_(std::move(other.charge_)) {}

SharedPicture& SharedPicture::operator=(SharedPicture&& other) noexcept {
  if (this != &other) {
    unmap();
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    map_ = std::exchange(other.map_, nullptr);
    size_ = std::exchange(other.size_, 0);
    charge_ = std::move(other.charge_);
  }
  return *this;
}

SharedPicture::~SharedPicture() {
  unmap();
  if (fd_ >= 0) ::close(fd_);
}

void SharedPicture::unmap() noexcept {
  if (map_) ::munmap(map_, size_);
  map_ = nullptr;
}

void SharedPicture::seal(const CodingPlan& plan) noexcept {
  reinterpret_cast<SharedHead*>(map_)->plan = plan;
  unmap();
}

Coded code_apart(SharedPicture picture, const CodingPlan& plan, const AvifWriter::Watch& watch,
                 double expected_seconds) {
  if (watch.stop && watch.stop()) return std::unexpected(cancelled());
  auto program = coder_program();
  if (!program) return std::unexpected(HeifError{HeifError::Kind::Unsupported, std::move(program.error())});
  // The coder's memory is held here for its life, beside what the account holds already. The
  // caches and the older history states give way to it as they do to a door's work, which they
  // may do only while the session is between requests.
  base::memory_account::Charge coder;
  if (plan.limit > 0) {
    const Clock::time_point until = Clock::now() + ROOM_WAIT;
    std::optional<base::memory_account::Wanting> wanting;
    for (;;) {
      coder = base::memory_account::Charge(plan.limit);
      if (coder.taken()) break;
      const std::uint64_t room = base::memory_account::room();
      // The save was admitted beside the other works at its weight: what the account lacks is the
      // session's own (its history, its caches), which gives way at its next door.
      if (Clock::now() > until) {
        coder = base::memory_account::Charge::anyway(plan.limit);
        break;
      }
      if (watch.stop && watch.stop()) return std::unexpected(cancelled());
      if (!wanting) wanting.emplace(plan.limit);
      (void)base::memory_account::give_way(plan.limit - std::min(plan.limit, room));
      std::this_thread::sleep_for(LOOK);
    }
  }
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0)
    return std::unexpected(HeifError{HeifError::Kind::Encode,
                                     fmt::format("cannot start the AV1 coder: {}", std::strerror(errno))});
  Fd listen(pipe_ends[0]);
  Fd tell(pipe_ends[1]);
  (void)::fcntl(listen.fd, F_SETFL, O_NONBLOCK);
  const Fd program_fd = above(program->fd);
  const Fd file_fd = above(picture.fd());
  Fd status_fd = above(tell.fd);
  tell = Fd();
  if (program_fd.fd < 0 || file_fd.fd < 0 || status_fd.fd < 0)
    return std::unexpected(HeifError{HeifError::Kind::Encode,
                                     fmt::format("cannot start the AV1 coder: {}", std::strerror(errno))});
  picture.seal(plan);
  // The picture's pages are held here until the coder has made them the library's.
  base::memory_account::Charge pages = picture.take_charge();
  auto child = start_coder(program_fd, file_fd, status_fd);
  if (!child)
    return std::unexpected(
        HeifError{HeifError::Kind::Encode, fmt::format("cannot start the AV1 coder: {}", child.error())});
  status_fd = Fd();
  return wait_for(*child, picture.fd(), listen.fd, watch, expected_seconds, plan.limit, pages, coder);
}

float coding_share(double elapsed, double expected) noexcept {
  if (!(elapsed > 0)) return 0;
  if (!(expected > 0)) expected = 1;
  return static_cast<float>(0.9 * elapsed / (elapsed + expected / 2));
}

TestCodings test_codings() noexcept {
  return TestCodings{g_hold.load(), g_limit.load(), g_silence_ms.load()};
}

}  // namespace ostrel::heif::detail

namespace ostrel::heif {

void hold_codings_apart_for_tests(bool hold) noexcept { detail::g_hold.store(hold); }
void limit_codings_for_tests(std::uint64_t bytes) noexcept { detail::g_limit.store(bytes); }
void coder_silence_for_tests(std::uint32_t milliseconds) noexcept { detail::g_silence_ms.store(milliseconds); }

void coder_main(int argc, char** argv) noexcept {
  using namespace detail;
  // It goes when its parent goes, whatever ends the parent.
  (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (argc < 3 || std::string_view(argv[1]) != "avif" || ::getppid() != std::atoi(argv[2])) ::_exit(UNWRITTEN);
  (void)::close(PROGRAM_FD);
  struct stat st {};
  if (::fstat(FILE_FD, &st) != 0 || st.st_size <= 0) ::_exit(UNWRITTEN);
  void* map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, FILE_FD, 0);
  if (map == MAP_FAILED) end_with(FAILED + static_cast<int>(HeifError::Kind::Encode), "the picture cannot be mapped");
  g_file = std::span(static_cast<const std::uint8_t*>(map), static_cast<std::size_t>(st.st_size));
  const std::optional<SharedHead> head = head_of(g_file);
  if (!head) end_with(FAILED + static_cast<int>(HeifError::Kind::Encode), "the AV1 coder is of another build than the program");
  if (head->plan.limit > 0) {
    base::memory_account::set_ceiling(base::sat_add(base::sat_mul(head->plan.limit, std::uint64_t{4}), CODER_OWN));
    base::memory_account::set_refusal_notice(note_refusal);
  }
  try {
    std::thread(watch_self, head->plan.limit).detach();
  } catch (const std::system_error&) {
    // Without a thread for it the coding sends no beats, and is taken for stuck after a while.
  }
  say(SAYS_BEAT);
  while (head->plan.hold) ::pause();
  try {
    Coded coded = code_shared(*head, g_file, picture_taken);
    if (!coded) {
      if (g_refused.load()) end_with(SHORT, coded.error().message);
      end_with(FAILED + static_cast<int>(coded.error().kind), coded.error().message);
    }
    if (g_file.data()) picture_taken();
    if (!write_all(FILE_FD, coded->data(), coded->size())) ::_exit(UNWRITTEN);
    say(SAYS_MADE);
    ::_exit(MADE);
  } catch (const std::bad_alloc&) {
    end_with(SHORT, "out of memory");
  } catch (const std::exception& e) {
    end_with(FAILED + static_cast<int>(HeifError::Kind::Encode), e.what());
  } catch (...) {
    ::_exit(UNWRITTEN);
  }
}

}  // namespace ostrel::heif
