#include "ostrel/base/block_heap.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "ostrel/base/heap_pages.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace ostrel::base::block_heap {

// Set once before other threads start.
std::atomic<std::uintptr_t> detail::start{0};

namespace {

constexpr std::size_t UNIT = SMALLEST;
constexpr std::size_t RESERVE = detail::RESERVED;
// The reserved range holds two heaps side by side: the first in huge pages, the second in small
// ones (the blocks made while a SmallPages lives on the thread).
constexpr std::size_t HALF = RESERVE / 2;
constexpr std::size_t UNITS = HALF / UNIT;
// The reserved range is made writable by this many units at a time (64 MiB).
constexpr std::size_t STEP = 1024;
// Room above the top that keeps its pages when blocks there are freed, as glibc keeps a top pad.
constexpr std::size_t KEPT_ABOVE_TOP = LARGEST / UNIT;
// Free blocks of up to this many units are listed by their length; longer ones share one list.
constexpr std::size_t LISTED = 64;
constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
constexpr std::size_t PAGE = 4096;

#if defined(__SANITIZE_ADDRESS__)
// Poisoned bytes past the end of every block, so that a write past its end is reported even where
// the block after it is held.
constexpr std::size_t REDZONE = 4096;
void poison(const void* at, std::size_t n) noexcept { ASAN_POISON_MEMORY_REGION(at, n); }
void unpoison(const void* at, std::size_t n) noexcept { ASAN_UNPOISON_MEMORY_REGION(at, n); }
#else
constexpr std::size_t REDZONE = 0;
void poison(const void*, std::size_t) noexcept {}
void unpoison(const void*, std::size_t) noexcept {}
#endif

// The first and the last unit of every block below the top hold its length in units and whether it
// is held or free, the first one marked as such; every other unit's tag is zero, so that only the
// first unit of a held block is taken back. The pages of a free block whose COLD bit is set went
// back to the system (all but the first, which holds the block's place in its list).
constexpr std::uint32_t FREE = 1u << 31, COLD = 1u << 30, HELD = 1u << 29, FIRST = 1u << 28, LENGTH = FIRST - 1;

// A free block's place in its list, in its first bytes: the first units of the blocks before and
// after it in the list, plus one (zero for none), and a word that no write into the block is likely
// to leave matching the two.
struct Node {
  std::uint64_t check;
  std::uint64_t prev;
  std::uint64_t next;
};

std::atomic<std::uintptr_t>& base = detail::start;

[[noreturn]] void corrupted(const char* what, const void* at) noexcept {
  char text[256];
  const int n = std::snprintf(text, sizeof text, "ostrel-cli: block heap: %s (%p)\n", what, at);
  if (n > 0) (void)!::write(STDERR_FILENO, text, static_cast<std::size_t>(n));
  std::abort();
}

constexpr const char* NOT_HELD = "freeing a block that is not held: freed already, or an address inside a block";
constexpr const char* OVERWRITTEN =
    "a free block was written: past the end of the block before it, or after it was freed";

// Gives the pages of [at, at + n) back; false when they could not be.
bool release(void* at, std::size_t n, bool huge) noexcept {
  if (n == 0 || ::madvise(at, n, MADV_DONTNEED) == 0) return true;
  // Refused (a seccomp profile that allows no madvise): fresh pages mapped over the range let the
  // written ones go all the same, asked for huge pages again where they were (which the same
  // profile may refuse too).
  if (::mmap(at, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0) ==
      MAP_FAILED)
    return false;
  if (huge) (void)::madvise(at, n, MADV_HUGEPAGE);
  return true;
}

// One of the two heaps.
struct Heap {
  std::size_t offset;  // of its first unit from the base
  bool huge;           // its pages asked for as huge pages
  std::mutex lock;
  // Everything below is under `lock`.
  std::size_t top = 0;          // units below it are blocks, held or free
  std::size_t writable = 0;     // units below it may be written
  std::size_t touched_end = 0;  // units from `top` up to here may hold resident pages
  std::size_t free_units = 0;   // in free blocks below the top
  std::size_t cold_units = 0;   // of those, in blocks whose pages went back (as far as is known)
  // The first unit, plus one, of each list's first block, by length; [0] holds the longer blocks.
  std::size_t lists[LISTED + 1] = {};
  std::uint64_t listed = 0;            // bit length - 1 set while lists[length] holds a block
  std::uint64_t key = 0;               // set once with the range
  // Tables of zero pages until blocks are made.
  std::uint32_t tags[UNITS] = {};
#if defined(__SANITIZE_ADDRESS__)
  std::uint32_t slack[UNITS] = {};  // a held block's bytes past what was asked for it
#endif
  std::atomic<std::size_t> free_count{0};
  // The units whose pages may be resident though no block holds them: the free blocks not known to
  // be cold, and the room above the top that was written.
  std::atomic<std::size_t> slack_count{0};

