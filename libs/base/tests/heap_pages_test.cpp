#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ostrel/base/big_buffer.hpp"
#include "ostrel/base/block_heap.hpp"
#include "ostrel/base/heap_pages.hpp"

namespace ostrel::base {
namespace {

// The "VmFlags" line of the mapping that holds `p`, from /proc/self/smaps; empty when none holds it.
std::string mapping_flags(const void* p) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    unsigned long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2 && line.find(' ') > line.find('-')) {
      inside = at >= from && at < to;
      continue;
    }
    if (inside && line.starts_with("VmFlags:")) return line;
  }
  return {};
}

// The /proc/self/maps line of the mapping that holds `p`; empty when none holds it.
std::string maps_line(const void* p) {
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2 && at >= from && at < to) return line;
  }
  return {};
}

// The first address of the mapping that holds `p`; 0 when none holds it.
std::uintptr_t mapping_start(const void* p) {
  unsigned long from = 0;
  return std::sscanf(maps_line(p).c_str(), "%lx-", &from) == 1 ? from : 0;
}

// The name at the end of the maps line of the mapping that holds `p` ("[heap]" for the program
// break's heap); empty for an anonymous mapping or none.
std::string mapping_name(const void* p) {
  std::istringstream fields(maps_line(p));
  std::string field, name;
  for (int i = 0; fields >> field; ++i)
    if (i >= 5) name = field;
  return name;
}

// How many of the pages of [p, p + n) are resident.
std::size_t resident_pages(const void* p, std::size_t n) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const auto from = reinterpret_cast<std::uintptr_t>(p) / page * page;
  const auto to = (reinterpret_cast<std::uintptr_t>(p) + n) / page * page;
  std::vector<unsigned char> in((to - from) / page);
  if (::mincore(reinterpret_cast<void*>(from), to - from, in.data()) != 0) return 0;
  std::size_t count = 0;
  for (const unsigned char c : in) count += c & 1;
  return count;
}

bool has_flag(const std::string& flags, const char* flag) {
  std::istringstream words(flags);
  for (std::string w; words >> w;)
    if (w == flag) return true;
  return false;
}

// These settings shape glibc's heap; AddressSanitizer replaces that allocator with its own, which
// takes nothing from the program break and ignores the tunables.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool GLIBC_HEAP = false;
#else
constexpr bool GLIBC_HEAP = true;
#endif

// Where the advice goes is tested whatever the machine's free memory looks like now.
const bool huge_assumed = (detail::assume_huge_pages_pay(), true);
// As main does it: the block heap first, so that the other threads keep their arenas.
const bool block_heap_ready = block_heap::enable();

TEST(HeapPages, HeapGrowthIsAskedForHugePages) {
  if (!GLIBC_HEAP) GTEST_SKIP() << "the heap is not glibc's";
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled"))
    GTEST_SKIP() << "this kernel has no transparent huge pages";
  prefer_huge_pages();
  prefer_huge_pages();  // a second call changes nothing

  // Blocks up to a few hundred megabytes come from the heap, below the program break, and the room
  // the first growth step made is advised already.
  std::vector<std::uint8_t> first;
  first.reserve(std::size_t{100} << 20);
  EXPECT_LT(reinterpret_cast<std::uintptr_t>(first.data()), reinterpret_cast<std::uintptr_t>(::sbrk(0)));
  EXPECT_TRUE(has_flag(mapping_flags(first.data() + (std::size_t{50} << 20)), "hg"))
      << mapping_flags(first.data() + (std::size_t{50} << 20));
  // The advised room begins on a huge-page boundary, so no part of it is left to small pages.
  EXPECT_EQ(mapping_start(first.data() + (std::size_t{50} << 20)) % (std::uintptr_t{2} << 20), 0u);

  // More than the room left: the heap grows, by a plain allocation, and the next helper that
  // allocates advises the growth before the grown memory is written. The last page of `second` lies
  // beyond the room the first step made.
  std::vector<std::uint8_t> second;
  second.reserve(std::size_t{200} << 20);
  const auto tile = mapped_bytes(std::size_t{256} << 10);
  for (const std::uint8_t* p : std::initializer_list<const std::uint8_t*>{second.data() + (std::size_t{200} << 20) - 4096, tile.data()})
    EXPECT_TRUE(has_flag(mapping_flags(p), "hg")) << mapping_flags(p);
}

