/*
 * Checks how items are split into contiguous half-open bands, and that mapping over the bands in
 * parallel returns results in band order and passes a panic on to the caller.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <vector>

#include "ostrel/base/bands.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::base {
namespace {

TEST(Bands, CoverTheItemsInEqualContiguousPieces) {
  struct Case {
    std::size_t items, most;
    std::vector<Band> want;
  };
  // The band size is items over most, rounded up: 10 over 4 gives 3, leaving 1 for the last band,
  // while 9 over 4 needs only three bands. A most of 0 acts as 1.
  const Case cases[] = {
      {0, 8, {}},
      {1, 8, {{0, 1}}},
      {10, 4, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
      {9, 4, {{0, 3}, {3, 6}, {6, 9}}},
      {3, 8, {{0, 1}, {1, 2}, {2, 3}}},
      {5, 0, {{0, 5}}},
  };
  for (const auto& c : cases) EXPECT_EQ(bands_of(c.items, c.most), c.want) << c.items << " items, " << c.most;
  const auto list = bands(100000);
  ASSERT_FALSE(list.empty());
  EXPECT_LE(list.size(), 32u);
  EXPECT_EQ(list.front().begin, 0u);
  EXPECT_EQ(list.back().end, 100000u);
  // One a thread of the pool, which a limit narrows, not one a processor online.
  {
    const WorkerLimit two(2);
    EXPECT_EQ(bands(100000).size(), worker_count());
    EXPECT_LE(bands(100000).size(), 2u);
  }
}

TEST(Bands, ParMapKeepsBandOrderAndCarriesPanics) {
  std::vector<int> values(1000);
  std::iota(values.begin(), values.end(), 0);
  const auto list = bands_of(values.size(), 7);
  const auto sums = par_map(list, [&](const Band& b) {
    return std::accumulate(values.begin() + b.begin, values.begin() + b.end, 0);
  });
  ASSERT_EQ(sums.size(), list.size());
  // Each value equals its index, so a band sums to (first + last) * count / 2; the band 0 to 143
  // gives 142 * 143 / 2 = 10153.
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(sums[i], static_cast<int>((list[i].begin + list[i].end - 1) * list[i].size() / 2));
  // The first band succeeds and the others panic, yet the caller sees a single Panic.
  EXPECT_THROW(par_map(list, [](const Band& b) -> int {
                 if (b.begin != 0) panic("band failed");
                 return 0;
               }),
               Panic);
}

}  // namespace
}  // namespace ostrel::base
