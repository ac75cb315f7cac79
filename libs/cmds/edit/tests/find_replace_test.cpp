/*
 * Checks text search on its own through `find_matches`, then the `edit.findAndReplaceText` command
 * built around find, change, changeFind and changeAll. Single-match actions depend on
 * `edit_state.find_position`, which one call leaves for the next, so the order of calls within a
 * test matters. `typed` builds the documents, and results are checked both in the returned JSON
 * and in the layers' stored text.
 */
#include <gtest/gtest.h>

#include "edit_cmds.hpp"
#include "edit_test_support.hpp"

namespace ostrel::engine {
namespace {

using namespace edit_test;
using color::ColorMode;
using color::SampleType;
using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

doc::Layer text_layer(std::string name, std::string text) {
  doc::TextLayer t;
  t.text = std::move(text);
  return doc::Layer(std::move(name), doc::LayerContent(std::move(t)));
}

// Type layers bottom first; the top one is active.
DocState& typed(Session& s, std::vector<std::pair<std::string, std::string>> layers) {
  doc::Document d("Doc", 200, 100, ColorMode::Rgb, SampleType::U8);
  // A pixel layer sits below the type layers so that a test can make a layer without text the
  // active one.
  d.layers.push_back(test::pixel_layer("Pixels"));
  for (auto& [name, text] : layers) d.layers.push_back(text_layer(name, text));
  return open(s, std::move(d));
}

std::string text_of(const Session& s, std::string_view name) {
  return layer_named(s, name).content.text()->text;
}

TEST(FindMatches, CaseWordsAndOverlaps) {
  using cmds::edit_menu_cmds::find_matches;
  // Ranges are half-open byte offsets: the first match covers bytes 0, 1 and 2 and ends at 3.
  EXPECT_EQ(find_matches("Cat cat CAT", "cat", false, false), (Ranges{{0, 3}, {4, 7}, {8, 11}}));
  EXPECT_EQ(find_matches("Cat cat CAT", "cat", true, false), (Ranges{{4, 7}}));
  // An underscore counts as part of a word and a parenthesis does not, so `cat_1` is skipped while
  // `(cat)` matches at 19.
  EXPECT_EQ(find_matches("cat catalog cat_1 (cat)", "cat", false, true), (Ranges{{0, 3}, {19, 22}}));
  // The search resumes at the end of a match, so the overlapping range from 1 to 3 is not
  // reported.
  EXPECT_EQ(find_matches("aaaa", "aa", false, false), (Ranges{{0, 2}, {2, 4}}));
  // Case folding covers accented letters too. The é takes two bytes, which makes the word five
  // bytes long and puts the second one at 6.
  EXPECT_EQ(find_matches("café Café", "CAFÉ", false, false), (Ranges{{0, 5}, {6, 11}}));
  // A letter outside ASCII is a word character.
  EXPECT_EQ(find_matches("écat cat", "cat", false, true), (Ranges{{6, 9}}));
}

TEST(FindReplace, ChangeAllIsOneStep) {
  Session s;
  typed(s, {{"One", "a a"}, {"Two", "xa"}, {"Three", "none"}});
  const std::size_t steps = test::steps(s);
  // With no `action` given, every match is changed. "One" holds two and "Two" holds one, hence a
  // count of 3 in 2 layers; "Three" has no match and is not counted.
  auto r = s.execute("edit.findAndReplaceText", parse(R"({"find":"a","replace":"bb"})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, parse(R"({"count":3,"layers":2})"));
  EXPECT_EQ(test::steps(s), steps + 1);
  EXPECT_EQ(label(s), "Replace All Text");
  EXPECT_EQ(text_of(s, "One"), "bb bb");
  EXPECT_EQ(text_of(s, "Two"), "xbb");
  auto none = s.execute("edit.findAndReplaceText", parse(R"({"find":"zzz"})"));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, parse(R"({"count":0,"layers":0})"));
  // A search without matches succeeds but adds no history step.
  EXPECT_EQ(test::steps(s), steps + 1);
}

TEST(FindReplace, FindWalksAndWraps) {
  Session s;
  typed(s, {{"T", "one two one"}});
  const std::uint64_t t = test::id_of(s.active_doc()->document(), "T").value;
  const auto found = [&](const char* params) {
    auto r = s.execute("edit.findAndReplaceText", parse(params));
    EXPECT_TRUE(r) << error_of(r);
    return r ? (*r)["found"] : Value();
  };
  const char* FIND = R"({"find":"one","action":"find"})";
  // The first search has no stored position and starts at the beginning. Each later one goes on
  // from the last match, so the starts run 0, 8 and then 0 again after wrapping.
  EXPECT_EQ(found(FIND), (Value{{"layer", t}, {"start", 0}, {"end", 3}, {"text", "one"}}));
  EXPECT_EQ(found(FIND)["start"], 8);
  EXPECT_EQ(found(FIND)["start"], 0);
  // Without a stored position a backward search starts from the end of the text, so it meets the
  // match at 8 first.
  s.edit_state.find_position.reset();
  EXPECT_EQ(found(R"({"find":"one","action":"find","forward":false})")["start"], 8);
}

TEST(FindReplace, ChangeThenChangeAgain) {
  Session s;
  typed(s, {{"T", "one two one"}});
  const std::uint64_t t = test::id_of(s.active_doc()->document(), "T").value;
  // Puts the position on the match from 0 to 3; `change` replaces only a match that the position
  // already covers.
  ASSERT_TRUE(s.execute("edit.findAndReplaceText", parse(R"({"find":"one","action":"find"})")));
  auto changed =
      s.execute("edit.findAndReplaceText", parse(R"({"find":"one","replace":"1\r\n","action":"change"})"));
  ASSERT_TRUE(changed) << error_of(changed);
  // A CR LF pair is stored as one line break.
  EXPECT_EQ(*changed, (Value{{"changed", {{"layer", t}, {"start", 0}, {"end", 2}}}}));
  EXPECT_EQ(text_of(s, "T"), "1\n two one");
  EXPECT_EQ(label(s), "Replace Text");
  // The position is now the empty range after the replacement, no match: change behaves as find.
  auto again = s.execute("edit.findAndReplaceText", parse(R"({"find":"one","action":"change"})"));
  ASSERT_TRUE(again) << error_of(again);
  EXPECT_EQ((*again)["changed"], Value());
  // The text is now "1\n two one": the line break is one byte at 1, which puts "one" at 7.
  EXPECT_EQ((*again)["found"]["start"], 7);

  // changeFind replaces the current match and finds the next; with none left the position goes.
  auto last =
      s.execute("edit.findAndReplaceText", parse(R"({"find":"one","replace":"x","action":"changeFind"})"));
  ASSERT_TRUE(last) << error_of(last);
  EXPECT_EQ((*last)["found"], Value());
  // The range describes the new text, so replacing bytes 7 to 10 with "x" is reported as 7 to 8.
  EXPECT_EQ((*last)["changed"], (Value{{"layer", t}, {"start", 7}, {"end", 8}}));
  EXPECT_FALSE(s.edit_state.find_position);
}

TEST(FindReplace, RefusalsAndLockedLayers) {
  Session s;
  EXPECT_EQ(refusal(s, "edit.findAndReplaceText"), "no document open");
  open(s, test::document_with({"Pixels"}));
  EXPECT_EQ(refusal(s, "edit.findAndReplaceText"), "the document has no type layers");
  typed(s, {{"T", "cat"}, {"Locked", "cat"}});
  change(s, [](doc::Document& d) { d.layers.back().locks.all = true; });
  // An empty search text is refused in the same words as an absent one.
  EXPECT_EQ(error_of(s.execute("edit.findAndReplaceText", parse(R"({"find":""})"))),
            "invalid parameters for `edit.findAndReplaceText`: missing `find`");
  // An empty action is an unknown action, unlike a missing one, which selects changeAll.
  EXPECT_EQ(error_of(s.execute("edit.findAndReplaceText", parse(R"({"find":"cat","action":""})"))),
            "invalid parameters for `edit.findAndReplaceText`: unknown action `` "
            "(find|change|changeFind|changeAll)");
  // A layer locked entirely is no candidate.
  auto all = s.execute("edit.findAndReplaceText", parse(R"({"find":"cat","replace":"dog"})"));
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, parse(R"({"count":1,"layers":1})"));
  EXPECT_EQ(text_of(s, "Locked"), "cat");
  // Only the active layer, which is not a type layer: nothing found.
  ASSERT_TRUE(s.select_layer(test::id_of(s.active_doc()->document(), "Pixels")));
  auto only =
      s.execute("edit.findAndReplaceText", parse(R"({"find":"dog","action":"find","allLayers":false})"));
  // "dog" does exist by now in layer T, so a null result shows that the search stayed within the
  // active layer.
  ASSERT_TRUE(only);
  EXPECT_EQ((*only)["found"], Value());
}

}  // namespace
}  // namespace ostrel::engine
