#include "ostrel/base/block_heap.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <mutex>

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

// The first and the last unit of every block below the top hold its length in units and whether
// it is free; the pages of a free block whose COLD bit is set went back to the system (all but the
// first, which holds the block's place in its list).
constexpr std::uint32_t FREE = 1u << 31, COLD = 1u << 30, LENGTH = COLD - 1;

struct Node {
  Node* prev;
  Node* next;
};

std::atomic<std::uintptr_t>& base = detail::start;

// One of the two heaps.
struct Heap {
  std::size_t offset;  // of its first unit from the base
  bool huge;           // its pages asked for as huge pages
  std::mutex lock;
  // Everything below is under `lock`.
  std::size_t top = 0;          // units below it are blocks, allocated or free
  std::size_t writable = 0;     // units below it may be written
  std::size_t touched_end = 0;  // units from `top` up to here may hold resident pages
  std::size_t free_units = 0;   // in free blocks below the top
  Node* lists[LISTED + 1] = {};  // by length; [0] holds the longer blocks
  std::uint64_t listed = 0;      // bit length - 1 set while lists[length] holds a block
  // A 2 MiB table of zero pages until blocks are made.
  std::uint32_t tags[UNITS] = {};
  std::atomic<std::size_t> free_count{0};

  std::uint8_t* address(std::size_t unit) const noexcept {
    return reinterpret_cast<std::uint8_t*>(base.load(std::memory_order_relaxed) + offset + unit * UNIT);
  }

  std::size_t unit_of(const void* p) const noexcept {
    return (reinterpret_cast<std::uintptr_t>(p) - base.load(std::memory_order_relaxed) - offset) / UNIT;
  }

  Node*& list_for(std::size_t length) noexcept { return lists[length <= LISTED ? length : 0]; }

  void mark(std::size_t start, std::size_t length, std::uint32_t flags) noexcept {
    tags[start] = static_cast<std::uint32_t>(length) | flags;
    tags[start + length - 1] = static_cast<std::uint32_t>(length) | flags;
  }

  void insert(std::size_t start, std::size_t length, std::uint32_t cold) noexcept {
    mark(start, length, FREE | cold);
    auto* node = reinterpret_cast<Node*>(address(start));
    Node*& head = list_for(length);
    node->prev = nullptr;
    node->next = head;
    if (head) head->prev = node;
    head = node;
    if (length <= LISTED) listed |= std::uint64_t{1} << (length - 1);
  }

  void unlink(std::size_t start, std::size_t length) noexcept {
    auto* node = reinterpret_cast<Node*>(address(start));
    if (node->prev) {
      node->prev->next = node->next;
    } else {
      list_for(length) = node->next;
      if (!node->next && length <= LISTED) listed &= ~(std::uint64_t{1} << (length - 1));
    }
    if (node->next) node->next->prev = node->prev;
  }

  // Takes `want` units from the start of the free block at `start`; what is left stays free.
  std::size_t take(std::size_t start, std::size_t want) noexcept {
    const std::size_t length = tags[start] & LENGTH;
    const std::uint32_t cold = tags[start] & COLD;
    unlink(start, length);
    if (length > want) insert(start + want, length - want, cold);
    mark(start, want, 0);
    free_units -= want;
    free_count.store(free_units, std::memory_order_relaxed);
    return start;
  }

  void give_back_pages(std::size_t from, std::size_t to) noexcept {
    if (to > from) (void)::madvise(address(from), (to - from) * UNIT, MADV_DONTNEED);
  }

  std::uint8_t* grow(std::size_t want) noexcept {
    if (top + want > writable) {
      const std::size_t step = (top + want - writable + STEP - 1) / STEP * STEP;
      if (writable + step > UNITS) return nullptr;
      void* at = address(writable);
      if (::mprotect(at, step * UNIT, PROT_READ | PROT_WRITE) != 0) return nullptr;
      // Asked before any of it is written; only advice, so a kernel without huge pages keeps small ones.
      if (huge) (void)::madvise(at, step * UNIT, MADV_HUGEPAGE);
      writable += step;
    }
    const std::size_t start = top;
    top += want;
    if (top > touched_end) touched_end = top;
    mark(start, want, 0);
    return address(start);
  }

  void* allocate(std::size_t want) noexcept {
    std::lock_guard held(lock);
    // The shortest listed free block that is long enough, else the first long one that is, else new
    // room at the top.
    if (want <= LISTED) {
      if (const std::uint64_t fit = listed & (~std::uint64_t{0} << (want - 1)))
        return address(take(unit_of(lists[std::countr_zero(fit) + 1]), want));
    }
    for (Node* node = lists[0]; node; node = node->next) {
      const std::size_t start = unit_of(node);
      if ((tags[start] & LENGTH) >= want) return address(take(start, want));
    }
    return grow(want);
  }

  void give_back(void* block) noexcept {
    std::lock_guard held(lock);
    std::size_t start = unit_of(block);
    std::size_t length = tags[start] & LENGTH;
    // A block freed twice, or an address inside a block, is left alone rather than joined twice into
    // the lists.
    if ((tags[start] & FREE) || length == 0 || start >= top || address(start) != block) return;
    free_units += length;
    // Joined with the free blocks on either side.
    if (start > 0 && (tags[start - 1] & FREE)) {
      const std::size_t before = tags[start - 1] & LENGTH;
      unlink(start - before, before);
      start -= before;
      length += before;
    }
    if (start + length < top && (tags[start + length] & FREE)) {
      const std::size_t after = tags[start + length] & LENGTH;
      unlink(start + length, after);
      length += after;
    }
    if (start + length == top) {
      // Back to the room above the top, whose written pages beyond the pad go back now.
      top = start;
      free_units -= length;
      if (touched_end > top + KEPT_ABOVE_TOP) {
        give_back_pages(top + KEPT_ABOVE_TOP, touched_end);
        touched_end = top + KEPT_ABOVE_TOP;
      }
    } else {
      insert(start, length, 0);
    }
    free_count.store(free_units, std::memory_order_relaxed);
  }

  void trim() noexcept {
    std::lock_guard held(lock);
    for (Node* head : lists) {
      for (Node* node = head; node; node = node->next) {
        const std::size_t start = unit_of(node);
        if (tags[start] & COLD) continue;
        const std::size_t length = tags[start] & LENGTH;
        (void)::madvise(reinterpret_cast<std::uint8_t*>(node) + PAGE, length * UNIT - PAGE, MADV_DONTNEED);
        mark(start, length, FREE | COLD);
      }
    }
    give_back_pages(top, touched_end);
    touched_end = top;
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
  base.store(start, std::memory_order_release);
  return true;
}

bool enabled() noexcept { return base.load(std::memory_order_relaxed) != 0; }

void* allocate(std::size_t bytes) noexcept {
  if (bytes < SMALLEST || bytes > LARGEST || base.load(std::memory_order_acquire) == 0) return nullptr;
  return (small_scopes ? small_heap : huge_heap).allocate((bytes + UNIT - 1) / UNIT);
}

bool give_back(void* block) noexcept {
  if (!owns(block)) return false;
  heap_of(block).give_back(block);
  return true;
}

std::size_t size_of(const void* block) noexcept {
  // A block's tags do not change while it is held, and it is held by the caller.
  const Heap& heap = heap_of(block);
  return (heap.tags[heap.unit_of(block)] & LENGTH) * UNIT;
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