  void counted() noexcept {
    free_count.store(free_units, std::memory_order_relaxed);
    slack_count.store(free_units - std::min(cold_units, free_units) + (touched_end - top), std::memory_order_relaxed);
  }

  std::uint8_t* address(std::size_t unit) const noexcept {
    return reinterpret_cast<std::uint8_t*>(base.load(std::memory_order_relaxed) + offset + unit * UNIT);
  }

  std::size_t unit_of(const void* p) const noexcept {
    return (reinterpret_cast<std::uintptr_t>(p) - base.load(std::memory_order_relaxed) - offset) / UNIT;
  }

  std::size_t& list_for(std::size_t length) noexcept { return lists[length <= LISTED ? length : 0]; }

  void mark(std::size_t start, std::size_t length, std::uint32_t flags) noexcept {
    tags[start + length - 1] = static_cast<std::uint32_t>(length) | flags;
    tags[start] = static_cast<std::uint32_t>(length) | flags | FIRST;
  }

  void unmark(std::size_t start, std::size_t length) noexcept {
    tags[start] = 0;
    tags[start + length - 1] = 0;
  }

  std::uint64_t check_of(std::size_t unit, std::uint64_t prev, std::uint64_t next) const noexcept {
    return key ^ (unit * 0x9E3779B97F4A7C15u) ^ std::rotl(prev * 0xC2B2AE3D27D4EB4Fu, 21) ^
           std::rotl(next * 0x165667B19E3779F9u, 42);
  }

  void store(std::size_t unit, std::uint64_t prev, std::uint64_t next) noexcept {
    const Node node{check_of(unit, prev, next), prev, next};
    void* at = address(unit);
    unpoison(at, sizeof node);
    std::memcpy(at, &node, sizeof node);
    poison(at, sizeof node);
  }

  // The place of the free block at `unit` (a link's unit is checked by the same means), or the end
  // of the program when the block is not free or its first bytes were written since it was listed.
  Node node_of(std::size_t unit) const noexcept {
    if (unit >= top || (tags[unit] & (FREE | FIRST)) != (FREE | FIRST)) corrupted(OVERWRITTEN, address(unit));
    Node node;
    const void* at = address(unit);
    unpoison(at, sizeof node);
    std::memcpy(&node, at, sizeof node);
    poison(at, sizeof node);
    if (node.check != check_of(unit, node.prev, node.next)) corrupted(OVERWRITTEN, at);
    return node;
  }

  void insert(std::size_t start, std::size_t length, std::uint32_t cold) noexcept {
    mark(start, length, FREE | cold);
    std::size_t& head = list_for(length);
    store(start, 0, head);
    if (head) {
      const Node next = node_of(head - 1);
      store(head - 1, start + 1, next.next);
    }
    head = start + 1;
    if (length <= LISTED) listed |= std::uint64_t{1} << (length - 1);
  }

  void unlink(std::size_t start, std::size_t length) noexcept {
    const Node node = node_of(start);
    if (node.prev) {
      const Node prev = node_of(node.prev - 1);
      if (prev.next != start + 1) corrupted(OVERWRITTEN, address(start));
      store(node.prev - 1, prev.prev, node.next);
    } else {
      std::size_t& head = list_for(length);
      if (head != start + 1) corrupted(OVERWRITTEN, address(start));
      head = node.next;
      if (!node.next && length <= LISTED) listed &= ~(std::uint64_t{1} << (length - 1));
    }
    if (node.next) {
      const Node next = node_of(node.next - 1);
      if (next.prev != start + 1) corrupted(OVERWRITTEN, address(start));
      store(node.next - 1, node.prev, next.next);
    }
  }

