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
      {"", "", true},
      {"\xE2\x82", R, false},                      // a cut three-byte sequence is one replacement
      {"\xF0\x9F\x98", R, false},
      {"\xE0\x80\x80", R + R + R, false},          // overlong three-byte form
      {"\xF5\x80", R + R, false},
      {"\x80\x80", R + R, false},                   // stray continuation bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << c.bytes;
    EXPECT_EQ(is_utf8(c.bytes), c.valid) << c.bytes;
  }
}

TEST(Utf8, DecodingKeepsBrokenBytesWhenAsked) {
  struct Case {
    std::string bytes;
    Utf8Char replace, byte;
  };
  const Case cases[] = {
      {"A", {U'A', 1, true}, {U'A', 1, true}},
      {"\xC3\xA9", {0xE9, 2, true}, {0xE9, 2, true}},
      {"\xF0\x9F\x8E\xA8", {0x1F3A8, 4, true}, {0x1F3A8, 4, true}},
      {"\xE2\x82" "x", {0xFFFD, 2, false}, {0xE2, 1, false}},
      {"\xC0\x80", {0xFFFD, 1, false}, {0xC0, 1, false}},  // an overlong NUL is no character
      {"\xED\xA0\x80", {0xFFFD, 1, false}, {0xED, 1, false}},
  };
  auto same = [](const Utf8Char& a, const Utf8Char& b) {
    return a.value == b.value && a.length == b.length && a.valid == b.valid;
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(same(decode_utf8(c.bytes, 0, Utf8Invalid::Replace), c.replace)) << c.bytes;
    EXPECT_TRUE(same(decode_utf8(c.bytes, 0, Utf8Invalid::Byte), c.byte)) << c.bytes;
  }
  std::string round;
  for (char32_t v : {U'A', char32_t{0xE9}, char32_t{0x20AC}, char32_t{0x1F3A8}}) append_utf8(round, v);
  EXPECT_EQ(round, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA8");
}

TEST(Utf8, PrefixCountsCharactersNotBytes) {
  EXPECT_EQ(utf8_prefix("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(utf8_prefix("ab", 5), "ab");
  EXPECT_EQ(utf8_prefix("ab", 0), "");
}

// A name shown in a log line: nothing in it can end the line or speak to the terminal, and two
// different names never read alike.
TEST(Utf8, LogLineTextEscapesWhatCouldForgeALine) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string name, shown;
  };
  const Case cases[] = {
      {"photo.jpg", "photo.jpg"},
      {"caf\xC3\xA9 \"1\".png", "caf\xC3\xA9 \"1\".png"},  // letters and quotes as they are
      {"a.jpg\nFAIL  b.jpg: gone", "a.jpg\\nFAIL  b.jpg: gone"},
      {"a\rb\tc", "a\\rb\\tc"},
      {"\x1b[31mred.png", "\\u{1b}[31mred.png"},  // a terminal's escape sequence
      {"del\x7f", "del\\u{7f}"},
      {"c1\xC2\x85next", "c1\\u{85}next"},  // NEL, a line break to some readers
      {std::string("nul\0x", 5), "nul\\0x"},
      {"back\\n.png", "back\\\\n.png"},  // a backslash and an n, not a line feed
      {"bad\xFF.png", "bad" + R + ".png"},
  };
  for (const Case& c : cases) EXPECT_EQ(escaped_line_text(c.name), c.shown) << debug_quoted(c.name);
  EXPECT_EQ(debug_quoted("say \"hi\"\n"), "\"say \\\"hi\\\"\\n\"");
}

}  // namespace
}  // namespace ostrel::base
