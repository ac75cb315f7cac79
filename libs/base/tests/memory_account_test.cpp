// The process's memory account: a block past the ceiling is refused only once the caches have
// given what they could, and the caches keep a margin below the ceiling free.

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <mutex>
#include <thread>

#include "ostrel/base/block_heap.hpp"
#include "ostrel/base/memory_account.hpp"

namespace {

namespace account = ostrel::base::memory_account;
constexpr std::uint64_t MB = std::uint64_t{1} << 20;

// A cache of a number of bytes that it gives back whole megabytes at a time, as the account asks:
// the account holds its bytes as the allocator would.
struct Cache {
  std::mutex lock;
  std::uint64_t bytes = 0;
  int asked_without_waiting = 0;
};
// The ordinary one, and one whose entries cost more to make again (as the undo history's states),
// asked last.
template <int N>
Cache& cache_of() {
  static Cache c;
  return c;
}
Cache& cache() { return cache_of<0>(); }
Cache& dear() { return cache_of<1>(); }

template <int N>
std::uint64_t held_of() {
  std::lock_guard guard(cache_of<N>().lock);
  return cache_of<N>().bytes;
}
std::uint64_t cache_held() { return held_of<0>(); }
std::uint64_t dear_held() { return held_of<1>(); }

template <int N>
std::uint64_t give_of(std::uint64_t wanted, bool wait) {
  Cache& c = cache_of<N>();
  const auto guard = account::lock_to_give(c.lock, wait);
  if (!guard) return 0;
  if (!wait) ++c.asked_without_waiting;
  std::uint64_t given = 0;
  while (given < wanted && c.bytes >= MB) {
    c.bytes -= MB;
    account::give_back(MB);
    given += MB;
  }
  return given;
}

void fill(Cache& c, std::uint64_t bytes) {
  ASSERT_TRUE(account::take(bytes));
  std::lock_guard guard(c.lock);
  c.bytes += bytes;
}

void fill_cache(std::uint64_t bytes) { fill(cache(), bytes); }

void empty_cache() {
  for (Cache* c : {&cache(), &dear()}) {
    std::lock_guard guard(c->lock);
    account::give_back(c->bytes);
    c->bytes = 0;
  }
}

// Each test starts and ends with no ceiling and nothing of its own in the account.
class MemoryAccount : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The dear one enlists first, and is asked after the other all the same.
    account::enlist({&held_of<1>, &give_of<1>, /*last=*/true});
    account::enlist({&held_of<0>, &give_of<0>});
  }
  void SetUp() override {
    account::set_ceiling(account::NO_CEILING);
    // What the block heap keeps of freed blocks is weighed too; this process's blocks are glibc's.
    ostrel::base::block_heap::trim();
    start_ = account::held();
  }
  void TearDown() override {
    empty_cache();
    account::set_ceiling(account::NO_CEILING);
    EXPECT_EQ(account::held(), start_);
  }
  std::uint64_t start_ = 0;
};

TEST_F(MemoryAccount, ABlockPastTheCeilingIsRefusedOnceTheCachesHaveGivenWhatTheyCould) {
  account::set_ceiling(start_ + 100 * MB);
  ASSERT_TRUE(account::take(60 * MB));
  EXPECT_EQ(account::room(), 40 * MB);
  EXPECT_FALSE(account::take(41 * MB)) << "nothing to give: refused, and nothing taken";
  EXPECT_EQ(account::held(), start_ + 60 * MB);

  fill_cache(30 * MB);
  cache().asked_without_waiting = 0;
  EXPECT_TRUE(account::take(20 * MB)) << "the cache gives way to the block";
  EXPECT_EQ(cache().asked_without_waiting, 1);
  EXPECT_LT(cache_held(), 30 * MB);
  EXPECT_LE(account::held(), start_ + 100 * MB);
  account::give_back(20 * MB);

  // A block the caches cannot make room for even when they give everything.
  fill_cache(10 * MB);
  EXPECT_FALSE(account::take(200 * MB));
  EXPECT_EQ(cache_held(), 0u);
  account::give_back(60 * MB);
}

TEST_F(MemoryAccount, ACacheWhoseLockIsHeldGivesNothingFromInsideTheAllocator) {
  account::set_ceiling(start_ + 10 * MB);
  fill_cache(8 * MB);
  {
    // Another thread holds the cache's lock, as a render that fills it would.
    std::promise<void> locked, done;
    std::thread holder([&] {
      std::lock_guard held(cache().lock);
      locked.set_value();
      done.get_future().wait();
    });
    locked.get_future().wait();
    EXPECT_FALSE(account::take(4 * MB));
    done.set_value();
    holder.join();
  }
  EXPECT_EQ(cache_held(), 8 * MB);
  EXPECT_TRUE(account::take(4 * MB));
  account::give_back(4 * MB);
}

