#pragma once
// The program's settings of glibc's allocator. Its large blocks come from the block heap
// (block_heap.hpp), and the threads other than the first keep the arenas glibc gives them; the
// first thread's heap grows by large steps, so that it seldom stops the other threads' page faults
// to grow, and blocks up to a few hundred megabytes are taken from it and used again once freed
// rather than mapped afresh, each of their pages faulted in anew.

#include <cstddef>

namespace ostrel::base {

// The program's allocator settings, made once by main before any other thread starts (after
// block_heap::enable, whose heap lets the other threads keep their own arenas). A library never
// calls it: embedders keep the allocator as they set it.
void set_up_malloc() noexcept;

// The bytes of malloc's free blocks in every arena, less the room at the top of each heap (most of
// which was never written, the heaps growing by large steps).
std::size_t free_below_tops() noexcept;

}  // namespace ostrel::base
