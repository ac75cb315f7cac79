// Caret, hit-test and caret moves on type set in the fixture font, through the session: the answers
// are in document pixels and follow the layer's transform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "type_doc_fixture.hpp"

namespace ostrel::cmds::type {
namespace {

using base::json::Value;
using testing::type_layer;
using testing::TypeDoc;

TEST(TypeCaret, TheSegmentFollowsTheLayersTransform) {
  // "BB" at 100 pt: each B is 60 pixels wide; the caret after the first B lies 60 pixels along.
  TypeDoc t({type_layer("moved", "BB", geom::Affine::translate(10, 100)),
             type_layer("turned", "BB", geom::Affine{{0, 1, -1, 0, 100, 50}})});
  // The segment is a pair of [x, y] points, the upper end first. The layer is shifted by 10, so
  // the caret after one B stands at x 10 + 60 = 70 at both ends, with the baseline at y 100.
  const Value moved = t.run("type.caret", Value{{"layer", t.id("moved").value}, {"index", 1}});
  EXPECT_EQ(moved["index"], 1);
  EXPECT_EQ(moved["line"], 0);
  const Value& s = moved["segment"];
  EXPECT_DOUBLE_EQ(s[0][0].get<double>(), 70);
  EXPECT_DOUBLE_EQ(s[1][0].get<double>(), 70);
  EXPECT_LT(s[0][1].get<double>(), 100) << "the caret reaches above the baseline";
  EXPECT_GT(s[1][1].get<double>(), 100) << "and below it";

  // A quarter turn: the caret lies across the document's x axis, 60 pixels down from the origin.
  const Value turned = t.run("type.caret", Value{{"layer", t.id("turned").value}, {"index", 1}});
  const Value& r = turned["segment"];
  // The matrix sends (x, y) to (100 - y, 50 + x). The caret at x 60 therefore lies at y 110 at
  // both ends, and its height shows up as a difference in x.
  EXPECT_DOUBLE_EQ(r[0][1].get<double>(), 110);
  EXPECT_DOUBLE_EQ(r[1][1].get<double>(), 110);
  EXPECT_NE(r[0][0].get<double>(), r[1][0].get<double>());
}

TEST(TypeCaret, RefusalsNameWhatIsWrong) {
  TypeDoc t({engine::test::pixel_layer("pixels"), type_layer("five", "BdBdB")});
  const std::uint64_t five = t.id("five").value;
  const std::uint64_t pixels = t.id("pixels").value;
  // Messages are strings, not literals, because one of them contains the id the pixel layer
  // received at run time.
  struct Case {
    const char* cmd;
    Value params;
    std::string message;
  };
  // Index 5 would be valid, the place after the last character, so 6 is the first one refused. A
  // whole number written as 2.0 is still no index, a layer's name is no id, and the move names are
  // case-sensitive.
  const Case cases[] = {
      {"type.caret", Value{{"layer", five}, {"index", 6}},
       "invalid parameters for `type.caret`: index 6 is past the end of the text (5 characters)"},
      {"type.caret", Value{{"layer", five}, {"index", 2.0}},
       "invalid parameters for `type.caret`: `index` must be a character index"},
      {"type.caret", Value{{"layer", five}}, "invalid parameters for `type.caret`: missing `index`"},
      {"type.caret", Value{{"layer", "five"}, {"index", 0}},
       "invalid parameters for `type.caret`: `layer` must be a layer id"},
      {"type.caret", Value{{"layer", pixels}, {"index", 0}},
       "invalid parameters for `type.caret`: layer " + std::to_string(pixels) +
           " is a Pixel layer, not a type layer"},
      {"type.navigate", Value{{"layer", five}, {"index", 0}, {"move", "LineEnd"}},
       "invalid parameters for `type.navigate`: move \"LineEnd\" must be wordPrev, wordNext, linePrev, "
       "lineNext, "
       "lineStart, lineEnd, start or end"},
      {"type.navigate", Value{{"layer", five}, {"index", 0}},
       "invalid parameters for `type.navigate`: missing `move`"},
      {"type.hitTest", Value{{"x", 1}}, "invalid parameters for `type.hitTest`: missing `y`"},
      {"type.hitTest", Value{{"x", 1}, {"y", "2"}},
       "invalid parameters for `type.hitTest`: `y` must be a finite number"},
      {"type.hitTest", Value{{"x", 390}, {"y", 190}},
       "invalid parameters for `type.hitTest`: no type layer under the point"},
  };
  for (const Case& c : cases) EXPECT_EQ(t.error(c.cmd, c.params), c.message) << c.params.dump();
  EXPECT_EQ(t.steps(), 0u) << "the caret commands change nothing";
}

TEST(TypeCaret, MovesByWordsLinesAndEnds) {
  // Two lines: "Bd oB" and "BB"; characters 0..4, the break at 5, then 6 and 7.
  TypeDoc t({type_layer("t", "Bd oB\nBB", geom::Affine::translate(0, 100))});
  const std::uint64_t id = t.id("t").value;
  const auto move = [&](std::size_t index, const char* how) {
    return t.run("type.navigate", Value{{"layer", id}, {"index", index}, {"move", how}})["index"].get<std::size_t>();
  };
  EXPECT_EQ(move(3, "start"), 0u);
  EXPECT_EQ(move(3, "end"), 8u);
  // wordNext stops at the end of "Bd", before the space at 2. wordPrev from the break at 5 goes
  // back to the start of "oB" at 3.
  EXPECT_EQ(move(0, "wordNext"), 2u);
  EXPECT_EQ(move(5, "wordPrev"), 3u);
  EXPECT_EQ(move(7, "lineStart"), 6u);
  EXPECT_EQ(move(1, "lineEnd"), 5u);
  // Index 1 stands one B, 60 pixels, from the line's start. The second line begins at 6, and one B
  // further along is 7; linePrev takes the same way back.
  EXPECT_EQ(move(1, "lineNext"), 7u) << "one B along on the next line";
  EXPECT_EQ(move(7, "linePrev"), 1u);
  // A document x keeps the column: x 0 is the start of either line.
  EXPECT_EQ(t.run("type.navigate", Value{{"layer", id}, {"index", 4}, {"move", "lineNext"}, {"x", 0}})["index"], 6);
  EXPECT_EQ(t.run("type.navigate", Value{{"layer", id}, {"index", 4}, {"move", "lineNext"}, {"x", nullptr}})["index"], 8)
      << "a null x is no x: the caret's own column, past the end of the shorter line";
}

TEST(TypeCaret, EmptyTextHasOnlyIndexZero) {
  TypeDoc t({type_layer("empty", "")});
  // The commands below name no layer, so the active one has to be the type layer.
  t.activate("empty");
  // With no text the eight moves have nowhere to go and must answer 0 rather than refuse.
  for (const char* how : {"wordPrev", "wordNext", "linePrev", "lineNext", "lineStart", "lineEnd", "start", "end"})
    EXPECT_EQ(t.run("type.navigate", Value{{"index", 0}, {"move", how}})["index"], 0) << how;
  EXPECT_EQ(t.run("type.caret", Value{{"index", 0}})["line"], 0);
  EXPECT_EQ(t.error("type.caret", Value{{"index", 1}}),
            "invalid parameters for `type.caret`: index 1 is past the end of the text (0 characters)");
}

TEST(TypeHitTest, TheTopmostVisibleLayerUnderThePointAnswers) {
  const geom::Affine at = geom::Affine::translate(10, 100);
  std::vector<doc::Layer> layers;
  // Layers are listed from the bottom up. The two hidden texts lie above "low" at the same place,
  // so either would win the hit if visibility, its own or its group's, were ignored.
  layers.push_back(type_layer("low", "BBB", at));
  layers.push_back(engine::test::group_layer("hidden group", {type_layer("grouped", "BBB", at)}));
  layers.back().visible = false;
  layers.push_back(type_layer("hidden", "BBB", at));
  layers.back().visible = false;
  TypeDoc t(std::move(layers));
  // Inside the second B (x 70..130 in the document).
  const Value hit = t.run("type.hitTest", Value{{"x", 95}, {"y", 80}});
  EXPECT_EQ(hit["layer"], t.id("low").value) << "hidden layers and layers in hidden groups are never hit";
  EXPECT_EQ(hit["line"], 0);
  EXPECT_EQ(hit["inside"], true);
  // Both edges of the second B are accepted, index 1 before it and 2 after it; the test does not
  // fix which side of the glyph wins.
  const std::size_t index = hit["index"].get<std::size_t>();
  EXPECT_TRUE(index == 1 || index == 2) << index;

  // Named, the hidden layer answers; far from its text the nearest caret comes back, outside.
  const Value far = t.run("type.hitTest", Value{{"layer", t.id("hidden").value}, {"x", 390}, {"y", 100}});
  EXPECT_EQ(far["layer"], t.id("hidden").value);
  // Three B of 60 pixels end at x 10 + 180 = 190. The point at 390 lies well beyond, so the caret
  // after the last character is nearest.
  EXPECT_EQ(far["index"], 3);
  EXPECT_EQ(far["inside"], false);
}

}  // namespace
}  // namespace ostrel::cmds::type
