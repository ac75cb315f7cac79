/*
 * Checks a string handle whose copies share one buffer: assigning to one copy gives it another
 * buffer and leaves the rest as they were, while comparing, searching, joining and formatting work
 * as on a plain string.
 */
#include "ostrel/base/shared_text.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

namespace ostrel::base {
namespace {

TEST(SharedText, CopiesShareOneBufferAndAChangeReplacesIt) {
  const std::string long_text(100'000, 'x');
  SharedText a(long_text);
  const SharedText b = a;
  EXPECT_TRUE(b.shares_with(a));
  EXPECT_EQ(b.data(), a.data());
  EXPECT_EQ(b, long_text);

  a = "short";
  EXPECT_EQ(a, "short");
  EXPECT_EQ(b, long_text);  // the copy keeps what it saw
  EXPECT_FALSE(b.shares_with(a));

  // Equal texts in separate buffers are equal; an empty text holds no buffer.
  EXPECT_EQ(SharedText(long_text), b);
  const SharedText empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty, SharedText(std::string()));
  // Even two empty texts do not count as sharing, though they compare equal.
  EXPECT_FALSE(empty.shares_with(SharedText()));
  EXPECT_LT(SharedText("a"), SharedText("b"));
}

TEST(SharedText, ReadsAsTheTextItHolds) {
  const SharedText name("Layer 1");
  const std::string& as_string = name;
  const std::string_view as_view = name;
  EXPECT_EQ(as_string, "Layer 1");
  EXPECT_EQ(as_view, "Layer 1");
  EXPECT_EQ(fmt::format("[{}]", name), "[Layer 1]");
  // The width applies to the text held: seven characters padded to nine get two spaces in front.
  EXPECT_EQ(fmt::format("{:>9}", name), "  Layer 1");
  EXPECT_EQ(name + " copy", "Layer 1 copy");
  EXPECT_TRUE(name.starts_with("Layer"));
  EXPECT_EQ(name.find('1'), 6u);
  EXPECT_EQ(name.size(), 7u);
}

}  // namespace
}  // namespace ostrel::base