  // Takes `want` units from the start of the free block at `start`; what is left stays free.
  std::size_t take(std::size_t start, std::size_t want) noexcept {
    const std::size_t length = tags[start] & LENGTH;
    const std::uint32_t cold = tags[start] & COLD;
    unlink(start, length);
    if (length > want) insert(start + want, length - want, cold);
    mark(start, want, HELD);
    free_units -= want;
    if (cold) cold_units -= std::min(cold_units, want);
    counted();
    return start;
  }

  bool give_back_pages(std::size_t from, std::size_t to) noexcept {
    return to <= from || release(address(from), (to - from) * UNIT, huge);
  }

  std::size_t grow(std::size_t want) noexcept {
    if (top + want > writable) {
      const std::size_t step = (top + want - writable + STEP - 1) / STEP * STEP;
      if (writable + step > UNITS) return UNITS;
      void* at = address(writable);
      if (::mprotect(at, step * UNIT, PROT_READ | PROT_WRITE) != 0) return UNITS;
      // Asked before any of it is written; only advice, so a kernel without huge pages keeps small ones.
      if (huge) advise_huge_pages(at, step * UNIT);
      poison(at, step * UNIT);
      writable += step;
    }
    const std::size_t start = top;
    top += want;
    if (top > touched_end) touched_end = top;
    mark(start, want, HELD);
    counted();
    return start;
  }

  std::size_t find(std::size_t want) noexcept {
    // The shortest listed free block that is long enough, else the first long one that is, else new
    // room at the top.
    if (want <= LISTED) {
      if (const std::uint64_t fit = listed & (~std::uint64_t{0} << (want - 1)))
        return take(lists[std::countr_zero(fit) + 1] - 1, want);
    }
    for (std::size_t link = lists[0]; link;) {
      const std::size_t start = link - 1;
      const Node node = node_of(start);
      if ((tags[start] & LENGTH) >= want) return take(start, want);
      link = node.next;
    }
    return grow(want);
  }

  void* allocate(std::size_t bytes) noexcept {
    const std::size_t want = (bytes + REDZONE + UNIT - 1) / UNIT;
    std::lock_guard held(lock);
    const std::size_t start = find(want);
    if (start == UNITS) return nullptr;
    std::uint8_t* block = address(start);
    unpoison(block, bytes);
#if defined(__SANITIZE_ADDRESS__)
    slack[start] = static_cast<std::uint32_t>(want * UNIT - bytes);
#endif
    return block;
  }

  void give_back(void* block) noexcept {
    std::lock_guard held(lock);
    std::size_t start = unit_of(block);
    // A block freed twice (even one joined since with a free neighbour, whose first unit's tag was
    // cleared then) or an address inside a block.
    if (start >= top || address(start) != block || (tags[start] & (HELD | FIRST)) != (HELD | FIRST))
      corrupted(NOT_HELD, block);
    std::size_t length = tags[start] & LENGTH;
    poison(block, length * UNIT);
    unmark(start, length);
    free_units += length;
    // Joined with the free blocks on either side; a cold one joined is counted warm from then on,
    // as the joined block is listed.
    const auto warmed = [&](std::size_t at, std::size_t units) {
      if (tags[at] & COLD) cold_units -= std::min(cold_units, units);
    };
    if (start > 0 && (tags[start - 1] & FREE)) {
      const std::size_t before = tags[start - 1] & LENGTH;
      warmed(start - before, before);
      unlink(start - before, before);
      unmark(start - before, before);
      start -= before;
      length += before;
    }
    if (start + length < top && (tags[start + length] & FREE)) {
      const std::size_t after = tags[start + length] & LENGTH;
      warmed(start + length, after);
      unlink(start + length, after);
      unmark(start + length, after);
      length += after;
    }
    if (start + length == top) {
      // Back to the room above the top, whose written pages beyond the pad go back now.
      top = start;
      free_units -= length;
      if (touched_end > top + KEPT_ABOVE_TOP && give_back_pages(top + KEPT_ABOVE_TOP, touched_end))
        touched_end = top + KEPT_ABOVE_TOP;
    } else {
      insert(start, length, 0);
    }
    counted();
  }

