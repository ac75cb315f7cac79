#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ostrel/automation/headless.hpp"
#include "ostrel/base/block_heap.hpp"

namespace ostrel::automation {
namespace {

#if defined(__SANITIZE_ADDRESS__) || !defined(__GLIBC__)
constexpr bool GLIBC_HEAP = false;
#else
constexpr bool GLIBC_HEAP = true;
#endif

// Free room inside the heap, below a block that stays taken so that the room is not at its top:
// what a finished input leaves between the blocks the process still holds.
struct FreedRoom {
  static constexpr std::size_t BLOCK = 64 << 10;  // small enough for the heap, not a mapping
  std::vector<void*> blocks;
  void* fence = nullptr;

  explicit FreedRoom(std::size_t bytes) {
    for (std::size_t i = 0; i <= bytes / BLOCK; ++i) {
      blocks.push_back(std::malloc(BLOCK));
      std::memset(blocks.back(), 1, BLOCK);  // the pages are there
    }
    fence = blocks.back();
    blocks.pop_back();
    for (void* b : blocks) std::free(b);
  }
  ~FreedRoom() { std::free(fence); }

  // Resident pages among the whole pages inside the freed blocks.
  std::size_t resident_pages() const {
    const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in(BLOCK / page);
    std::size_t n = 0;
    for (void* b : blocks) {
      const auto at = reinterpret_cast<std::uintptr_t>(b);
      // The first page holds the allocator's own record of the free block.
      const std::uintptr_t from = ((at + page - 1) & ~(page - 1)) + page, to = (at + BLOCK) & ~(page - 1);
      if (to <= from || ::mincore(reinterpret_cast<void*>(from), to - from, in.data()) != 0) continue;
      for (std::size_t i = 0; i < (to - from) / page; ++i) n += in[i] & 1;
    }
    return n;
  }
};

// Between the inputs of a batch the free pages stay while there are no more of them than the bound,
// and go back to the system once there are.
TEST(ReleaseMemory, KeepsFreePagesUpToTheBound) {
  if (!GLIBC_HEAP) GTEST_SKIP() << "the heap is not glibc's";
  const std::size_t room = std::size_t{32} << 20;
  {
    FreedRoom freed(room);
    const std::size_t before = freed.resident_pages();
    ASSERT_GT(before, 0u);
    release_memory(std::size_t{1} << 40);
    EXPECT_EQ(freed.resident_pages(), before);
  }
  {
    FreedRoom freed(room);
    const std::size_t before = freed.resident_pages();
    ASSERT_GT(before, 0u);
    release_memory(room / 2);
    EXPECT_LT(freed.resident_pages(), before / 2);
  }
  {
    FreedRoom freed(room);
    const std::size_t before = freed.resident_pages();
    ASSERT_GT(before, 0u);
    release_memory();
    EXPECT_LT(freed.resident_pages(), before / 2);
  }
}

// The block heap's free blocks (the tiles of a finished input) are held to the same bound.
TEST(ReleaseMemory, KeepsFreeBlocksOfTheBlockHeapUpToTheBound) {
  if (!GLIBC_HEAP) GTEST_SKIP() << "the heap is not glibc's";
  if (!base::block_heap::enable()) GTEST_SKIP() << "no room for the block heap here";
  constexpr std::size_t tile = std::size_t{256} << 10, count = 64, room = tile * count;
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  auto resident = [&](const std::vector<void*>& blocks) {
    std::vector<unsigned char> in(tile / page);
    std::size_t n = 0;
    for (void* b : blocks) {
      if (::mincore(b, tile, in.data()) != 0) continue;
      for (const unsigned char c : in) n += c & 1;
    }
    return n;
  };
  struct Case {
    std::size_t keep_free;
    bool kept;
  };
  for (const Case c : {Case{std::size_t{1} << 40, true}, Case{room / 2, false}}) {
    std::vector<void*> blocks;
    for (std::size_t i = 0; i < count; ++i) {
      blocks.push_back(base::block_heap::allocate(tile));
      std::memset(blocks.back(), 1, tile);
    }
    void* fence = base::block_heap::allocate(tile);
    for (void* b : blocks) base::block_heap::give_back(b);
    const std::size_t before = resident(blocks);
    ASSERT_GT(before, 0u);
    release_memory(c.keep_free);
    if (c.kept) {
      EXPECT_EQ(resident(blocks), before) << c.keep_free;
    } else {
      EXPECT_LT(resident(blocks), before / 2) << c.keep_free;
    }
    base::block_heap::give_back(fence);
  }
}

}  // namespace
}  // namespace ostrel::automation
