// Hexadecimal text of default pixels and Photoshop block keys.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ostrel/format/convert/hex.hpp"

namespace {

namespace convert = ostrel::format::convert;
using Bytes = std::vector<std::uint8_t>;

// Flattens a result to one string, so a single comparison covers both outcomes: a successful read
// gives `<read>`, which equals none of the expected messages.
std::string error_of(std::string_view text) {
  auto r = convert::unhex(text);
  return r ? std::string("<read>") : r.error().message();
}

TEST(ManifestHex, WritesLowerCaseTwoDigitsPerByte) {
  const Bytes bytes{0x00, 0xff, 0x1a};
  EXPECT_EQ(convert::hex(bytes), "00ff1a");
  EXPECT_EQ(convert::hex(Bytes{}), "");
  // Bytes are written in the order they are stored, with no swap, so 0x34 followed by 0x12 gives
  // `3412`.
  EXPECT_EQ(convert::hex(Bytes{0x34, 0x12}), "3412");
}

TEST(ManifestHex, ReadsEitherCase) {
  EXPECT_EQ(convert::unhex("00FF1a"), (Bytes{0x00, 0xff, 0x1a}));
  EXPECT_EQ(convert::unhex(""), Bytes{});
  Bytes all(256);
  // The counter is an int because a one-byte counter would wrap to 0 before reaching 256 and the
  // loop would not end.
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(convert::unhex(convert::hex(all)), all);
}

// An odd length is refused with the whole text quoted, while an even length quotes only the first
// bad pair: `00g0` names `g0`. The sign and space cases matter because common number parsers
// accept both characters.
TEST(ManifestHex, RefusesWhatIsNotPairsOfDigits) {
  const struct {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {"abc", "corrupt .ostrel document: bad hex `abc`"},
      {"zz00", "corrupt .ostrel document: bad hex `zz`"},
      {"00g0", "corrupt .ostrel document: bad hex `g0`"},
      {"+a", "corrupt .ostrel document: bad hex `+a`"},
      {" 0", "corrupt .ostrel document: bad hex ` 0`"},
      // "é" is two bytes: the first pair cuts it in two.
      {"a\xc3\xa9"
       "0",
       "corrupt .ostrel document: bad hex `x`"},
      {"\xc3\xa9"
       "00",
       "corrupt .ostrel document: bad hex `\xc3\xa9`"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
  auto r = convert::unhex("abc");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ostrel::format::FormatError::Kind::Corrupt);
}

TEST(ManifestHex, Key4) {
  EXPECT_EQ(convert::key4("6c6d6678"), (std::array<std::uint8_t, 4>{0x6c, 0x6d, 0x66, 0x78}));
  EXPECT_EQ(convert::key4("3842494D"), (std::array<std::uint8_t, 4>{'8', 'B', 'I', 'M'}));
  // Three bytes of good hex pass the digit check and fail on the count, hence a different message
  // from the odd-length case below.
  EXPECT_EQ(convert::key4("6c6d66").error().message(), "corrupt .ostrel document: bad 4-byte key `6c6d66`");
  EXPECT_EQ(convert::key4("6c6d667800").error().message(),
            "corrupt .ostrel document: bad 4-byte key `6c6d667800`");
  // The odd length is found first.
  EXPECT_EQ(convert::key4("6c6d667").error().message(), "corrupt .ostrel document: bad hex `6c6d667`");
}

}  // namespace
