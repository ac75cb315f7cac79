#include "ostrel/text/spell.hpp"

#include <gtest/gtest.h>

namespace ostrel::text::spell {
namespace {

using Strings = std::vector<std::string>;

const Dictionary& small() {
  static const Dictionary d = Dictionary::from_list(
      "#10\nabout\nhello\nparks\nParis\nI\ndon't\n"
      "#+20\r\nhelp\nhells\nMcDonald\nParks\n  caf\xC3\xA9  \nhello\n"
      "#300\nhelot\n"  // a level above 255 keeps 20
      "#\n#x\nhelm\n\n"
      "#50\ncolor\ncolour\nhoney\n");
  return d;
}

TEST(Spelling, SplitsWordsAtTheRightBytes) {
  using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(words("rock'n'roll don\xE2\x80\x99t"), (Ranges{{0, 11}, {12, 19}}));
  EXPECT_EQ(words("'quoted' dog's-life 42nd dogs' \xE2\x80\x98x"),
            (Ranges{{1, 7}, {9, 14}, {15, 19}, {20, 24}, {25, 29}, {34, 35}}));
  EXPECT_EQ(words(""), Ranges{});
  EXPECT_EQ(normalize("don\xCA\xBCt \xE2\x80\x98x\xE2\x80\x99"), "don't 'x'");
  EXPECT_EQ(capitalize("\xC3\x9F"
                       "a"),
            "SSa");  // the full mapping may lengthen the word
  EXPECT_EQ(capitalize(""), "");
}

TEST(Spelling, ChecksCaseApostrophesAndAcceptedWords) {
  const auto& d = small();
  const Accepted none;
  struct Case {
    const char* word;
    bool ok;
  } cases[] = {
      {"hello", true},       {"Hello", true},
      {"HELLO", true},       {"HeLLo", false},
      {"paris", false},      {"Paris", true},
      {"PARIS", true},       {"Mcdonald", false},
      {"McDonald", true},    {"MCDONALD", true},
      {"dog's", false},      {"hello's", true},
      {"HELLO'S", false},    {"don\xE2\x80\x99t", true},
      {"DON'T", true},       {"'hello'", true},
      {"'''", true},         {"42nd", true},
      {"caf\xC3\xA9", true}, {"Caf\xC3\xA9", true},
      {"helo", false},       {"", true},
  };
  for (auto c : cases) EXPECT_EQ(d.check(c.word, none), c.ok) << c.word;
  EXPECT_TRUE(d.check("Helo", Accepted{"helo"}));

  auto found = d.misspellings("Hello helo, paris and McDonald's", none);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0], (Misspelling{"helo", 6, 10}));
  EXPECT_EQ(found[1], (Misspelling{"paris", 12, 17}));
  EXPECT_EQ(found[2], (Misspelling{"and", 18, 21}));
}

TEST(Spelling, SuggestionsRankByDistanceExchangeAndLevel) {
  const auto& d = small();
  // Distance 1 to hello, helm, helot and help (hells is 2, beyond the limit of a short word); the
  // level then ranks, then the key (helot and helm stayed at 20: the bad headers changed nothing).
  EXPECT_EQ(d.suggest("helo", 10), (Strings{"hello", "helm", "helot", "help"}));
  EXPECT_EQ(d.suggest("helo", 2), (Strings{"hello", "helm"}));
  EXPECT_EQ(d.suggest("helo", 0), Strings{});
  // An exchange of two letters (same letters) ranks before other words at the same distance.
  EXPECT_EQ(d.suggest("ehlp", 1), Strings{"help"});
  EXPECT_EQ(d.suggest("HELO", 1), Strings{"HELLO"});
  EXPECT_EQ(d.suggest("Helo", 1), Strings{"Hello"});
  // The word itself is never proposed; other capitalisations are, and lower-case spellings first.
  EXPECT_EQ(d.suggest("paris", 1), Strings{"Paris"});
  EXPECT_EQ(d.suggest("parks", 3), (Strings{"Parks", "Paris"}));
  // Five letters or more allow two edits.
  EXPECT_EQ(d.suggest("colr", 5), Strings{"color"});
  EXPECT_EQ(d.suggest("colooor", 5), (Strings{"color", "colour"}));
  EXPECT_EQ(d.suggest("colouor", 5), (Strings{"colour", "color"}));
}

TEST(Spelling, MalformedListBuildsAnEmptyDictionary) {
  auto d = Dictionary::from_list("hello\n\xFF\xFE\n");
  EXPECT_EQ(d.size(), 0u);
  EXPECT_FALSE(d.check("hello", {}));
  EXPECT_EQ(d.suggest("hello", 5), Strings{});
}

TEST(Spelling, EmbeddedEnglishList) {
  const auto& d = Dictionary::english();
  EXPECT_GT(d.size(), 60000u);
  const Accepted none;
  for (const char* w : {"about", "color", "center", "organize", "don't", "I", "Paris", "caf\xC3\xA9"})
    EXPECT_TRUE(d.check(w, none)) << w;
  EXPECT_FALSE(d.check("recieve", none));
  auto s = d.suggest("recieve", 3);
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s[0], "receive");
  EXPECT_EQ(&d, &Dictionary::english());
}

}  // namespace
}  // namespace ostrel::text::spell
