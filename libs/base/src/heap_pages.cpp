#include "ostrel/base/heap_pages.hpp"

#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ostrel/base/block_heap.hpp"

namespace ostrel::base {
namespace {

// The heap grows by at least this much at a time, and keeps this much free room at its top when it
// gives memory back. Untouched room costs address space only.
constexpr int GROWTH_STEP = 256 << 20;
// Below this a block comes from the heap (and is used again once freed) rather than from a mapping
// of its own that is returned on free and faulted in afresh by the next one.
constexpr int OWN_MAPPING_FROM = 256 << 20;

}  // namespace

void set_up_malloc() noexcept {
  static std::atomic<bool> done{false};
  if (done.exchange(true)) return;
  // Without the block heap (an embedder's program, or one whose address space is limited, where the
  // heaps glibc makes for each thread would take 64 MiB of it apiece) the tiles come from malloc:
  // one heap for every thread, so that the pool's workers take them from the one that grows by
  // large steps. With it, the other threads keep their arenas.
  if (!block_heap::enabled()) (void)::mallopt(M_ARENA_MAX, 1);
  (void)::mallopt(M_MMAP_THRESHOLD, OWN_MAPPING_FROM);
  // Under a limit on the address space, room that is reserved but never written would count
  // against it: there the heap grows by what it needs.
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY)
    (void)::mallopt(M_TOP_PAD, GROWTH_STEP);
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

}  // namespace ostrel::base
