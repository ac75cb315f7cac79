// Spell checking of type layers, the user dictionary, and text inserted at a caret, through the
// session. Positions are characters, never bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/doc/layer.hpp"
#include "type_doc_fixture.hpp"

namespace ostrel::cmds::type {
namespace {

using base::json::Value;
using testing::type_layer;
using testing::TypeDoc;

TEST(CheckSpelling, ListsTheMisspellingsOfUnlockedLayersTopFirst) {
  std::vector<doc::Layer> layers;
  // Layers are pushed from the bottom up, so the one pushed last is reported first.
  layers.push_back(type_layer("low", "a wrold apart"));
  layers.push_back(type_layer("locked", "zzqx"));
  layers.back().locks.all = true;
  layers.push_back(type_layer("top", "café tset"));  // é is two bytes: the positions are characters
  TypeDoc t(std::move(layers));
  // Null parameters check the whole document. The locked layer's "zzqx" is skipped, which is why
  // two words are found and not three.
  const Value all = t.run("edit.checkSpelling", Value(nullptr));
  ASSERT_EQ(all["count"], 2) << all.dump();
  EXPECT_EQ(all["misspellings"][0]["layer"], t.id("top").value);
  EXPECT_EQ(all["misspellings"][0]["word"], "tset");
  // Four characters and a space come before "tset", so it spans 5 to 9, the end not included.
  // Counted in bytes it would be 6 to 10.
  EXPECT_EQ(all["misspellings"][0]["start"], 5);
  EXPECT_EQ(all["misspellings"][0]["end"], 9);
  EXPECT_EQ(all["misspellings"][1]["word"], "wrold");
  const Value& proposals = all["misspellings"][1]["suggestions"];
  EXPECT_TRUE(!proposals.empty() && proposals.size() <= 5u) << proposals.dump();
  EXPECT_NE(std::find(proposals.begin(), proposals.end(), Value("world")), proposals.end()) << proposals.dump();

  // One layer by name or id; a layer that is no unlocked type layer gives an empty list, no error.
  EXPECT_EQ(t.run("edit.checkSpelling", Value{{"layer", "low"}})["count"], 1);
  EXPECT_EQ(t.run("edit.checkSpelling", Value{{"layer", "locked"}})["count"], 0);
  EXPECT_EQ(t.run("edit.checkSpelling", Value{{"layer", "nothing like it"}})["count"], 0);
  // With allLayers off, the check covers the active layer alone. That one is locked, so there is
  // nothing to list.
  t.activate("locked");
  EXPECT_EQ(t.run("edit.checkSpelling", Value{{"allLayers", false}})["count"], 0);
  // Ignore All, in any capitalisation; suggestions bounded, a bad bound meaning 5.
  EXPECT_EQ(t.run("edit.checkSpelling", Value{{"ignore", {"TSET", "Wrold"}}})["count"], 0);
  // One bad element refuses the whole call, and the message gives its index, counted from zero.
  EXPECT_EQ(t.error("edit.checkSpelling", Value{{"ignore", {"TSET", 3, "Wrold"}}}),
            "invalid parameters for `edit.checkSpelling`: `ignore[1]` must be a string, not 3");
  for (const Value& n : {Value(-1), Value(2.5)})
    EXPECT_LE(t.run("edit.checkSpelling", Value{{"suggestions", n}})["misspellings"][1]["suggestions"].size(), 5u);
  // Zero is a valid bound, unlike the two above: the misspelling is still listed, with no
  // suggestions.
  EXPECT_TRUE(t.run("edit.checkSpelling", Value{{"suggestions", 0}})["misspellings"][1]["suggestions"].empty());
  EXPECT_EQ(t.steps(), 0u);
}

TEST(CheckSpelling, TheUserDictionaryIsKeptTrimmedSortedAndWithoutCaseDuplicates) {
  TypeDoc t({type_layer("t", "Ostrel wrold")});
  // Sends one dictionary action with its word. The word is a Value and not a string, so that other
  // types can be passed too.
  const auto act = [&](const char* action, Value word) {
    return t.run("edit.checkSpelling", Value{{"action", action}, {"word", std::move(word)}});
  };
  // The word is trimmed before it is stored, and the answer gives the trimmed form. "add" in the
  // next call is a second name for the same action.
  EXPECT_EQ(act("addToDictionary", "  wrold "), (Value{{"added", true}, {"word", "wrold"}, {"userDictionary", {"wrold"}}}));
  EXPECT_EQ(act("add", "Ostrel")["userDictionary"], (Value{"Ostrel", "wrold"}));
  // The dictionary already has this word in lower case, so nothing is added and the stored
  // spelling stays. The answer still echoes the word as it was sent.
  EXPECT_EQ(act("add", "WROLD"), (Value{{"added", false}, {"word", "WROLD"}, {"userDictionary", {"Ostrel", "wrold"}}}));
  EXPECT_EQ(t.run("edit.checkSpelling", Value::object())["count"], 0) << "the user's words are accepted in any case";
  EXPECT_EQ(act("suggest", "WROLD")["correct"], true);
  EXPECT_EQ(t.session.prefs.prefs.to_json()["userDictionary"], (Value{"Ostrel", "wrold"}));

  // An inner space, nothing left after trimming, and a value that is no string all get the same
  // message, which names the action as `add`.
  for (const Value& word : {Value("two words"), Value("   "), Value(7)})
    EXPECT_EQ(t.error("edit.checkSpelling", Value{{"action", "add"}, {"word", word}}),
              "invalid parameters for `edit.checkSpelling`: `add` needs a single `word`");
  // Removal ignores case as adding does. Removing an absent word is no error; the answer just says
  // that nothing was removed.
  EXPECT_EQ(act("removeFromDictionary", "OSTREL"), (Value{{"removed", true}, {"userDictionary", {"wrold"}}}));
  EXPECT_EQ(act("removeFromDictionary", "absent"), (Value{{"removed", false}, {"userDictionary", {"wrold"}}}));
  // The unknown action is quoted in the message with its own quotation marks escaped.
  EXPECT_EQ(t.error("edit.checkSpelling", Value{{"action", "fix \"it\""}}),
            "invalid parameters for `edit.checkSpelling`: unknown action \"fix \\\"it\\\"\"");
  EXPECT_EQ(t.steps(), 0u) << "the dictionary is a preference, never a document change";
}

TEST(CheckSpelling, ChangeReplacesOneOccurrenceAndReportsWhereItWent) {
  TypeDoc t({type_layer("t", "a wrold apart")});
  const std::uint64_t id = t.id("t").value;
  // Builds a change without the optional `word`; the cases that want the text checked first add it
  // themselves.
  const auto change = [&](std::uint64_t start, std::uint64_t end, const char* replace) {
    return Value{{"action", "change"}, {"layer", id}, {"start", start}, {"end", end}, {"replace", replace}};
  };
  Value params = change(2, 7, "world");
  // `word` guards against stale positions: when the text in the range is something else, the
  // change is refused and no step is recorded. Characters 2 to 7 of "a wrold apart" are "wrold".
  params["word"] = "wrong";
  EXPECT_EQ(t.error("edit.checkSpelling", params),
            "invalid parameters for `edit.checkSpelling`: the text at 2..7 is \"wrold\", not \"wrong\"");
  EXPECT_EQ(t.steps(), 0u);
  params["word"] = "wrold";
  // The returned range covers the replacement, not the old word: 2 plus the five characters of
  // "world" is 7.
  EXPECT_EQ(t.run("edit.checkSpelling", params), (Value{{"changed", 1}, {"layer", id}, {"start", 2}, {"end", 7}}));
  EXPECT_EQ(t.text("t").text, "a world apart");
  EXPECT_EQ(t.label(), "Check Spelling");
  // Past the end the replacement is appended, and the answer says where it now lies.
  EXPECT_EQ(t.run("edit.checkSpelling", change(40, 50, "!")), (Value{{"changed", 1}, {"layer", id}, {"start", 13}, {"end", 14}}));
  EXPECT_EQ(t.text("t").text, "a world apart!");
  // Backwards is an insertion at the start; an empty replacement deletes.
  t.run("edit.checkSpelling", change(2, 0, "big "));
  EXPECT_EQ(t.text("t").text, "a big world apart!");
  // Characters 1 to 5 are the space and "big", so the deletion undoes the insertion above.
  t.run("edit.checkSpelling", change(1, 5, ""));
  EXPECT_EQ(t.text("t").text, "a world apart!");

  // Leaving `replace` out is an error, so that a forgotten key is not taken for the empty string,
  // which deletes.
  EXPECT_EQ(t.error("edit.checkSpelling", Value{{"action", "change"}, {"layer", id}, {"start", 0}, {"end", 1}}),
            "invalid parameters for `edit.checkSpelling`: `change` needs `replace`");
  Value missing = change(0, 1, "x");
  missing["layer"] = 999999;
  EXPECT_EQ(t.error("edit.checkSpelling", missing),
            "invalid parameters for `edit.checkSpelling`: layer 999999 is not a type layer");
}

TEST(CheckSpelling, ChangeAllReplacesWholeWordsOfTheSameCaseInOneStep) {
  TypeDoc t({type_layer("one", "teh cat, teh dog, tehx Teh"), type_layer("two", "teh end"), type_layer("none", "fine")});
  const std::size_t before = t.steps();
  // Two matches in the first layer and one in the second make three changes in two layers. "tehx"
  // is a longer word and "Teh" differs in case, so both stay; the ignore list and the dictionary,
  // by contrast, disregard case.
  EXPECT_EQ(t.run("edit.checkSpelling", Value{{"action", "changeAll"}, {"word", "teh"}, {"replace", "the"}}),
            (Value{{"changed", 3}, {"layers", 2}}));
  EXPECT_EQ(t.text("one").text, "the cat, the dog, tehx Teh");
  EXPECT_EQ(t.text("two").text, "the end");
  EXPECT_EQ(t.steps(), before + 1);
  EXPECT_EQ(t.run("edit.checkSpelling", Value{{"action", "changeAll"}, {"word", "qqq"}, {"replace", "x"}}),
            (Value{{"changed", 0}, {"layers", 0}}));
  EXPECT_EQ(t.steps(), before + 1) << "nothing to change records nothing";
}

TEST(InsertText, InsertsOrReplacesAtCharacterPositions) {
  TypeDoc t({type_layer("t", "héllo")});
  t.activate("t");
  struct Case {
    Value params;
    std::string text;
    std::uint64_t caret;
  };
  // The caret is the character position just after the inserted text. In the range case 2..1
  // becomes 1..2, "é" is replaced, and the caret lands at 2. In the last case CR LF counts as one
  // character, so three are inserted at 0 and the caret is 3.
  const Case cases[] = {
      {Value{{"text", "!"}}, "héllo!", 6},                                  // the end by default
      {Value{{"text", "<"}, {"at", 1}}, "h<éllo", 2},                       // a character index
      {Value{{"text", "."}, {"at", 99}}, "héllo.", 6},                      // past the end appends
      {Value{{"text", "E"}, {"range", {2, 1}}}, "hEllo", 2},                // a reversed range is put in order
      {Value{{"text", "a\r\nb"}, {"at", 0}}, "a\nbhéllo", 3},               // CR LF is one line feed
  };
  for (const Case& c : cases) {
    // Each case gets its own document, so the positions refer to "héllo" and not to the result of
    // the case before.
    TypeDoc fresh({type_layer("t", "héllo")});
    fresh.activate("t");
    const Value got = fresh.run("type.insertText", c.params);
    EXPECT_EQ(fresh.text("t").text, c.text) << c.params.dump();
    EXPECT_EQ(got["caret"], c.caret) << c.params.dump();
    EXPECT_EQ(fresh.label(), "Insert Glyph");
  }
  // An empty label is used as given and does not fall back to "Insert Glyph".
  t.run("type.insertText", Value{{"text", "x"}, {"label", ""}});
  EXPECT_EQ(t.label(), "");
  // Empty text counts as missing, even with the key present: there is nothing to insert.
  EXPECT_EQ(t.error("type.insertText", Value{{"text", ""}}), "invalid parameters for `type.insertText`: missing `text`");
  // A range is its two ends.
  EXPECT_EQ(t.error("type.insertText", Value{{"text", "E"}, {"range", {1, 2, 3}}}),
            "invalid parameters for `type.insertText`: `range` must have 2 elements, not 3");
  EXPECT_EQ(t.error("type.insertText", Value{{"text", "E"}, {"range", {1}}}),
            "invalid parameters for `type.insertText`: `range` must have 2 elements, not 1");
}

// A layer still named after its text takes the name of its new text; a name given by hand stays.
TEST(InsertText, AnAutoNamedLayerFollowsItsNewText) {
  const struct {
    const char* cmd;
    Value params;  // "layer" is added
    const char* text;
  } cases[] = {
      {"type.insertText", Value{{"text", "big "}, {"at", 0}}, "big teh cat"},
      {"edit.checkSpelling", Value{{"action", "change"}, {"start", 0}, {"end", 3}, {"replace", "the"}},
       "the cat"},
      {"edit.checkSpelling", Value{{"action", "changeAll"}, {"word", "teh"}, {"replace", "the"}}, "the cat"},
  };
  for (const auto& c : cases) {
    for (const bool by_hand : {false, true}) {
      SCOPED_TRACE(std::string(c.cmd) + " " + c.params.dump() + (by_hand ? " named by hand" : ""));
      // A layer counts as named after its text when the two are equal, so "teh cat" stands for an
      // automatic name and "Title" for one given by hand.
      const char* name = by_hand ? "Title" : "teh cat";
      TypeDoc t({type_layer(name, "teh cat")});
      // The id is taken before the command runs, because a renamed layer could no longer be found
      // by its old name.
      const doc::LayerId id = t.id(name);
      t.activate(name);
      // Works on a copy, since the same case runs a second time with the other name and another
      // document.
      Value params = c.params;
      params["layer"] = id.value;
      t.run(c.cmd, params);
      const doc::Layer& layer = *t.document().layer(id);
      EXPECT_EQ(layer.content.text()->text, c.text);
      EXPECT_EQ(layer.name, by_hand ? "Title" : c.text);
    }
  }
}

TEST(InsertText, ALockedLayerOrGroupRefuses) {
  std::vector<doc::Layer> layers;
  // The lock is on the group and the type layer has none of its own, so the refusals below show
  // that a group's lock reaches the layers inside it.
  layers.push_back(engine::test::group_layer("g", {type_layer("t", "abc")}));
  layers.back().locks.all = true;
  TypeDoc t(std::move(layers));
  t.activate("t");
  // The message names the type layer that was asked for, not the group that holds the lock.
  EXPECT_EQ(t.error("type.insertText", Value{{"layer", "t"}, {"text", "x"}}),
            "Could not complete your request because the layer \"t\" is locked");
  // Spell checking walks only the type layers it may change, so a locked one leaves it nothing to do.
  EXPECT_EQ(
      t.error(
          "edit.checkSpelling",
          Value{
              {"action", "change"}, {"layer", t.id("t").value}, {"start", 0}, {"end", 1}, {"replace", "x"}}),
      "command `edit.checkSpelling` is not available right now: the document has no type layers");
  EXPECT_EQ(t.text("t").text, "abc");
}

}  // namespace
}  // namespace ostrel::cmds::type