TEST_F(MemoryAccount, TheDoorHasTheCachesGiveWhatItWants) {
  fill_cache(16 * MB);
  EXPECT_EQ(account::caches_held(), 16 * MB);
  EXPECT_EQ(account::give_way(5 * MB), 5 * MB);
  EXPECT_EQ(account::caches_held(), 11 * MB);
  EXPECT_EQ(account::give_way(0), 0u);
  EXPECT_EQ(account::give_way(UINT64_MAX), 11 * MB);
}

TEST_F(MemoryAccount, AGiverAskedLastGivesOnlyWhatTheOthersCouldNot) {
  fill_cache(4 * MB);
  fill(dear(), 8 * MB);
  EXPECT_EQ(account::caches_held(), 12 * MB);
  EXPECT_EQ(account::give_way(3 * MB), 3 * MB);
  EXPECT_EQ(dear_held(), 8 * MB);
  EXPECT_EQ(account::give_way(3 * MB), 3 * MB);
  EXPECT_EQ(cache_held(), 0u);
  EXPECT_EQ(dear_held(), 6 * MB);
}

// A door has the caches give what the work it admits would take of its room, and then what the
// account lacks for the work's blocks and the margin beside its ceiling.
TEST_F(MemoryAccount, TheDoorMakesRoomInTheRoomAndInTheAccount) {
  fill_cache(40 * MB);
  fill(dear(), 40 * MB);
  // No ceiling: only the room counts. 100 MB of room less the 80 cached leave 20: 10 more are wanted.
  account::make_room(30 * MB, 100 * MB);
  EXPECT_EQ(cache_held(), 30 * MB);
  EXPECT_EQ(dear_held(), 40 * MB);
  // 150 MB under the ceiling, 70 of them cached: a work of 40 MB and the 64 MB margin want 104 of
  // the 80 left, though the room it was weighed in had space enough.
  account::set_ceiling(start_ + 150 * MB);
  account::make_room(40 * MB, 1000 * MB);
  EXPECT_EQ(cache_held(), 6 * MB);
  EXPECT_EQ(dear_held(), 40 * MB);
  account::make_room(40 * MB, 1000 * MB);
  EXPECT_EQ(cache_held() + dear_held(), 46 * MB);
  account::make_room(100 * MB, 1000 * MB);
  EXPECT_EQ(cache_held() + dear_held(), 0u);
}

TEST_F(MemoryAccount, CachesKeepAMarginBelowTheCeilingFree) {
  // No ceiling: a cache keeps what its own budget allows.
  EXPECT_EQ(account::keep_within(500 * MB, 300 * MB), 500 * MB);
  // The margin is 64 MB here: with 200 MB free the cache keeps its budget, with 24 MB free it must
  // let go of the 40 MB the margin lacks, and with nothing free of all but what it held past that.
  account::set_ceiling(start_ + 1000 * MB);
  ASSERT_TRUE(account::take(800 * MB));
  EXPECT_EQ(account::keep_within(500 * MB, 300 * MB), 500 * MB);
  ASSERT_TRUE(account::take(176 * MB));
  EXPECT_EQ(account::keep_within(500 * MB, 300 * MB), 260 * MB);
  ASSERT_TRUE(account::take(24 * MB));
  EXPECT_EQ(account::keep_within(500 * MB, 300 * MB), 236 * MB);
  EXPECT_EQ(account::keep_within(500 * MB, 30 * MB), 0u);
  account::give_back(1000 * MB);
}

// Small blocks are handed on a megabyte at a time and weighed with the large ones; a door makes
// their count exact again.
TEST_F(MemoryAccount, SmallBlocksCountBesideTheLargeOnes) {
  account::settle_small(0);
  const std::uint64_t large = account::held();
  account::note_small(512 << 10);
  EXPECT_EQ(account::held(), large) << "under a megabyte stays with the thread";
  account::note_small(768 << 10);
  EXPECT_EQ(account::held(), large + (1280 << 10));
  account::set_ceiling(large + 2 * MB);
  EXPECT_FALSE(account::take(MB)) << "the small blocks leave less than a megabyte";
  account::settle_small(0);
  EXPECT_TRUE(account::take(MB));
  account::give_back(MB);
  account::note_small(-(1280 << 10));
  account::settle_small(0);
  EXPECT_EQ(account::held(), large);
}

TEST_F(MemoryAccount, ThePeakIsTheMostHeldSinceItWasReset) {
  account::reset_peak();
  ASSERT_TRUE(account::take(8 * MB));
  account::give_back(8 * MB);
  EXPECT_GE(account::peak(), start_ + 8 * MB);
  account::reset_peak();
  EXPECT_EQ(account::peak(), account::held());
}

}  // namespace
