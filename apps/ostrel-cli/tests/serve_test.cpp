/*
 * Pins the port syntax: decimal digits after an optional plus, from 0 to 65535, with no
 * surrounding spaces.
 */
#include "serve.hpp"

#include <gtest/gtest.h>

namespace ostrel::cli {
namespace {

TEST(Serve, PortValues) {
  EXPECT_EQ(parse_port("0"), 0);
  EXPECT_EQ(parse_port("+8080"), 8080);
  EXPECT_EQ(parse_port("65535"), 65535);
  for (const char* bad : {"65536", "-1", "+", "", " 1", "1 ", "0x10"}) EXPECT_FALSE(parse_port(bad)) << bad;
}

}  // namespace
}  // namespace ostrel::cli