// The two kernel texts huge_pages_pay goes by: free blocks of a huge page (order 9) or more count,
// whatever the zones and however many orders the kernel lists; only the defrag settings under
// which an advised fault waits for compaction say so.
TEST(HeapPages, HugePagesArePaidForFromTheFreeBlocksTheKernelLists) {
  const struct {
    const char* buddyinfo;
    std::uint64_t mib;
  } free_blocks[] = {
      {"Node 0, zone      DMA      0      0      0      0      0      0      0      0      1      1      3 \n"
       "Node 0, zone   Normal   5171  27500  14191  11487   7290   2733   1381    620    333    292    159 \n",
       2 + 12 + 292 * 2 + 159 * 4},
      {"Node 0, zone    DMA32   3983   2389   1658   1611   1219    943    711    472    278      0      0 \n", 0},
      // Orders up to 12, and a second node.
      {"Node 0, zone Normal 1 1 1 1 1 1 1 1 1 1 1 1 1\nNode 1, zone Normal 0 0 0 0 0 0 0 0 0 2 0 0 1\n",
       2 + 4 + 8 + 16 + 2 * 2 + 16},
      {"", 0},
      {"garbage\nNode 0, zone\n", 0},
  };
  for (const auto& c : free_blocks)
    EXPECT_EQ(detail::free_huge_bytes_in(c.buddyinfo), c.mib << 20) << c.buddyinfo;
  const struct {
    const char* defrag;
    bool compacts;
  } settings[] = {
      {"always defer defer+madvise [madvise] never\n", true},
      {"[always] defer defer+madvise madvise never\n", true},
      {"always defer [defer+madvise] madvise never\n", true},
      {"always [defer] defer+madvise madvise never\n", false},
      {"always defer defer+madvise madvise [never]\n", false},
      {"", false},
  };
  for (const auto& c : settings) EXPECT_EQ(detail::advised_faults_compact_in(c.defrag), c.compacts) << c.defrag;
}

// The threads other than the first allocate from arenas of their own, as glibc gives them: an
// encoder's threads do not wait on one lock.
TEST(HeapPages, OtherThreadsKeepArenasOfTheirOwn) {
  if (!GLIBC_HEAP) GTEST_SKIP() << "the heap is not glibc's";
  if (!block_heap_ready) GTEST_SKIP() << "no room for the block heap here";
  prefer_huge_pages();
  void* mine = std::malloc(100);
  void* theirs = nullptr;
  std::thread([&] { theirs = std::malloc(100); }).join();
  EXPECT_EQ(mapping_name(mine), "[heap]");
  EXPECT_NE(mapping_name(theirs), "[heap]");
  std::free(theirs);
  std::free(mine);
}

// Free blocks below the tops of the heaps count, the room at the top does not.
TEST(HeapPages, FreeBlocksBelowTheTopsAreCounted) {
  if (!GLIBC_HEAP) GTEST_SKIP() << "the heap is not glibc's";
  prefer_huge_pages();  // a block of this size comes from the heap, not a mapping of its own
  constexpr std::size_t n = std::size_t{1} << 20;
  for (const bool on_another_thread : {false, true}) {
    auto run = [&] {
      // volatile: the compiler may not take the pairs away
      void* volatile freed = std::malloc(n);
      void* volatile fence = std::malloc(n);  // keeps the freed block off the top
      std::memset(freed, 1, n);
      const std::size_t before = free_below_tops();
      std::free(freed);
      // Less what the count's own text takes from the freed block.
      EXPECT_GE(free_below_tops(), before + n - (std::size_t{64} << 10)) << on_another_thread;
      std::free(fence);
    };
    if (on_another_thread) {
      std::thread(run).join();
    } else {
      run();
    }
  }
}

class BlockHeap : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!block_heap::enable()) GTEST_SKIP() << "no room for the block heap here";
  }
  static constexpr std::size_t UNIT = block_heap::SMALLEST;
  // The bytes of a block that takes `units` (from 2) units of the heap, the sanitized build's
  // poisoned page past each block's end included.
  static constexpr std::size_t span(std::size_t units) { return units * UNIT - 4096; }
};

