#include "serve.hpp"

#include <gtest/gtest.h>

namespace ostrel::cli {
namespace {

using std::chrono::milliseconds;

// A persistent accept failure (no descriptors left) must not spin a core: the loop rests, longer
// each time, up to a second, and starts short again after a success.
TEST(Serve, AcceptBackOff) {
  milliseconds delay{0};
  const milliseconds expected[] = {milliseconds{10}, milliseconds{20}, milliseconds{40}, milliseconds{80},
                                   milliseconds{160}, milliseconds{320}, milliseconds{640}, milliseconds{1000},
                                   milliseconds{1000}};
  for (const milliseconds want : expected) {
    delay = next_accept_delay(delay);
    EXPECT_EQ(delay, want);
  }
}

TEST(Serve, PortValues) {
  EXPECT_EQ(parse_port("0"), 0);
  EXPECT_EQ(parse_port("+8080"), 8080);
  EXPECT_EQ(parse_port("65535"), 65535);
  for (const char* bad : {"65536", "-1", "+", "", " 1", "1 ", "0x10"}) EXPECT_FALSE(parse_port(bad)) << bad;
}

}  // namespace
}  // namespace ostrel::cli
