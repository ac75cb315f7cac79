#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <vector>

#include "ostrel/base/levels.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"

namespace ostrel::base {
namespace {

TEST(NumberFormat, MessagesUseShortestDigitsWithoutExponent) {
  struct Case {
    double v;
    const char* display;
    const char* debug;
    const char* json;
  };
  const Case cases[] = {
      {1.0, "1", "1.0", "1.0"},
      {0.5, "0.5", "0.5", "0.5"},
      {-2.25, "-2.25", "-2.25", "-2.25"},
      {0.0, "0", "0.0", "0.0"},
      {-0.0, "-0", "-0.0", "-0.0"},
      {1e21, "1000000000000000000000", "1e21", "1e21"},
      {1e16, "10000000000000000", "1e16", "1e16"},
      {1e15, "1000000000000000", "1000000000000000.0", "1000000000000000.0"},
      {123456.789, "123456.789", "123456.789", "123456.789"},
      {1e-7, "0.0000001", "1e-7", "1e-7"},
      {1.5e-5, "0.000015", "1.5e-5", "0.000015"},
      {1e-6, "0.000001", "1e-6", "1e-6"},
      {0.0001, "0.0001", "0.0001", "0.0001"},
      {0.00001234, "0.00001234", "1.234e-5", "0.00001234"},
      {1.2345e20, "123450000000000000000", "1.2345e20", "1.2345e20"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_number(c.v), c.display) << c.v;
    EXPECT_EQ(format_debug(c.v), c.debug) << c.v;
    EXPECT_EQ(format_json_number(c.v), c.json) << c.v;
  }
  EXPECT_EQ(format_number(std::nan("")), "NaN");
  EXPECT_EQ(format_number(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(format_number(65536), "65536");
}

TEST(NumberFormat, FloatsKeepTheirOwnShortestDigits) {
  EXPECT_EQ(format_number(0.1f), "0.1");
  EXPECT_EQ(format_debug(0.1f), "0.1");
  EXPECT_EQ(format_json_number(0.1f), "0.1");
  EXPECT_EQ(format_number(static_cast<double>(0.1f)), "0.10000000149011612");
  EXPECT_EQ(format_number(16777216.0f), "16777216");
  // Single precision switches to an exponent from 13 integer digits on in JSON.
  EXPECT_EQ(format_json_number(1e13f), "1e13");
  EXPECT_EQ(format_json_number(1e12f), "1000000000000.0");
  EXPECT_EQ(shortest_f32_as_f64(0.1f), 0.1);
  EXPECT_EQ(static_cast<float>(shortest_f32_as_f64(0.3f)), 0.3f);
}

TEST(Saturating, IntegersNeverWrap) {
  constexpr auto max = std::numeric_limits<std::int32_t>::max();
  constexpr auto min = std::numeric_limits<std::int32_t>::min();
  EXPECT_EQ(sat_add(max, 1), max);
  EXPECT_EQ(sat_add(min, -1), min);
  EXPECT_EQ(sat_sub(min, 1), min);
  EXPECT_EQ(sat_sub(0, min), max);
  EXPECT_EQ(sat_mul(max, 2), max);
  EXPECT_EQ(sat_mul(min, 2), min);
  EXPECT_EQ(sat_mul(-65536, 65536), min);
  EXPECT_EQ(sat_add(4u, 5u), 9u);
  EXPECT_EQ(sat_sub(4u, 5u), 0u);
  EXPECT_EQ((clamp_cast<std::int32_t>(std::uint64_t{5000000000})), max);
}

TEST(Saturating, FloatConversionTruncatesAndSaturates) {
  EXPECT_EQ(saturating_cast<std::uint8_t>(255.9f), 255);
  EXPECT_EQ(saturating_cast<std::uint8_t>(256.0f), 255);
  EXPECT_EQ(saturating_cast<std::uint8_t>(-3.0f), 0);
  EXPECT_EQ(saturating_cast<std::uint8_t>(std::nanf("")), 0);
  EXPECT_EQ(saturating_cast<std::int32_t>(-2.7), -2);
  EXPECT_EQ(saturating_cast<std::int32_t>(3e9), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(saturating_cast<std::int32_t>(-3e9f), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(saturating_cast<std::uint32_t>(std::numeric_limits<float>::infinity()), 4294967295u);
  EXPECT_EQ(saturating_cast<std::int64_t>(9.3e18), std::numeric_limits<std::int64_t>::max());
}

// The stored level of a sample must be std::round's, so files keep their bytes. The levels change at
// the halves, so each half of both scales is tried with its float neighbours, and the floats of 0..1
// in a dense sweep besides.
TEST(Levels, UnitToLevelRoundsAsTheLibraryDoes) {
  auto by_library = [](float v, float max) {
    return v != v ? 0u : static_cast<std::uint32_t>(std::min(std::round(std::clamp(v, 0.0f, 1.0f) * max), max));
  };
  auto check = [&](float v) {
    ASSERT_EQ(unit_to_level<255>(v), by_library(v, 255.0f)) << v;
    ASSERT_EQ(unit_to_level<65535>(v), by_library(v, 65535.0f)) << v;
  };
  for (std::uint32_t k = 0; k <= 65535; ++k) {
    for (const float max : {255.0f, 65535.0f}) {
      if (k > max) continue;
      const float half = (static_cast<float>(k) + 0.5f) / max;
      check(half);
      check(std::nextafter(half, 0.0f));
      check(std::nextafter(half, 2.0f));
      check(static_cast<float>(k) / max);
    }
  }
  for (std::uint32_t bits = 0; bits <= 0x3F800000u; bits += 61) check(std::bit_cast<float>(bits));
  for (const float v : {-0.0f, -1.0f, 1.0f, 1.5f, std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity(), std::nanf(""), -std::nanf("")})
    check(v);
}

TEST(Panic, StandardTexts) {
  try {
    panic_index(7, 3);
    FAIL();
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "index out of bounds: the len is 3 but the index is 7");
  }
  EXPECT_THROW(check_range(2, 2, 3), Panic);
  EXPECT_NO_THROW(check_range(1, 2, 3));
  EXPECT_NO_THROW(check_range(9, 0, 3));
  try {
    panic_assert_eq(3, 4, "region data length mismatch");
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "assertion `left == right` failed: region data length mismatch\n  left: 3\n right: 4");
  }
}

TEST(Parallel, EveryIndexRunsOnceAndPanicsReachTheCaller) {
  std::vector<std::atomic<int>> hits(1000);
  parallel_for(hits.size(), [&](std::size_t i) { hits[i].fetch_add(1); });
  for (auto& h : hits) EXPECT_EQ(h.load(), 1);

  std::atomic<std::size_t> covered{0};
  parallel_for_ranges(10007, 64, [&](std::size_t b, std::size_t e) { covered += e - b; });
  EXPECT_EQ(covered.load(), 10007u);

  EXPECT_THROW(parallel_for(100, [](std::size_t i) {
                 if (i == 57) panic("boom");
               }),
               Panic);
  EXPECT_GE(worker_count(), 1u);
}

// Tasks handed over one at a time all run, from a thread of the pool as from one outside it, and
// a task's Panic reaches the caller's wait.
TEST(Parallel, TaskGroupRunsEveryTaskAndHandsOnItsPanic) {
  std::vector<std::atomic<int>> hits(64);
  {
    TaskGroup tasks;
    for (std::size_t i = 0; i < hits.size(); ++i) tasks.run([&hits, i] { hits[i].fetch_add(1); });
    tasks.wait();
  }
  for (auto& h : hits) EXPECT_EQ(h.exchange(0), 1);
  // Each of the pool's threads waiting for tasks of its own: none is left without a thread.
  parallel_for(8, [&](std::size_t k) {
    TaskGroup tasks;
    for (std::size_t i = k * 8; i < k * 8 + 8; ++i) tasks.run([&hits, i] { hits[i].fetch_add(1); });
    tasks.wait();
  });
  for (auto& h : hits) EXPECT_EQ(h.load(), 1);
  TaskGroup failing;
  failing.run([] { panic("boom"); });
  EXPECT_THROW(failing.wait(), Panic);
}

// Every index run once on the pool under a limit that leaves `room` bytes of address space, the
// pool then at most `most_threads` strong: the exit code says.
[[noreturn]] void run_under_limit(std::uint64_t room, std::size_t most_threads) {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  const rlimit limit{static_cast<rlim_t>(pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)) + room),
                     RLIM_INFINITY};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) std::exit(2);
  std::vector<std::atomic<int>> hits(20000);
  parallel_for(hits.size(), [&](std::size_t i) { hits[i].fetch_add(1); });
  const bool once = std::ranges::all_of(hits, [](const std::atomic<int>& h) { return h.load() == 1; });
  std::exit(once && worker_count() <= most_threads ? 0 : 1);
}

// Under a limit on the address space the pool takes the threads whose stacks fit in a share of
// what the limit leaves, down to none beside the caller's: the work is done all the same, where a
// worker that could not start used to end the process. Each case runs in a fresh process, whose
// pool has not started yet.
TEST(Parallel, ThePoolFitsWhatAnAddressSpaceLimitLeaves) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow cannot live under an address-space limit";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::uint64_t room;
    std::size_t most_threads;
  };
  for (const Case c : {Case{8 << 20, 1}, Case{64 << 20, 2}})
    EXPECT_EXIT(run_under_limit(c.room, c.most_threads), ::testing::ExitedWithCode(0), "") << c.room;
}

}  // namespace
}  // namespace ostrel::base

