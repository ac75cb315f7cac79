#include "ostrel/base/mapped_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>
#include <atomic>
#include <mutex>


#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

namespace ostrel::base {
namespace {

// The mappings the guard watches; a file that finds every slot taken is read the ordinary way.
struct Slot {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> damaged{false};
};
// Documents being read and every system font file.
constexpr std::size_t SLOTS = 512;
std::array<Slot, SLOTS> slots;
std::mutex slots_lock;
struct sigaction previous {};

void on_bus_error(int signal, siginfo_t* info, void* context) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (Slot& slot : slots) {
    const std::uintptr_t begin = slot.begin.load(), end = slot.end.load();
    if (begin == 0 || at < begin || at >= end) continue;
    // Zero pages from the faulting page to the end of the mapping: the read that faulted runs
    // again and finds them.
    const std::uintptr_t page = at & ~(static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)) - 1);
    void* zeros = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros == MAP_FAILED) break;
    slot.damaged.store(true);
    return;
  }
  // Not ours: whoever handled the signal before handles it, else it ends the process as it would have.
  if (previous.sa_flags & SA_SIGINFO) {
    previous.sa_sigaction(signal, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
  } else {
    ::signal(SIGBUS, SIG_DFL);
  }
}

bool install_guard() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, &previous) == 0;
  }();
  return installed;
}

}  // namespace

std::optional<MappedFile> MappedFile::open(const std::string& path, bool populate) {
  struct Fd {
    int fd;
    ~Fd() {
      if (fd >= 0) ::close(fd);
    }
    int get() const { return fd; }
  } fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (fd.get() < 0) return std::nullopt;
  return open_descriptor(fd.get(), populate);
}

std::optional<MappedFile> MappedFile::open_descriptor(int fd, bool populate) {
  if (!install_guard()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return std::nullopt;
  const auto size = static_cast<std::size_t>(st.st_size);
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t length = (size + page - 1) / page * page;
  int index = -1;
  {
    const std::lock_guard hold(slots_lock);
    for (std::size_t i = 0; i < SLOTS; ++i) {
      if (slots[i].begin.load() == 0 && slots[i].end.load() == 0) {
        index = static_cast<int>(i);
        slots[i].end.store(1);  // taken, not yet watched
        break;
      }
    }
  }
  if (index < 0) return std::nullopt;
  Slot& slot = slots[static_cast<std::size_t>(index)];
  // The page tables are filled in one call rather than a fault per page.
  void* data = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | (populate ? MAP_POPULATE : 0), fd, 0);
  if (data == MAP_FAILED) {
    slot.end.store(0);
    return std::nullopt;
  }
  slot.damaged.store(false);
  slot.end.store(reinterpret_cast<std::uintptr_t>(data) + length);
  slot.begin.store(reinterpret_cast<std::uintptr_t>(data));
  return MappedFile(static_cast<const std::uint8_t*>(data), size, length, index);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(other.data_), size_(other.size_), length_(other.length_), slot_(other.slot_) {
  other.data_ = nullptr;
  other.slot_ = -1;
}

bool MappedFile::damaged() const noexcept {
  return slot_ >= 0 && slots[static_cast<std::size_t>(slot_)].damaged.load();
}

void MappedFile::drop_pages() const noexcept {
  if (slot_ >= 0 && !damaged()) ::madvise(const_cast<std::uint8_t*>(data_), length_, MADV_DONTNEED);
}

std::size_t MappedFile::page_size() noexcept {
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return page;
}

namespace {

// Whole pages inside [from, to), the last page counted whole when `to` reaches the end of the bytes.
std::pair<std::size_t, std::size_t> pages_within(std::size_t from, std::size_t to, std::size_t size,
                                                 std::size_t length) {
  const std::size_t page = MappedFile::page_size();
  const std::size_t begin = std::min(length, (from + page - 1) / page * page);
  const std::size_t end = to >= size ? length : to / page * page;
  return {begin, std::max(begin, end)};
}

}  // namespace

void MappedFile::drop_pages(std::size_t from, std::size_t to) const noexcept {
  if (slot_ < 0 || damaged()) return;
  const auto [begin, end] = pages_within(from, to, size_, length_);
  if (begin < end) ::madvise(const_cast<std::uint8_t*>(data_) + begin, end - begin, MADV_DONTNEED);
}

MappedFile::Fill MappedFile::fill_pages(std::size_t from, std::size_t to) const noexcept {
  if (slot_ < 0 || damaged()) return Fill::Failed;
  const std::size_t page = page_size();
  const std::size_t begin = std::min(length_, from / page * page);
  const std::size_t end = std::min(length_, (std::min(to, size_) + page - 1) / page * page);
  if (begin >= end) return Fill::Done;
  if (::madvise(const_cast<std::uint8_t*>(data_) + begin, end - begin, MADV_POPULATE_READ) == 0) return Fill::Done;
  // Older kernels do not know the advice; a page past a shortened file's end is not filled.
  return errno == EINVAL ? Fill::Unsupported : Fill::Failed;
}

MappedFile::~MappedFile() {
  if (slot_ < 0) return;
  Slot& slot = slots[static_cast<std::size_t>(slot_)];
  slot.begin.store(0);
  ::munmap(const_cast<std::uint8_t*>(data_), length_);
  slot.end.store(0);
}

}  // namespace ostrel::base
