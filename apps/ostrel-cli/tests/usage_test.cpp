#include "usage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "subcommands.hpp"

namespace ostrel::cli {
namespace {

std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x100000001b3u;
  }
  return h;
}

TEST(Usage, IsTheExactText) {
  EXPECT_EQ(USAGE.size(), 4241u);
  EXPECT_EQ(std::ranges::count(USAGE, '\n'), 51);
  EXPECT_TRUE(USAGE.starts_with("ostrel-cli: headless Zelvora Ostrel\n\nUSAGE:\n"));
  EXPECT_TRUE(USAGE.ends_with("A flag the subcommand doesn't take is\n  an error.\n"));
  // The ellipsis and the menu separator must stay UTF-8, not turn into look-alikes.
  EXPECT_NE(USAGE.find("<file-or-dir>\u2026 [--out <dir>]"), std::string_view::npos);
  EXPECT_NE(USAGE.find("(File \u203a Automate \u203a Create Droplet)"), std::string_view::npos);
  // Any other change of a byte (a trailing space, a lost tab) shows here.
  EXPECT_EQ(fnv1a(USAGE), 0xea9c217bf2a51d4du);
}

// Every first word the program takes is named in the text, so that a "did you mean" never offers a
// name the help keeps to itself.
TEST(Usage, NamesEveryFirstWord) {
  std::vector<std::string> named = {"ostrel-cli --help (or help, -h)", "ostrel-cli --version (or version)"};
  for (const Subcommand& row : SUBCOMMANDS) named.push_back("  ostrel-cli " + std::string(row.name) + " ");
  for (const std::string& text : named) EXPECT_NE(USAGE.find(text), std::string_view::npos) << text;
}

}  // namespace
}  // namespace ostrel::cli
