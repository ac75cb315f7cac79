#include <gtest/gtest.h>

#include <random>

#include "ostrel/base/nearest_name.hpp"

namespace ostrel::base {
namespace {

TEST(NearestName, EditsCountLettersAndSwaps) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t edits;
  };
  for (const Case& c : {Case{"percnt", "percent", 1}, Case{"qualty", "quality", 1}, Case{"radius", "radius", 0},
                        Case{"raduis", "radius", 1}, Case{"AutoContrast", "autocontrast", 0},
                        Case{"", "abc", 3}, Case{"kitten", "sitting", 3}}) {
    EXPECT_EQ(edit_distance(c.a, c.b), c.edits) << c.a << " / " << c.b;
    EXPECT_EQ(edit_distance(c.b, c.a), c.edits) << c.b << " / " << c.a;
  }
}

TEST(NearestName, OnlyLikelySlipsAreOffered) {
  const std::vector<std::string> keys = {"width", "height", "percent", "resolution", "keepPrintSize", "resample"};
  EXPECT_EQ(nearest_names("percnt", keys), std::vector<std::string>{"percent"});
  EXPECT_EQ(nearest_names("Width", keys), std::vector<std::string>{"width"});
  EXPECT_EQ(nearest_names("resolut", keys), std::vector<std::string>{"resolution"});  // a word cut short
  EXPECT_TRUE(nearest_names("bogusKey", keys).empty());
  EXPECT_TRUE(nearest_names("x", keys).empty());

  const std::vector<std::string> subcommands = {"convert", "info", "run", "batch", "droplet", "commands", "mcp", "serve"};
  EXPECT_EQ(nearest_names("convrt", subcommands), std::vector<std::string>{"convert"});
  EXPECT_EQ(nearest_names("rn", subcommands), std::vector<std::string>{"run"});
  EXPECT_EQ(nearest_names("mpc", subcommands), std::vector<std::string>{"mcp"});
}

TEST(NearestName, BestFirstAndAtMostAsked) {
  const std::vector<std::string> names = {"abcd", "abce", "abcf", "abc"};
  EXPECT_EQ(nearest_names("abc", names, 2), (std::vector<std::string>{"abc", "abcd"}));
  EXPECT_EQ(did_you_mean({}), "");
  EXPECT_EQ(did_you_mean({"a"}), "did you mean `a`?");
  EXPECT_EQ(did_you_mean({"a", "b"}), "did you mean `a` or `b`?");
  EXPECT_EQ(did_you_mean({"a", "b", "c"}), "did you mean `a`, `b` or `c`?");
}

// The banded distance is the full one wherever that is within the limit, and says "past it"
// otherwise: over every pair of short words of a small alphabet, where swaps, repeats and case
// differences are common.
TEST(NearestName, BandedDistanceAgreesWithTheFullOne) {
  std::mt19937 random(7);
  const std::string letters = "abAB";
  const auto word = [&] {
    std::string w(random() % 9, 'a');
    for (char& c : w) c = letters[random() % letters.size()];
    return w;
  };
  for (int k = 0; k < 20000; ++k) {
    const std::string a = word(), b = word();
    const std::size_t full = edit_distance(a, b);
    for (std::size_t limit = 0; limit <= 9; ++limit)
      ASSERT_EQ(edit_distance_within(a, b, limit), std::min(full, limit + 1)) << a << " / " << b << " within " << limit;
  }
}

// A word from outside may be a megabyte long: it is compared with no name, and a message repeats only
// its start, cut where a character begins.
TEST(NearestName, LongWordsCostNothingAndAreCutShort) {
  const std::vector<std::string> ids = {"image.adjustments.invert", "image.imageSize", "filter.blur.gaussianBlur"};
  const std::string huge = "image.adjustments.invert" + std::string(1 << 20, 'x');
  EXPECT_TRUE(nearest_names(huge, ids).empty());
  EXPECT_TRUE(nearest_names(std::string(2 * 24 + 1, 'i'), ids).empty());
  // Still a slip at twice the longest name's length, where the old rules found one.
  EXPECT_EQ(nearest_names("image.adjustments.invertinvertinvertinvert", ids),
            std::vector<std::string>{"image.adjustments.invert"});
  EXPECT_EQ(edit_distance_within(huge, ids[0], 8), 9u);

  EXPECT_EQ(echoed("short"), "short");
  EXPECT_EQ(echoed(std::string(ECHO_BYTES, 'a')), std::string(ECHO_BYTES, 'a'));
  EXPECT_EQ(echoed(std::string(ECHO_BYTES + 1, 'a')), std::string(ECHO_BYTES, 'a') + "\u2026");
  // "€" takes three bytes: 85 of them fill 255, and the 86th would cross the limit.
  std::string euros;
  for (int i = 0; i < 100; ++i) euros += "\u20ac";
  std::string kept;
  for (int i = 0; i < 85; ++i) kept += "\u20ac";
  EXPECT_EQ(echoed(euros), kept + "\u2026");
}

}  // namespace
}  // namespace ostrel::base
