/*
 * Exercises the process-wide id counter NEXT_ID and the LayerId type built on it. Drawing, raising
 * and keep_stored_ids all move the same counter, so the tests measure from its current value
 * instead of expecting fixed ids and do not depend on their order.
 */
#include "ostrel/doc/ids.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <unordered_set>
#include <vector>

#include "ostrel/doc/ids_json.hpp"

namespace ostrel::doc {
namespace {

namespace json = base::json;

TEST(CoreIds, DrawsAreUniqueAcrossThreads) {
  constexpr int THREADS = 8, PER_THREAD = 2000;
  // The outer vector has its full size before the threads start and each thread appends only to
  // its own entry, so no lock is needed.
  std::vector<std::vector<std::uint64_t>> drawn(THREADS);
  {
    // The block's end joins the jthreads, so the results are complete before they are read below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < THREADS; ++t) {
      threads.emplace_back([&drawn, t] {
        for (int i = 0; i < PER_THREAD; ++i) drawn[t].push_back(draw_id());
      });
    }
  }
  std::unordered_set<std::uint64_t> all;
  for (const auto& d : drawn) {
    // One thread's draws only grow.
    EXPECT_TRUE(std::is_sorted(d.begin(), d.end()));
    all.insert(d.begin(), d.end());
  }
  // Sorting alone would accept equal neighbours; only 8 * 2000 = 16000 distinct ids prove that no
  // draw was repeated.
  EXPECT_EQ(all.size(), std::size_t{THREADS * PER_THREAD});
  EXPECT_EQ(all.count(0), 0u);
  const std::uint64_t next = draw_id();
  for (std::uint64_t id : all) EXPECT_LT(id, next);
}

TEST(CoreIds, RaisingNeverLowersTheCounter) {
  const std::uint64_t before = NEXT_ID.load();
  raise_next_id(before - 1);
  EXPECT_EQ(NEXT_ID.load(), before);
  raise_next_id(before + 5);
  // A draw returns the counter's value from before its own step.
  EXPECT_EQ(draw_id(), before + 5);
}

// The loader's rule, against c = the value the rule draws.
TEST(CoreIds, StoredIdsAreKeptBelowOrNearTheCounter) {
  struct Case {
    const char* what;
    std::int64_t lead;  // largest stored id − c
    bool keep;
    std::int64_t next_after;  // NEXT_ID afterwards − c
  };
  // A kept id above c moves the counter just past it: c + 1 leads to c + 2. A refused one leaves
  // only the rule's own draw of c, hence c + 1.
  const Case cases[] = {
      {"far below", -1000, true, 1},
      {"just below", -1, true, 1},
      {"equal to c", 0, true, 1},
      {"one above", 1, true, 2},
      {"at the limit", 10'000'000, true, 10'000'001},
      {"past the limit", 10'000'001, false, 1},
  };
  for (const auto& c : cases) {
    const std::uint64_t start = NEXT_ID.load() + 20'000'000;  // room below for the "below" cases
    raise_next_id(start);
    // A negative lead wraps when converted to unsigned, and the addition wraps back to start -
    // 1000 or start - 1.
    const std::uint64_t largest = start + c.lead;
    EXPECT_EQ(keep_stored_ids(largest), c.keep) << c.what;
    EXPECT_EQ(NEXT_ID.load(), start + c.next_after) << c.what;
  }
}

TEST(CoreIds, LayerIdTextsHashAndJson) {
  EXPECT_EQ(LayerId{7}.debug_string(), "LayerId(7)");
  EXPECT_EQ(LayerId{7}.pretty_debug_string(), "LayerId(\n    7,\n)");

  std::unordered_set<LayerId> set{LayerId{3}, LayerId{3}, LayerId{4}};
  EXPECT_EQ(set.size(), 2u);
  const LayerId a = LayerId::draw(), b = LayerId::draw();
  EXPECT_NE(a, b);
  EXPECT_LT(a, b);

  // The largest 64-bit value must keep all its digits, which a detour through double would lose.
  EXPECT_EQ(json::text_of(LayerId{18446744073709551615ull}), "18446744073709551615");
  auto r = json::read_text<LayerId>("42");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, LayerId{42});
  struct Case {
    const char* text;
    const char* error;
  };
  const Case bad[] = {
      {"-1", "invalid value: integer `-1`, expected u64"},
      {"1.5", "invalid type: floating point `1.5`, expected u64"},
      {R"("7")", "invalid type: string \"7\", expected u64"},
      {"null", "invalid type: null, expected u64"},
  };
  for (const auto& c : bad) {
    auto e = json::read_text<LayerId>(c.text);
    ASSERT_FALSE(e) << c.text;
    EXPECT_EQ(e.error().message(), c.error);
  }
}

}  // namespace
}  // namespace ostrel::doc