namespace ostrel::base {
namespace {

int twice(int x) { return 2 * x; }

TEST(FunctionRef, TakesLambdasAndPlainFunctions) {
  int k = 3;
  auto add = [&](int x) { return x + k; };
  FunctionRef<int(int)> a = add;
  FunctionRef<int(int)> b = twice;
  FunctionRef<int(int)> c = &twice;
  EXPECT_EQ(a(1), 4);
  EXPECT_EQ(b(5), 10);
  EXPECT_EQ(c(6), 12);
}

}  // namespace
}  // namespace ostrel::base

#include "ostrel/base/big_buffer.hpp"

TEST(BigBuffer, ZeroedAndReserved) {
  const auto v = ostrel::base::zeroed_bytes(5u << 20);
  ASSERT_EQ(v.size(), 5u << 20);
  EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](std::uint8_t b) { return b == 0; }));
  std::vector<std::uint8_t> w = {1, 2, 3};
  ostrel::base::reserve_mapped(w, 3u << 20);
  EXPECT_GE(w.capacity(), 3u << 20);
  EXPECT_EQ(w, (std::vector<std::uint8_t>{1, 2, 3}));
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{256} << 10,
                        std::size_t{3} << 20}) {
    const auto m = ostrel::base::mapped_bytes(n);
    ASSERT_EQ(m.size(), n);
    EXPECT_TRUE(std::all_of(m.begin(), m.end(), [](std::uint8_t b) { return b == 0; })) << n;
  }
}
