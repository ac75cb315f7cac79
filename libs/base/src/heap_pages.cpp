#include "ostrel/base/heap_pages.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ostrel/base/block_heap.hpp"

extern "C" {
void* __libc_malloc(std::size_t) noexcept;
void __libc_free(void*) noexcept;
}

namespace ostrel::base {
namespace {

// The heap grows by at least this much at a time, and keeps this much free room at its top when it
// gives memory back: few growth steps, each advised while untouched. Untouched room costs address
// space only.
constexpr int GROWTH_STEP = 256 << 20;
// Below this a block comes from the heap (and is used again once freed) rather than from a mapping
// of its own that is returned on free and faulted in afresh by the next one; only larger blocks
// are mapped, and the big-buffer helpers advise those themselves.
constexpr int OWN_MAPPING_FROM = 256 << 20;

constexpr std::uintptr_t HUGE_PAGE = 2 << 20;

std::atomic<bool> enabled{false};
// The program break up to which the heap has been advised.
std::atomic<std::uintptr_t> advised{0};
std::atomic<bool> huge_pages_assumed{false};

std::uintptr_t program_break() noexcept { return reinterpret_cast<std::uintptr_t>(::sbrk(0)); }

// Only advice: a kernel without transparent huge pages refuses it and the pages stay small.
void advise(std::uintptr_t from, std::uintptr_t to) noexcept {
  constexpr std::uintptr_t page = 4096;
  from = (from + page - 1) & ~(page - 1);
  to &= ~(page - 1);
  if (to > from) advise_huge_pages(reinterpret_cast<void*>(from), to - from);
}

// The text of a small kernel file (as much as `size` holds), empty when it cannot be read.
std::string_view read_text(const char* path, char* buffer, std::size_t size) noexcept {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::size_t n = 0;
  for (ssize_t got; n + 1 < size && (got = ::read(fd, buffer + n, size - 1 - n)) > 0;)
    n += static_cast<std::size_t>(got);
  ::close(fd);
  return {buffer, n};
}

}  // namespace

void prefer_huge_pages() noexcept {
  if (enabled.exchange(true)) return;
  // Without the block heap (an embedder's program, or one whose address space is limited, where the
  // heaps glibc makes for each thread would take 64 MiB of it apiece) the tiles come from malloc:
  // one heap for every thread, so that the pool's workers take them from the heap advised here.
  // With it, the other threads keep their arenas.
  if (!block_heap::enabled()) (void)::mallopt(M_ARENA_MAX, 1);
  (void)::mallopt(M_MMAP_THRESHOLD, OWN_MAPPING_FROM);
  // Under a limit on the address space the room at the top is taken from the limit whether or not
  // it is ever written: a step of 256 MiB would leave a small limit nothing for the picture itself.
  // The heap then grows by what is asked of it, as glibc's does unset.
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) {
    advised.store(program_break(), std::memory_order_relaxed);
    return;
  }
  (void)::mallopt(M_TOP_PAD, GROWTH_STEP);
  // The first step now, advised before any of it is written; its room stays at the top of the heap
  // for what the run allocates next. The block that makes the step is just larger than the room
  // left at the top, so the heap must grow. The allocator writes its bookkeeping at the start and
  // the end of that block before the step can be advised, and a huge-page range that already holds
  // a small page keeps small pages; so the break is first moved (the allocator takes a break moved
  // under it as room it does not own) to where the block ends just below a huge-page boundary,
  // and what the run allocates past that boundary lies in huge pages.
  const std::size_t block = (::mallinfo2().keepcost + 4096 + 15) & ~std::size_t{15};
  const std::uintptr_t start = program_break();
  const std::uintptr_t boundary = (start + block + 64 + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  (void)::sbrk(static_cast<std::intptr_t>(boundary - (block + 64) - start));
  const std::uintptr_t before = program_break();
  // glibc's own allocator: the program's malloc would take a block this large from the block heap.
  void* volatile first = ::__libc_malloc(block);  // volatile: the pair is not optimised away
  ::__libc_free(first);
  const std::uintptr_t after = program_break();
  advise(std::max(before, boundary), after);
  advised.store(after, std::memory_order_relaxed);
}

namespace detail {

bool advised_faults_compact_in(std::string_view defrag) noexcept {
  const std::size_t open = defrag.find('['), close = defrag.find(']');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  const std::string_view chosen = defrag.substr(open + 1, close - open - 1);
  return chosen == "always" || chosen == "madvise" || chosen == "defer+madvise";
}

// A line per zone of the free blocks of each order, smallest first.
std::uint64_t free_huge_bytes_in(std::string_view buddyinfo) noexcept {
  constexpr unsigned HUGE_ORDER = 9;  // 2 MiB of 4 KiB pages
  std::uint64_t bytes = 0;
  for (std::size_t at = 0; at < buddyinfo.size();) {
    std::size_t end = buddyinfo.find('\n', at);
    if (end == std::string_view::npos) end = buddyinfo.size();
    std::string_view line = buddyinfo.substr(at, end - at);
    at = end + 1;
    const std::size_t zone = line.find("zone");
    if (zone == std::string_view::npos) continue;
    line.remove_prefix(zone + 4);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    line.remove_prefix(std::min(line.find(' '), line.size()));  // the zone's name
    for (unsigned order = 0; !line.empty(); ++order) {
      while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
      std::uint64_t count = 0;
      const auto [next, ec] = std::from_chars(line.data(), line.data() + line.size(), count);
      if (ec != std::errc{}) break;
      line.remove_prefix(static_cast<std::size_t>(next - line.data()));
      if (order >= HUGE_ORDER && order < 40) bytes += count << (order + 12);
    }
  }
  return bytes;
}

void assume_huge_pages_pay() noexcept { huge_pages_assumed.store(true, std::memory_order_relaxed); }

}  // namespace detail

bool huge_pages_pay(std::size_t bytes) noexcept {
  if (huge_pages_assumed.load(std::memory_order_relaxed)) return true;
  static const bool compact = [] {
    char text[256];
    return detail::advised_faults_compact_in(
        read_text("/sys/kernel/mm/transparent_hugepage/defrag", text, sizeof text));
  }();
  if (!compact) return true;
  char text[4096];
  const std::string_view buddyinfo = read_text("/proc/buddyinfo", text, sizeof text);
  return buddyinfo.empty() || detail::free_huge_bytes_in(buddyinfo) / 2 >= bytes;
}

void advise_huge_pages(void* at, std::size_t bytes) noexcept {
  if (huge_pages_pay(bytes)) (void)::madvise(at, bytes, MADV_HUGEPAGE);
}

void advise_heap_growth() noexcept {
  if (!enabled.load(std::memory_order_relaxed)) return;
  const std::uintptr_t top = program_break();
  std::uintptr_t seen = advised.load(std::memory_order_relaxed);
  while (top != seen) {
    if (advised.compare_exchange_weak(seen, top, std::memory_order_relaxed)) {
      // A heap that shrank only moves the mark down: what grows again from there is new memory.
      if (top > seen) advise(seen, top);
      return;
    }
  }
}

std::size_t free_below_tops() noexcept {
  // Only malloc_info tells the free blocks of each arena from the room at the top of its heaps:
  // one line for each run of bin sizes, with the bytes it holds.
  char* text = nullptr;
  std::size_t length = 0;
  std::FILE* out = ::open_memstream(&text, &length);
  if (!out) return 0;
  const bool told = ::malloc_info(0, out) == 0;
  std::fclose(out);
  std::size_t total = 0;
  if (told && text) {
    for (const char* line = text; line && *line; line = std::strchr(line, '\n')) {
      while (*line == '\n' || *line == ' ') ++line;
      if (std::strncmp(line, "<size ", 6) != 0 && std::strncmp(line, "<unsorted ", 10) != 0) continue;
      if (const char* at = std::strstr(line, "total=\""); at && at < std::strchr(line, '>'))
        total += std::strtoull(at + 7, nullptr, 10);
    }
  }
  std::free(text);
  return total;
}

void trim_small_blocks(std::size_t keep) noexcept {
#if defined(__GLIBC__)
  if (free_below_tops() > keep) ::malloc_trim(0);
#else
  (void)keep;
#endif
}

}  // namespace ostrel::base