  void trim() noexcept {
    std::lock_guard held(lock);
    for (const std::size_t head : lists) {
      for (std::size_t link = head; link;) {
        const std::size_t start = link - 1;
        link = node_of(start).next;
        if (tags[start] & COLD) continue;
        const std::size_t length = tags[start] & LENGTH;
        // A block whose pages could not go back is left as it is, and is counted as before.
        if (release(address(start) + PAGE, length * UNIT - PAGE, huge)) {
          mark(start, length, FREE | COLD);
          cold_units += length;
        }
      }
    }
    if (give_back_pages(top, touched_end)) touched_end = top;
    counted();
  }
};

constinit Heap heaps[2] = {{.offset = 0, .huge = true}, {.offset = HALF, .huge = false}};
Heap& huge_heap = heaps[0];
Heap& small_heap = heaps[1];

// How many SmallPages live on this thread.
thread_local unsigned small_scopes = 0;

Heap& heap_of(const void* block) noexcept {
  return reinterpret_cast<std::uintptr_t>(block) - base.load(std::memory_order_relaxed) < HALF ? huge_heap
                                                                                              : small_heap;
}

}  // namespace

SmallPages::SmallPages() noexcept { ++small_scopes; }

SmallPages::~SmallPages() { --small_scopes; }

bool enable() noexcept {
  if (base.load(std::memory_order_relaxed) != 0) return true;
  // Reserved address space counts against a limit on it, and the allocation checks measure their
  // room by it: under such a limit large blocks come from malloc.
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return false;
  void* p = ::mmap(nullptr, RESERVE + HUGE_PAGE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t start = (at + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  if (start > at) (void)::munmap(p, start - at);
  if (const std::uintptr_t tail = at + RESERVE + HUGE_PAGE - (start + RESERVE); tail > 0)
    (void)::munmap(reinterpret_cast<void*>(start + RESERVE), tail);
  // The check words differ from run to run, so that no input can be made to write matching ones.
  std::uint64_t key = 0;
  if (::getrandom(&key, sizeof key, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof key))
    key = start ^ static_cast<std::uint64_t>(std::time(nullptr)) * 0x9E3779B97F4A7C15u;
  for (Heap& heap : heaps) heap.key = key;
  // A child forked while another thread holds a lock would wait on it for ever.
  (void)::pthread_atfork(
      [] {
        huge_heap.lock.lock();
        small_heap.lock.lock();
      },
      [] {
        small_heap.lock.unlock();
        huge_heap.lock.unlock();
      },
      [] {
        small_heap.lock.unlock();
        huge_heap.lock.unlock();
      });
#if defined(__SANITIZE_ADDRESS__)
  // The blocks hold pointers to the sanitizer's own blocks, which would be taken for leaks unless
  // their writable pages are looked through.
  __lsan_register_root_region(reinterpret_cast<void*>(start), RESERVE);
#endif
  base.store(start, std::memory_order_release);
  return true;
}

bool enabled() noexcept { return base.load(std::memory_order_relaxed) != 0; }

void* allocate(std::size_t bytes) noexcept {
  if (bytes < SMALLEST || bytes > LARGEST || base.load(std::memory_order_acquire) == 0) return nullptr;
  return (small_scopes ? small_heap : huge_heap).allocate(bytes);
}

bool give_back(void* block) noexcept {
  if (!owns(block)) return false;
  heap_of(block).give_back(block);
  return true;
}

std::size_t size_of(const void* block) noexcept {
  // A block's tags do not change while it is held, and it is held by the caller.
  const Heap& heap = heap_of(block);
  const std::size_t unit = heap.unit_of(block);
  const std::size_t bytes = (heap.tags[unit] & LENGTH) * UNIT;
#if defined(__SANITIZE_ADDRESS__)
  return bytes - heap.slack[unit];
#else
  return bytes;
#endif
}

std::size_t slack_bytes() noexcept {
  return (huge_heap.slack_count.load(std::memory_order_relaxed) +
          small_heap.slack_count.load(std::memory_order_relaxed)) *
         UNIT;
}

std::size_t free_bytes() noexcept {
  return (huge_heap.free_count.load(std::memory_order_relaxed) + small_heap.free_count.load(std::memory_order_relaxed)) *
         UNIT;
}

void trim() noexcept {
  if (base.load(std::memory_order_relaxed) == 0) return;
  for (Heap& heap : heaps) heap.trim();
}

}  // namespace ostrel::base::block_heap
