#include "ostrel/base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ostrel::base {
namespace {

TEST(Utf8, EachBrokenSequenceBecomesOneReplacementCharacter) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string bytes, lossy;
    bool valid;
  };
  const Case cases[] = {
      {"plain", "plain", true},
      {"caf\xC3\xA9", "caf\xC3\xA9", true},
      {"\xF0\x9F\x8E\xA8", "\xF0\x9F\x8E\xA8", true},
      {"a\xFF" "b", "a" + R + "b", false},
      {"\xC3", R, false},                          // cut short at the end
      {"\xE2\x82" "x", R + "x", false},            // a valid prefix, then a stray byte: one replacement
      {"\xC0\xAF", R + R, false},                  // overlong lead bytes are never valid
      {"\xED\xA0\x80", R + R + R, false},          // surrogates are refused at the second byte
      {"\xF4\x90\x80\x80", R + R + R + R, false},  // beyond U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.bytes;
    EXPECT_EQ(is_utf8(c.bytes), c.valid) << c.bytes;
  }
}

TEST(Utf8, PrefixCountsCharactersNotBytes) {
  EXPECT_EQ(utf8_prefix("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(utf8_prefix("ab", 5), "ab");
  EXPECT_EQ(utf8_prefix("ab", 0), "");
}

}  // namespace
}  // namespace ostrel::base
