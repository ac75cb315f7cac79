#include "ostrel/text/engine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "env_guard.hpp"
#include "ostrel/text/warm.hpp"

namespace ostrel::text {
namespace {

struct Value {
  int v = 0;
};

std::atomic<int> builds{0};
std::atomic<bool> released{false};
std::atomic<bool> fail_next{false};

std::unique_ptr<Value> slow_build() {
  ++builds;
  while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (fail_next.exchange(false)) throw std::runtime_error("scan died");
  return std::make_unique<Value>(Value{7});
}

// The cells outlive the detached builder threads: they are never destroyed.
warm::Warm<Value>& new_cell() {
  return *new warm::Warm<Value>();
}

TEST(Warm, BackgroundBuildAnswersNothingUntilItEnds) {
  builds = 0;
  released = false;
  auto& cell = new_cell();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(cell.try_get(&slow_build, false, "ostrel-test"), nullptr);
  released = true;
  EXPECT_EQ(cell.get(&slow_build).v, 7);  // waits for the one build
  Value* got = nullptr;
  for (int i = 0; i < 2000 && !got; ++i) {
    got = cell.try_get(&slow_build, false, "ostrel-test");
    if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(got, &cell.get(&slow_build));
  EXPECT_EQ(builds, 1);
}

TEST(Warm, ADeadScanLeavesTheBuildToTheNextUser) {
  builds = 0;
  released = true;
  fail_next = true;
  auto& cell = new_cell();
  EXPECT_THROW(cell.get(&slow_build), std::runtime_error);
  EXPECT_EQ(cell.peek(), nullptr);
  EXPECT_EQ(cell.get(&slow_build).v, 7);
  EXPECT_EQ(builds, 2);

  // The same when the background thread is the one that fails: after it ends, the caller builds.
  builds = 0;
  fail_next = true;
  auto& scanned = new_cell();
  Value* got = scanned.try_get(&slow_build, false, "ostrel-test");
  for (int i = 0; i < 2000 && !got; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    got = scanned.try_get(&slow_build, false, "ostrel-test");
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(got->v, 7);
  EXPECT_EQ(builds, 2);
}

// With system fonts off (the empty value counts), a protection request builds the built-in engine
// on the calling thread and applies at once.
TEST(SharedEngine, BuiltInFontsOnlyAndProtectionAppliedAtOnce) {
  testing::EnvGuard env;
  env.set("OSTREL_NO_SYSTEM_FONTS", "");
  set_shared_missing_glyph_protection(false);
  SharedEngine* shared = try_shared();
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared, &shared_engine());
  {
    std::lock_guard lock(shared->mutex);
    EXPECT_FALSE(shared->engine.fonts.missing_glyph_protection);
    EXPECT_FALSE(shared->engine.fonts.system_loaded());
    EXPECT_EQ(shared->engine.fonts.families(),
              (std::vector<std::string>{"BIZ UDMincho", "BIZ UDPGothic", "Inter", "JetBrains Mono"}));
  }
  set_shared_missing_glyph_protection(true);
  std::lock_guard lock(shared->mutex);
  EXPECT_TRUE(shared->engine.fonts.missing_glyph_protection);
}

}  // namespace
}  // namespace ostrel::text