// Which requests the heap serves: the sizes between its bounds, each rounded up to whole units.
TEST_F(BlockHeap, ServesTheSizesBetweenItsBounds) {
  struct Case {
    std::size_t bytes;
    bool served;
  };
  for (const Case c : {Case{1, false}, Case{UNIT - 1, false}, Case{UNIT, true}, Case{UNIT + 1, true},
                       Case{3 * UNIT, true}, Case{block_heap::LARGEST, true}, Case{block_heap::LARGEST + 1, false}}) {
    void* b = block_heap::allocate(c.bytes);
    EXPECT_EQ(b != nullptr, c.served) << c.bytes;
    if (!b) continue;
    EXPECT_TRUE(block_heap::owns(b));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % UNIT, 0u) << c.bytes;
    EXPECT_GE(block_heap::size_of(b), c.bytes);
    // Every byte asked for may be written.
    std::memset(b, 0xA5, c.bytes);
    EXPECT_TRUE(block_heap::give_back(b));
  }
  void* elsewhere = std::malloc(UNIT);
  EXPECT_FALSE(block_heap::owns(elsewhere));
  EXPECT_FALSE(block_heap::give_back(elsewhere));
  std::free(elsewhere);
}

// A freed block joins the free blocks beside it, and a longer free block is split for a shorter
// request: the pages of freed blocks are taken again whatever the sizes.
TEST_F(BlockHeap, FreedBlocksAreJoinedAndSplit) {
  auto* a = static_cast<std::uint8_t*>(block_heap::allocate(span(7)));
  auto* b = static_cast<std::uint8_t*>(block_heap::allocate(span(7)));
  auto* c = static_cast<std::uint8_t*>(block_heap::allocate(span(7)));
  void* fence = block_heap::allocate(span(2));
  ASSERT_EQ(b, a + 7 * UNIT);
  ASSERT_EQ(c, b + 7 * UNIT);
  const std::size_t free_before = block_heap::free_bytes();
  block_heap::give_back(a);
  block_heap::give_back(c);
  block_heap::give_back(b);  // joins a and c
  EXPECT_EQ(block_heap::free_bytes(), free_before + 21 * UNIT);
  auto* whole = static_cast<std::uint8_t*>(block_heap::allocate(span(21)));
  EXPECT_EQ(whole, a);
  block_heap::give_back(whole);
  auto* first = static_cast<std::uint8_t*>(block_heap::allocate(span(5)));
  auto* rest = static_cast<std::uint8_t*>(block_heap::allocate(span(16)));
  EXPECT_EQ(first, a);
  EXPECT_EQ(rest, a + 5 * UNIT);
  EXPECT_EQ(block_heap::free_bytes(), free_before);
  for (void* p : {static_cast<void*>(first), static_cast<void*>(rest), fence}) block_heap::give_back(p);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// What a program does wrong with its blocks ends it with a message before the heap hands one block
// out twice or writes through bytes that the program wrote: a block freed twice (also once it was
// joined with a free neighbour, the fault of the earlier heap), an address that is not a block's
// start, a write past a block's end into the free block after it, a write into a freed block. The
// sanitized build reports the writes themselves, free blocks and the page past each block's end
// being poisoned; there a write past a block's end into a held block and a read of a freed block's
// middle are caught too, which the heap alone cannot see (they leave its bookkeeping whole).
// What the memory account weighs beside the held blocks: the pages a freed block keeps until the
// heap is trimmed. A block freed between two held ones is resident slack until trim() gives its
// pages back; one taken again from it is held, not slack.
TEST_F(BlockHeap, FreedPagesAreSlackUntilTrimmed) {
  auto* a = static_cast<std::uint8_t*>(block_heap::allocate(span(9)));
  auto* b = static_cast<std::uint8_t*>(block_heap::allocate(span(9)));
  void* fence = block_heap::allocate(span(2));
  ASSERT_TRUE(a && b && fence);
  std::memset(a, 1, span(9));
  block_heap::trim();
  const std::size_t slack = block_heap::slack_bytes();
  block_heap::give_back(a);
  EXPECT_EQ(block_heap::slack_bytes(), slack + 9 * UNIT);
  block_heap::trim();
  EXPECT_EQ(block_heap::slack_bytes(), slack);
  auto* again = static_cast<std::uint8_t*>(block_heap::allocate(span(4)));
  ASSERT_EQ(again, a) << "the cold block serves the next one";
  EXPECT_EQ(block_heap::slack_bytes(), slack) << "its rest stays cold";
  block_heap::give_back(again);
  block_heap::give_back(b);
  block_heap::give_back(fence);
}

TEST_F(BlockHeap, MisusedBlocksEndTheProgramWithAMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string not_held = "block heap: freeing a block that is not held";
  const std::string written = SANITIZED ? "use-after-poison" : "block heap: a free block was written";
  struct Case {
    const char* what;
    void (*misuse)();
    std::string message;
    bool sanitized_only;
  };
  const Case cases[] = {
      {"a block freed twice after it joined the free block before it",
       [] {
         void* fence0 = block_heap::allocate(span(2));
         void* a = block_heap::allocate(span(2));
         void* b = block_heap::allocate(span(2));
         void* fence = block_heap::allocate(span(2));
         block_heap::give_back(a);
         block_heap::give_back(b);  // one free block of four units at a
         block_heap::give_back(b);
         (void)fence0, (void)fence;
       },
       not_held, false},
      {"a block freed twice",
       [] {
         void* b = block_heap::allocate(span(9));
         void* fence = block_heap::allocate(span(2));
         block_heap::give_back(b);
         block_heap::give_back(b);
         (void)fence;
       },
       not_held, false},
      {"the start of a block's last unit",
       [] {
         auto* b = static_cast<std::uint8_t*>(block_heap::allocate(span(4)));
         block_heap::give_back(b + 3 * UNIT);
       },
       not_held, false},
      {"an address inside a block's first unit",
       [] {
         auto* b = static_cast<std::uint8_t*>(block_heap::allocate(span(4)));
         block_heap::give_back(b + 16);
       },
       not_held, false},
      {"16 bytes written past a block's end into the free block after it",
       [] {
         auto* a = static_cast<std::uint8_t*>(block_heap::allocate(span(2)));
         void* b = block_heap::allocate(span(3));
         void* fence = block_heap::allocate(span(2));
         block_heap::give_back(b);
         std::memset(a, 0x55, 2 * UNIT + 16);
         (void)block_heap::allocate(span(3));
         (void)fence;
       },
       written, false},
      {"a freed block's first bytes written, then a block of its size asked for",
       [] {
         auto* a = static_cast<std::uint8_t*>(block_heap::allocate(span(2)));
         void* fence = block_heap::allocate(span(2));
         block_heap::give_back(a);
         std::memset(a, 0x42, 16);
         (void)block_heap::allocate(span(2));
         (void)fence;
       },
       written, false},
      {"the word after a freed block's first written, then the block before it freed",
       [] {
         void* a = block_heap::allocate(span(2));
         auto* b = static_cast<std::uint8_t*>(block_heap::allocate(span(2)));
         void* fence = block_heap::allocate(span(2));
         block_heap::give_back(b);
         const std::uint64_t link = 1;  // as if the heap's first unit were listed before it
         std::memcpy(b + 8, &link, sizeof link);
         block_heap::give_back(a);
         (void)fence;
       },
       written, false},
      {"a write past a block's end into the held block after it",
       [] {
         auto* a = static_cast<std::uint8_t*>(block_heap::allocate(span(2)));
         void* b = block_heap::allocate(span(2));
         std::memset(a, 0x55, span(2) + 64);
         (void)b;
       },
       "use-after-poison", true},
      {"a read from the middle of a freed block",
       [] {
         auto* a = static_cast<std::uint8_t*>(block_heap::allocate(span(4)));
         void* fence = block_heap::allocate(span(2));
         std::memset(a, 1, span(4));
         block_heap::give_back(a);
         volatile std::uint8_t v = a[2 * UNIT + 5];
         (void)v, (void)fence;
       },
       "use-after-poison", true},
  };
  for (const Case& c : cases) {
    if (c.sanitized_only && !SANITIZED) continue;
    EXPECT_DEATH(c.misuse(), c.message) << c.what;
  }
  // The heap serves on where nothing was done wrong: a block freed once is taken again.
  void* b = block_heap::allocate(span(9));
  void* fence = block_heap::allocate(span(2));
  block_heap::give_back(b);
  EXPECT_EQ(block_heap::allocate(span(9)), b);
  block_heap::give_back(b);
  block_heap::give_back(fence);
}

// Makes every madvise of this process fail, as a seccomp profile that allows no madvise does.
void refuse_madvise() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_madvise, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    std::fprintf(stderr, "no seccomp filter\n");
    std::_Exit(2);
  }
}

