#include "ostrel/format/atomic/temp_registry.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace ostrel::format::atomic {
namespace {

// More saves than this under way at once are rare; those beyond it are not held.
constexpr std::size_t TEMP_SLOTS = 64;

// The states of a slot.
constexpr int SLOT_FREE = 0;
constexpr int SLOT_FILLING = 1;  // being written by the thread that registers it
constexpr int SLOT_HELD = 2;
constexpr int SLOT_CLAIMED = 3;   // taken by the handler, which removes the file; never reused after
constexpr int SLOT_RENAMING = 4;  // being renamed over its target
constexpr int SLOT_REMOVED = 5;   // its file removed for a stopped work; free once its holder lets go

struct TempSlot {
  std::atomic<int> state{SLOT_FREE};
  std::atomic<std::uint64_t> owner{0};
  int dir = AT_FDCWD;
  char path[PATH_MAX] = {};
};
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the table without locks");

std::array<TempSlot, TEMP_SLOTS> temp_table;
std::atomic<std::size_t> placed_files{0};
std::atomic<TerminationNotice> termination_notice{nullptr};
thread_local std::uint64_t t_owner = 0;
std::atomic<std::uint64_t> last_owner{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free && std::atomic<TerminationNotice>::is_always_lock_free);

int take_temp_slot(int dir, std::string_view path) noexcept {
  if (path.empty() || path.size() >= PATH_MAX || path.find('\0') != std::string_view::npos) return -1;
  for (std::size_t i = 0; i < TEMP_SLOTS; ++i) {
    int expected = SLOT_FREE;
    if (!temp_table[i].state.compare_exchange_strong(expected, SLOT_FILLING, std::memory_order_acquire))
      continue;
    temp_table[i].dir = dir;
    temp_table[i].owner.store(t_owner, std::memory_order_relaxed);
    std::memcpy(temp_table[i].path, path.data(), path.size());
    temp_table[i].path[path.size()] = '\0';
    temp_table[i].state.store(SLOT_HELD, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

// The saves under way, named; a slot is free, being filled or emptied by its owner, or held.
constexpr std::size_t SAVE_SLOTS = 64;
constexpr std::size_t SAVE_NAME = 256;

struct SaveSlot {
  std::atomic<int> state{SLOT_FREE};
  std::size_t size = 0;
  char name[SAVE_NAME] = {};
};

std::array<SaveSlot, SAVE_SLOTS> save_table;

extern "C" void remove_temporaries_and_end(int signal_number) {
  const int saved = errno;
  const std::size_t found_in_place = remove_registered_temporaries();
  if (const TerminationNotice notice = termination_notice.load())
    notice(signal_number, placed_files.load() + found_in_place);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  (void)::sigaction(signal_number, &fallback, nullptr);
  // Blocked while this handler runs: it is delivered, with its default action, as the handler returns.
  (void)::raise(signal_number);
  errno = saved;
}

}  // namespace

TempRegistration::TempRegistration(const std::filesystem::path& temp) noexcept {
  try {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(temp, ec);
    slot_ = take_temp_slot(AT_FDCWD, (ec ? temp : absolute).native());
  } catch (...) {
    slot_ = -1;
  }
}

TempRegistration::TempRegistration(int folder_fd, std::string_view name) noexcept
    : slot_(folder_fd < 0 ? -1 : take_temp_slot(folder_fd, name)) {}

TempRegistration::TempRegistration(TempRegistration&& other) noexcept : slot_(other.slot_) {
  other.slot_ = -1;
}

TempRegistration& TempRegistration::operator=(TempRegistration&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = other.slot_;
    other.slot_ = -1;
  }
  return *this;
}

TempRegistration::~TempRegistration() {
  release();
}

void TempRegistration::release() noexcept {
  if (slot_ < 0) return;
  std::atomic<int>& state = temp_table[static_cast<std::size_t>(slot_)].state;
  // A slot the handler claimed stays claimed: the process is ending.
  for (const int from : {SLOT_HELD, SLOT_RENAMING, SLOT_REMOVED}) {
    int expected = from;
    if (state.compare_exchange_strong(expected, SLOT_FREE, std::memory_order_acq_rel)) break;
  }
  slot_ = -1;
}

void TempRegistration::renaming() noexcept {
  if (slot_ < 0) return;
  int expected = SLOT_HELD;
  (void)temp_table[static_cast<std::size_t>(slot_)].state.compare_exchange_strong(expected, SLOT_RENAMING,
                                                                                  std::memory_order_acq_rel);
}

void TempRegistration::renamed() noexcept {
  // Counted before the slot is let go: a handler that comes in between counts the file twice
  // rather than not at all.
  placed_files.fetch_add(1);
  release();
}

SaveUnderWay::SaveUnderWay(std::string_view name) noexcept {
  for (std::size_t i = 0; i < SAVE_SLOTS; ++i) {
    int expected = SLOT_FREE;
    if (!save_table[i].state.compare_exchange_strong(expected, SLOT_FILLING, std::memory_order_acquire))
      continue;
    SaveSlot& slot = save_table[i];
    std::size_t size = std::min(name.size(), SAVE_NAME);
    // Cut between characters.
    while (size < name.size() && size > 0 && (static_cast<unsigned char>(name[size]) & 0xc0) == 0x80) --size;
    slot.size = size;
    std::memcpy(slot.name, name.data(), slot.size);
    slot.state.store(SLOT_HELD, std::memory_order_release);
    slot_ = static_cast<int>(i);
    return;
  }
}

SaveUnderWay::SaveUnderWay(SaveUnderWay&& other) noexcept : slot_(other.slot_) {
  other.slot_ = -1;
}

SaveUnderWay& SaveUnderWay::operator=(SaveUnderWay&& other) noexcept {
  if (this != &other) {
    this->~SaveUnderWay();
    slot_ = other.slot_;
    other.slot_ = -1;
  }
  return *this;
}

SaveUnderWay::~SaveUnderWay() {
  if (slot_ < 0) return;
  save_table[static_cast<std::size_t>(slot_)].state.store(SLOT_FREE, std::memory_order_release);
  slot_ = -1;
}

void for_each_save_under_way(void (*each)(std::string_view name) noexcept) noexcept {
  for (const SaveSlot& slot : save_table)
    if (slot.state.load(std::memory_order_acquire) == SLOT_HELD) each(std::string_view(slot.name, slot.size));
}

TempOwner::TempOwner(std::uint64_t work) noexcept : previous_(t_owner) { t_owner = work; }

TempOwner::~TempOwner() { t_owner = previous_; }

std::uint64_t TempOwner::next() noexcept { return last_owner.fetch_add(1, std::memory_order_relaxed) + 1; }

std::size_t remove_temporaries_of(std::uint64_t work) noexcept {
  if (work == 0) return 0;
  std::size_t removed = 0;
  for (TempSlot& slot : temp_table) {
    if (slot.owner.load(std::memory_order_relaxed) != work) continue;
    int state = SLOT_HELD;
    if (!slot.state.compare_exchange_strong(state, SLOT_REMOVED, std::memory_order_acquire)) continue;
    const int saved = errno;
    if (::unlinkat(slot.dir, slot.path, 0) == 0 ||
        (errno == EISDIR && ::unlinkat(slot.dir, slot.path, AT_REMOVEDIR) == 0))
      ++removed;
    errno = saved;
  }
  return removed;
}

std::size_t remove_registered_temporaries() noexcept {
  std::size_t in_place = 0;
  std::array<bool, TEMP_SLOTS> folders{};
  for (std::size_t i = 0; i < TEMP_SLOTS; ++i) {
    TempSlot& slot = temp_table[i];
    int state = SLOT_HELD;
    if (!slot.state.compare_exchange_strong(state, SLOT_CLAIMED, std::memory_order_acquire)) {
      if (state != SLOT_RENAMING ||
          !slot.state.compare_exchange_strong(state, SLOT_CLAIMED, std::memory_order_acquire))
        continue;
    }
    const int saved = errno;
    if (::unlinkat(slot.dir, slot.path, 0) != 0) {
      // Linux refuses to unlink a folder with EISDIR: it goes once the files in it are gone.
      if (errno == EISDIR) {
        folders[i] = true;
      } else if (errno == ENOENT && state == SLOT_RENAMING) {
        // A temporary that is gone while it was being renamed is the target now.
        ++in_place;
      }
    }
    errno = saved;
  }
  for (std::size_t i = 0; i < TEMP_SLOTS; ++i) {
    if (!folders[i]) continue;
    const int saved = errno;
    (void)::unlinkat(temp_table[i].dir, temp_table[i].path, AT_REMOVEDIR);
    errno = saved;
  }
  return in_place;
}

std::size_t files_put_in_place() noexcept {
  return placed_files.load();
}

void set_termination_notice(TerminationNotice notice) noexcept {
  termination_notice.store(notice);
}

std::span<const int> termination_signals() noexcept {
  static constexpr int ENDING[] = {SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                   SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPIPE, SIGPOLL, SIGPWR};
  return ENDING;
}

void remove_temporaries_on_termination_signals() noexcept {
  for (const int signal_number : termination_signals()) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0) continue;
    // Ignored (nohup, a background job) or handled by someone else: left as it is.
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = remove_temporaries_and_end;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    (void)::sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace ostrel::format::atomic
