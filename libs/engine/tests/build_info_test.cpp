/*
 * Pins the long version text: a table checks how version, commit and date are combined when either
 * may be empty, and a pattern checks the string stamped into the running build.
 */
#include "ostrel/engine/build_info.hpp"

#include <gtest/gtest.h>

#include "long_version.hpp"
#include "ostrel/base/testing/pattern.hpp"

namespace ostrel::engine::build_info {
namespace {

TEST(LongVersion, FormsByWhatIsKnown) {
  struct Case {
    std::string_view commit, date, expected;
  };
  // A long commit is cut to its first nine characters, while the three of "abc" stay as they are;
  // with neither commit nor date the brackets hold "dev build".
  const Case cases[] = {
      {"634aae5f1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e6f", "2025-01-31", "0.10.0 (634aae5f1, 2025-01-31)"},
      {"634aae5f1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e6f", "", "0.10.0 (634aae5f1)"},
      {"", "2025-01-31", "0.10.0 (2025-01-31)"},
      {"", "", "0.10.0 (dev build)"},
      {"abc", "", "0.10.0 (abc)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_long_version("0.10.0", c.commit, c.date), c.expected) << c.commit << " / " << c.date;
  }
}

TEST(LongVersion, StampOfThisBuild) {
  // The date is always known at build time; the commit only inside a git checkout.
  static const ostrel::test_support::Pattern form(R"(0\.10\.0 \(([0-9a-f]{9}, )?[0-9]{4}-[0-9]{2}-[0-9]{2}\))");
  EXPECT_TRUE(form.matches(long_version())) << long_version();
}

}  // namespace
}  // namespace ostrel::engine::build_info