// Trimmed free blocks hold no pages but the one that keeps their place, and serve again with fresh
// pages; so does the written room above the top. Where madvise is refused the pages are let go all
// the same.
TEST_F(BlockHeap, TrimGivesThePagesOfFreeBlocksBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto run = [](bool refused) {
    if (refused) {
      refuse_madvise();
      if (::madvise(::sbrk(0), 0, MADV_NORMAL) == 0) std::_Exit(3);
    }
    constexpr std::size_t n = span(8);
    auto* b = static_cast<std::uint8_t*>(block_heap::allocate(n));
    void* fence = block_heap::allocate(span(2));
    auto* top = static_cast<std::uint8_t*>(block_heap::allocate(n));
    std::memset(b, 1, n);
    std::memset(top, 1, n);
    block_heap::give_back(b);
    block_heap::give_back(top);  // back to the room above the top
    bool ok = resident_pages(b, n) > 1 && resident_pages(top, n) > 0;
    block_heap::trim();
    ok = ok && resident_pages(b, n) <= 1 && resident_pages(top, n) == 0;
    auto* again = static_cast<std::uint8_t*>(block_heap::allocate(n));
    ok = ok && again == b && std::all_of(again + 4096, again + n, [](std::uint8_t v) { return v == 0; });
    std::memset(again, 2, n);
    block_heap::give_back(again);
    block_heap::give_back(fence);
    std::fprintf(stderr, ok ? "given back\n" : "kept\n");
    std::_Exit(ok ? 0 : 1);
  };
  for (const bool refused : {false, true})
    EXPECT_EXIT(run(refused), ::testing::ExitedWithCode(0), "given back") << (refused ? "madvise refused" : "");
}

