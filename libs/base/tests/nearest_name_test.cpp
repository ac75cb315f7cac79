#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ostrel::base
