#include "utf8.hpp"

#include <gtest/gtest.h>

namespace ostrel::cli {
namespace {

#define FFFD "\xEF\xBF\xBD"

TEST(Utf8, LossyReplacesEachMaximalInvalidSequence) {
  struct Case {
    std::string_view bytes, lossy;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},  // é € 😀
      {"a\xFF"
       "b",
       "a" FFFD "b"},
      {"\xC3", FFFD},      // cut short
      {"\xE2\x82", FFFD},  // a cut three-byte sequence is one replacement
      {"\xE2\x82x", FFFD "x"},
      {"\xF0\x9F\x98", FFFD},
      {"\xC0\xAF", FFFD FFFD},                    // overlong lead bytes are never valid
      {"\xE0\x80\x80", FFFD FFFD FFFD},           // overlong three-byte form
      {"\xED\xA0\x80", FFFD FFFD FFFD},           // surrogate
      {"\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},  // above U+10FFFF
      {"\xF5\x80", FFFD FFFD},
      {"\x80\x80", FFFD FFFD},  // stray continuation bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.lossy) << testing::PrintToString(std::string(c.bytes));
  }
}

#undef FFFD

}  // namespace
}  // namespace ostrel::cli