// Blocks lie in pages asked for huge pages, but those a thread makes while a SmallPages lives on
// it: they come from a heap of their own, are freed and joined there, and never serve the others.
TEST_F(BlockHeap, BlocksLieInHugePagesButUnderSmallPages) {
  const bool thp = std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled");
  struct Case {
    int scopes;  // SmallPages alive on this thread
    bool huge;
  };
  for (const Case c : {Case{0, true}, Case{1, false}, Case{2, false}}) {
    std::vector<std::optional<block_heap::SmallPages>> scopes(static_cast<std::size_t>(c.scopes));
    for (auto& scope : scopes) scope.emplace();
    void* b = block_heap::allocate(4 * UNIT);
    void* fence = block_heap::allocate(UNIT);
    ASSERT_TRUE(b && fence) << c.scopes;
    EXPECT_TRUE(block_heap::owns(b));
    EXPECT_EQ(block_heap::size_of(b), 4 * UNIT);
    std::memset(b, 3, 4 * UNIT);
    if (thp) {
      EXPECT_EQ(has_flag(mapping_flags(b), "hg"), c.huge) << c.scopes << ": " << mapping_flags(b);
    }
    // Made on another thread meanwhile, a block lies in huge pages: the scope is this thread's.
    void* theirs = nullptr;
    std::thread([&] { theirs = block_heap::allocate(4 * UNIT); }).join();
    if (thp) {
      EXPECT_TRUE(has_flag(mapping_flags(theirs), "hg")) << mapping_flags(theirs);
    }
    block_heap::give_back(theirs);
    scopes.clear();
    // Freed, the block serves its own heap again and never the other.
    EXPECT_TRUE(block_heap::give_back(b));
    const auto made = [](bool small) {
      std::optional<block_heap::SmallPages> scope;
      if (small) scope.emplace();
      return block_heap::allocate(4 * UNIT);
    };
    void* other = made(c.huge);
    EXPECT_NE(other, b) << c.scopes;
    void* again = made(!c.huge);
    EXPECT_EQ(again, b) << c.scopes;
    for (void* p : {other, again, fence}) block_heap::give_back(p);
  }
}

// Threads that allocate and free side by side never get overlapping blocks.
TEST_F(BlockHeap, ThreadsGetBlocksOfTheirOwn) {
  constexpr int threads = 8, rounds = 300;
  std::vector<std::thread> pool;
  std::vector<int> failures(threads, 0);
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      std::vector<std::pair<std::uint8_t*, std::size_t>> held;
      for (int r = 0; r < rounds; ++r) {
        const std::size_t bytes = (1 + random() % 12) * UNIT - random() % 1000;
        auto* b = static_cast<std::uint8_t*>(block_heap::allocate(bytes));
        if (!b) continue;
        std::memset(b, t + 1, bytes);
        held.emplace_back(b, bytes);
        if (held.size() > 6 || random() % 3 == 0) {
          const std::size_t i = random() % held.size();
          const auto [p, size] = held[i];
          failures[t] += std::any_of(p, p + size, [&](std::uint8_t v) { return v != t + 1; });
          block_heap::give_back(p);
          held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
      for (const auto& [p, size] : held) {
        failures[t] += std::any_of(p, p + size, [&](std::uint8_t v) { return v != t + 1; });
        block_heap::give_back(p);
      }
    });
  }
  for (auto& th : pool) th.join();
  for (int t = 0; t < threads; ++t) EXPECT_EQ(failures[t], 0) << t;
}

}  // namespace
}  // namespace ostrel::base
