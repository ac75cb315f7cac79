#pragma once
// A heap of our own for the program's large blocks: the tiles, which the pool's workers make and
// free by the thousand, and the big buffers beside them. It lies in one range of address space
// asked for huge pages once (beside a second one of small pages, for the blocks made under
// SmallPages), so a tile lies in huge pages whichever thread made it, and it hands
// out whole 64 KiB units, a freed block joining the free blocks beside it so that any later block
// may take its pages again (as a tile takes those of the decoded picture it was read from). malloc
// keeps its arenas as glibc sets them up for the small blocks: the threads of the codecs we call (an
// AV1 encoder's dozen, say) each allocate those from their own instead of waiting on one lock.
//
// Its bookkeeping lies outside the blocks but for a free block's place in its list, which is
// checked before it is followed: a block freed twice, a write past a block's end into a free one
// or into a freed block ends the program with a message instead of handing one block out twice.
// Under AddressSanitizer the free blocks and the ends of the held ones are poisoned.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ostrel::base::block_heap {

namespace detail {
// The start of the heap's range; zero until enable() has set it up.
extern std::atomic<std::uintptr_t> start;
inline constexpr std::size_t RESERVED = std::size_t{64} << 30;
}  // namespace detail

// Blocks from this size up to LARGEST come from the heap once it is set up.
inline constexpr std::size_t SMALLEST = std::size_t{64} << 10;
// Larger ones are mapped on their own by malloc and returned when freed, as glibc does.
inline constexpr std::size_t LARGEST = std::size_t{256} << 20;

// Sets the heap up: made once by main, with prefer_huge_pages, before any other thread starts. A
// library never calls it: embedders keep their allocator. False (and the heap unused) where the
// address space is limited or cannot be had. The program's malloc takes its large blocks from here
// (apps/ostrel-cli/src/large_blocks.cpp).
bool enable() noexcept;

// Whether enable() has set the heap up.
bool enabled() noexcept;

// A block of at least `bytes`, aligned to 64 KiB, when SMALLEST <= bytes <= LARGEST and the heap is
// set up and has room; null otherwise (the caller then takes the block from malloc).
void* allocate(std::size_t bytes) noexcept;

// Takes back `block` and returns true when it lies in the heap; false (and nothing done) for any
// other address. An address in the heap that is not a block held now (freed already, or inside
// one) ends the program with a message.
bool give_back(void* block) noexcept;

// Whether `block` lies in the heap: asked of every block the program frees, so it is inline.
inline bool owns(const void* block) noexcept {
  const std::uintptr_t at = detail::start.load(std::memory_order_relaxed);
  return at != 0 && reinterpret_cast<std::uintptr_t>(block) - at < detail::RESERVED;
}

// While one lives on a thread, the blocks that thread makes lie in small pages: for a library that
// asks for large blocks and writes only part of each (an AV1 encoder's buffers), where the kernel
// would zero a whole huge page for every part it writes. Its blocks are freed as any others.
class SmallPages {
 public:
  SmallPages() noexcept;
  ~SmallPages();
  SmallPages(const SmallPages&) = delete;
  SmallPages& operator=(const SmallPages&) = delete;
};

// The bytes that the heap's `block` holds and may be written (at least what was asked for it; just
// that under AddressSanitizer).
std::size_t size_of(const void* block) noexcept;

// The bytes of the free blocks below the heap's top, those whose pages went back before among them
// (as malloc counts its own).
std::size_t free_bytes() noexcept;

// The bytes whose pages may still be resident though no block holds them: the free blocks not
// given back yet and the written room above the top.
std::size_t slack_bytes() noexcept;

// Gives the pages of the free blocks, and of the room above the top that was written, back to the
// system; the blocks are used again later, their pages mapped afresh as they are written.
void trim() noexcept;

}  // namespace ostrel::base::block_heap
