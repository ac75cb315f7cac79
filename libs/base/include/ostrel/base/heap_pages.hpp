#pragma once
// Huge pages for the heap. On the virtual machines this program runs on, the first write to each
// fresh page costs far more than the write itself, and the cost is paid per page: a 2 MiB page pays
// it once where 4 KiB pages pay it 512 times. The kernel gives huge pages only to memory that asks
// for them, and glibc's allocator asks only when told by a tunable that is read as the process
// starts; so the program sets its allocator up at run time instead: the first thread's heap grown in
// large steps, each step asked for huge pages before it is written. The tiles, which the pool's
// workers make, have a heap of their own (block_heap.hpp); the other threads keep the arenas glibc
// gives them.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ostrel::base {

// The program's allocator settings, made once by main before any other thread starts (after
// block_heap::enable, whose heap lets the other threads keep their own arenas). A library never
// calls it: embedders keep the allocator as they set it.
void prefer_huge_pages() noexcept;

// Asks for huge pages for whatever the heap has grown by since the last call; nothing unless
// prefer_huge_pages ran. The helpers that allocate large buffers and tiles call it right after they
// allocate and before they write, so a step of growth is advised before most of it is touched.
void advise_heap_growth() noexcept;

// Whether a range of `bytes` about to be written is worth asking for huge pages. Where the kernel
// makes a fault in such a range wait while it compacts memory for a huge page (its defrag setting
// for advised ranges), only while its free blocks of a huge page or more hold the range twice over:
// on a machine whose memory is cut up by earlier runs, the compaction costs more than the small
// pages' faults it saves. Elsewhere always. Only decides: the callers advise.
bool huge_pages_pay(std::size_t bytes) noexcept;
// Asks for huge pages over [at, at + bytes) where huge_pages_pay says they pay: only advice, so a
// kernel without them keeps small pages.
void advise_huge_pages(void* at, std::size_t bytes) noexcept;

namespace detail {
// What huge_pages_pay reads, open for tests: the bytes in free blocks of a huge page or more in the
// text of /proc/buddyinfo, and whether the text of the defrag setting makes a fault in an advised
// range wait for compaction.
std::uint64_t free_huge_bytes_in(std::string_view buddyinfo) noexcept;
bool advised_faults_compact_in(std::string_view defrag) noexcept;
// From now on huge_pages_pay answers yes without asking the kernel: for tests of where the advice
// goes, which the machine's state at the time would otherwise decide.
void assume_huge_pages_pay() noexcept;
}  // namespace detail

// The bytes of malloc's free blocks in every arena, less the room at the top of each heap (most of
// which was never written, the heaps growing by large steps).
std::size_t free_below_tops() noexcept;

// Gives malloc's free blocks back to the system when they hold more than `keep` bytes: what a
// measure of the process's resident memory should not count as held.
void trim_small_blocks(std::size_t keep) noexcept;

}  // namespace ostrel::base
