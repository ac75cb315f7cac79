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
  EXPECT_EQ(USAGE.size(), 4841u);
  EXPECT_EQ(std::ranges::count(USAGE, '\n'), 56);
  EXPECT_TRUE(USAGE.starts_with("ostrel-cli: headless Zelvora Ostrel\n\nUSAGE:\n"));
  EXPECT_TRUE(USAGE.ends_with("A flag the\n  subcommand doesn't take is an error.\n"));
  // The ellipsis and the menu separator must stay UTF-8, not turn into look-alikes.
  EXPECT_NE(USAGE.find("<file-or-dir>\u2026 [--out <dir>]"), std::string_view::npos);
  EXPECT_NE(USAGE.find("(File \u203a Automate \u203a Create Droplet)"), std::string_view::npos);
  // Any other change of a byte (a trailing space, a lost tab) shows here.
  EXPECT_EQ(fnv1a(USAGE), 0x39cef074db2cfa8fu);
}

// `ostrel-cli convert --help` is convert's part of the text: its synopsis and the lines under it,
// no other subcommand's, between the text's head and a line that says where the rest is.
TEST(Usage, ASubcommandsHelpIsItsPartOfTheText) {
  const std::string_view head = "ostrel-cli: headless Zelvora Ostrel\n\nUSAGE:\n";
  const std::string_view tail =
      "\n  ostrel-cli --help prints every subcommand. A flag the subcommand doesn't take is an error.\n";
  std::size_t lines = 0;
  for (const Subcommand& row : SUBCOMMANDS) {
    SCOPED_TRACE(row.name);
    const std::string part = subcommand_usage(row.name);
    ASSERT_TRUE(part.starts_with(head)) << part;
    ASSERT_TRUE(part.ends_with(tail)) << part;
    const std::string own = part.substr(head.size(), part.size() - head.size() - tail.size());
    EXPECT_TRUE(own.starts_with("  ostrel-cli " + std::string(row.name) + " ")) << own;
    // The part is the text's own lines, whole, and holds one synopsis.
    EXPECT_NE(USAGE.find(own), std::string_view::npos);
    EXPECT_EQ(own.find("\n  ostrel-cli "), std::string::npos) << own;
    EXPECT_EQ(own.find("\n\n"), std::string::npos) << own;
    lines += static_cast<std::size_t>(std::ranges::count(own, '\n'));
  }
  // Together the parts are every subcommand's lines of the text.
  EXPECT_EQ(lines, 46u);
  EXPECT_EQ(subcommand_usage("nope"), std::string(USAGE));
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
