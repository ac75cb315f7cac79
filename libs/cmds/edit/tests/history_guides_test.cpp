/*
 * Exercises repeating a transform, toggling the last history state, editing guides and moving the
 * ruler origin, all through session commands. Repeating works from the last `edit.transform` entry
 * in `Session::journal`, so some tests push an entry there directly to choose its parameters.
 * Guide and ruler results are read from the active document, and step counts and labels show what
 * reached the history.
 */
#include <gtest/gtest.h>

#include "edit_test_support.hpp"

namespace ostrel::engine {
namespace {

using namespace edit_test;
using color::ColorMode;
using color::SampleType;
using geom::Rect;

// The canvas is larger than the 100 by 100 square, which leaves room for it to be shifted several
// times without touching the right edge.
DocState& square(Session& s) {
  doc::Document d("Doc", 300, 200, ColorMode::Rgb, SampleType::U8);
  d.layers.push_back(filled("Square", {0, 0, 100, 100}, {1, 0, 0, 1}));
  return open(s, std::move(d));
}

// Looks the active layer up at each call, so after a command that makes a copy active it measures
// the copy.
Rect bounds_of_active(const Session& s) {
  const DocState& state = *s.active_doc();
  return state.document().layer(*state.active)->content.raster()->content_bounds();
}

// The quad lists where the rectangle's corners go, clockwise from the top left; each lands 10
// pixels to the right. Nearest sampling blends no edge pixels, so bounds can be compared exactly.
constexpr const char* SHIFT_RIGHT =
    R"({"rect":[0,0,100,100],"quad":[[10,0],[110,0],[110,100],[10,100]],"interpolation":"nearest"})";

TEST(TransformAgain, RepeatsTheLastMappingOnWhatTheLayerCoversNow) {
  Session s;
  square(s);
  // A new session has no transform in its journal, and the command then fails with its own
  // message.
  EXPECT_EQ(error_of(s.execute("edit.transform.again", Value())), "there is no transform to repeat");
  ASSERT_TRUE(s.execute("edit.transform", parse(SHIFT_RIGHT)));
  ASSERT_EQ(bounds_of_active(s), (Rect{10, 0, 110, 100}));
  auto again = s.execute("edit.transform.again", Value());
  ASSERT_TRUE(again) << error_of(again);
  // The same 10 pixel shift starts from the layer's present bounds: 10 to 110 becomes 20 to 120.
  EXPECT_EQ(bounds_of_active(s), (Rect{20, 0, 120, 100}));
  // The repeat left no transform of its own in the journal: the user's stays the one repeated.
  ASSERT_TRUE(s.execute("edit.transform.again", Value()));
  EXPECT_EQ(bounds_of_active(s), (Rect{30, 0, 130, 100}));
}

TEST(TransformAgain, OnACopyIsOneStep) {
  Session s;
  DocState& state = square(s);
  ASSERT_TRUE(s.execute("edit.transform", parse(SHIFT_RIGHT)));
  const std::size_t steps = test::steps(s);
  auto r = s.execute("edit.transform.againCopy", Value());
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(state.document().layers.size(), 2u);
  // The copy is now the active layer. It starts from the shifted square, so it lies 10 pixels
  // beyond it.
  EXPECT_EQ(bounds_of_active(s), (Rect{20, 0, 120, 100}));
  // Copying and transforming share one history step, so the single undo below removes the copy
  // altogether.
  EXPECT_EQ(test::steps(s), steps + 1);
  EXPECT_EQ(label(s), "Transform Again");
  ASSERT_TRUE(s.undo());
  EXPECT_EQ(s.active_doc()->document().layers.size(), 1u);
}

// Repeating a quad needs the rectangle it was mapped from. The cases leave it out, give it three
// numbers, and give it a width of zero, from which no mapping can be derived.
TEST(TransformAgain, WhatCannotBeRepeated) {
  struct Case {
    const char* last;
    const char* error;
  };
  const Case cases[] = {
      {R"({"quad":[[10,0],[110,0],[110,100],[10,100]]})", "the last transform can't be repeated"},
      {R"({"rect":[0,0,100],"quad":[[10,0],[110,0],[110,100],[10,100]]})",
       "the last transform can't be repeated"},
      {R"({"rect":[0,0,0,100],"quad":[[10,0],[110,0],[110,100],[10,100]]})",
       "the last transform can't be repeated"},
  };
  for (const Case& c : cases) {
    Session s;
    square(s);
    // The entry is written directly to the journal, so its parameters do not have to be accepted
    // by `edit.transform` first.
    s.journal.push_back(JournalEntry{"edit.transform", JsonBox(parse(c.last)), std::nullopt, 0});
    EXPECT_EQ(error_of(s.execute("edit.transform.again", Value())), c.error) << c.last;
  }
  // A matrix alone is applied again as it is.
  Session s;
  square(s);
  s.journal.push_back(
      JournalEntry{"edit.transform", JsonBox(parse(R"({"matrix":[1,0,0,1,5,0]})")), std::nullopt, 0});
  ASSERT_TRUE(s.execute("edit.transform.again", Value()));
  // The first four numbers are the identity and the last two the offset, so the square moves from
  // 0 to 5.
  EXPECT_EQ(bounds_of_active(s), (Rect{5, 0, 105, 100}));
}

TEST(TransformAgain, OnACopyThatFailsLeavesNothingBehind) {
  Session s;
  square(s);
  // An all-zero matrix sends every point to the origin, so the transform cannot succeed.
  s.journal.push_back(
      JournalEntry{"edit.transform", JsonBox(parse(R"({"matrix":[0,0,0,0,0,0]})")), std::nullopt, 0});
  const std::size_t journal = s.journal.size();
  const std::size_t steps = test::steps(s);
  const doc::Document before = s.active_doc()->document();
  auto r = s.execute("edit.transform.againCopy", Value());
  ASSERT_FALSE(r);
  EXPECT_EQ(s.active_doc()->document().layers.size(), before.layers.size());
  EXPECT_EQ(test::steps(s), steps);
  // Undoing the copy would restore the layers but leave a redo entry; a failed command must not
  // offer one.
  EXPECT_TRUE(s.active_doc()->history.redo_entries().empty());
  EXPECT_EQ(s.journal.size(), journal);
}

TEST(ToggleLastState, UndoesThenRedoes) {
  Session s;
  square(s);
  // With nothing to undo or redo the command still succeeds and answers false.
  EXPECT_EQ(*s.execute("edit.toggleLastState", Value()), Value(false));
  change(s, [](doc::Document& d) { d.layers[0].name = "One"; });
  change(s, [](doc::Document& d) { d.layers[0].name = "Two"; });
  // The first toggle steps back from "Two" to "One"; the second finds that undone step and
  // restores it.
  EXPECT_EQ(*s.execute("edit.toggleLastState", Value()), Value(true));
  EXPECT_EQ(std::string(s.active_doc()->document().layers[0].name), "One");
  EXPECT_EQ(*s.execute("edit.toggleLastState", Value()), Value(true));
  EXPECT_EQ(std::string(s.active_doc()->document().layers[0].name), "Two");
}

TEST(Guides, PositionsUnitsAndColours) {
  struct Case {
    const char* params;
    bool vertical;
    double at;
  };
  // A percentage is of the width for a vertical guide and of the height for a horizontal one: 50%
  // gives 150 or 100. Physical units use the resolution, so 12pt is 12 / 72 * 300 = 50 pixels. A
  // comma works as the decimal mark, and text without a unit is in pixels. Only the exact word
  // "vertical" makes a vertical guide; another spelling or no orientation gives a horizontal one.
  const Case cases[] = {
      {R"({"orientation":"vertical","position":"50%"})", true, 150},
      {R"({"orientation":"horizontal","position":"50%"})", false, 100},
      {R"({"orientation":"vertical","position":"1in"})", true, 300},
      {R"({"orientation":"vertical","position":"12pt"})", true, 50},
      {R"({"orientation":"vertical","position":"2,5cm"})", true, 2.5 / 2.54 * 300},
      {R"({"orientation":"vertical","position":"  40 px "})", true, 40},
      {R"({"orientation":"vertical","position":"40"})", true, 40},
      {R"({"orientation":"vertical","position":1000000})", true, 1000000},
      {R"({"orientation":"Vertical","position":7})", false, 7},
      {R"({"position":8})", false, 8},
  };
  for (const Case& c : cases) {
    Session s;
    doc::Document d("Doc", 300, 200, ColorMode::Rgb, SampleType::U8);
    d.resolution_dpi = 300;
    open(s, std::move(d));
    auto r = s.execute("view.newGuide", parse(c.params));
    ASSERT_TRUE(r) << c.params << ": " << error_of(r);
    const doc::Guides& g = s.active_doc()->document().guides;
    const std::vector<double>& list = c.vertical ? g.vertical : g.horizontal;
    ASSERT_EQ(list.size(), 1u) << c.params;
    EXPECT_NEAR(list[0], c.at, 1e-9) << c.params;
    EXPECT_EQ(label(s), "New Guide");
  }
  // The limit is inclusive: 1000000 is accepted above, while half a pixel more is refused here.
  // Short colours such as "#f80" are not expanded.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"position":"40 furlongs"})",
       "`position` \"40 furlongs\" is not a length: give a number of pixels, or a number with px, in, cm, "
       "mm, pt, pc or %"},
      {R"({"position":true})", "`position` must be a number of pixels or text with a unit"},
      {R"({"position":1000000.5})", "`position` is out of range (at most 1000000 px from the canvas origin)"},
      {R"({})", "missing `position`"},
      {R"({"position":1,"color":"#f80"})",
       "`color` \"#f80\" is not a guide colour: use \"#rrggbb\" or one of lightBlue, lightRed, green, "
       "mediumBlue, "
       "yellow, magenta, cyan, lightGray, black"},
      {R"({"position":1,"color":3})", "`color` must be a colour name or \"#rrggbb\""},
  };
  Session s;
  open(s, doc::Document("Doc", 300, 200, ColorMode::Rgb, SampleType::U8));
  const std::size_t steps = test::steps(s);
  for (const auto& [params, error] : refused)
    EXPECT_EQ(error_of(s.execute("view.newGuide", parse(params))), error);
  // A refused guide leaves no step in the history.
  EXPECT_EQ(test::steps(s), steps);
  ASSERT_TRUE(
      s.execute("view.newGuide", parse(R"({"orientation":"vertical","position":5,"color":"MAGENTA"})")));
  // Colour names match in any case, and a doubled hash sign is accepted. The pairs are
  // hexadecimal, so 88 gives 136.
  ASSERT_TRUE(
      s.execute("view.newGuide", parse(R"({"orientation":"vertical","position":6,"color":"##ff8800"})")));
  const auto& colors = s.active_doc()->document().guides.colors;
  ASSERT_EQ(colors.size(), 2u);
  EXPECT_EQ(colors[0].rgb, (std::array<std::uint8_t, 3>{255, 0, 255}));
  EXPECT_EQ(colors[1].rgb, (std::array<std::uint8_t, 3>{255, 136, 0}));
}

TEST(Guides, MoveDeleteEditAndClear) {
  Session s;
  open(s, doc::Document("Doc", 400, 300, ColorMode::Rgb, SampleType::U8));
  for (const char* p :
       {R"({"orientation":"vertical","position":10,"color":"green"})",
        R"({"orientation":"vertical","position":10})", R"({"orientation":"vertical","position":20})"})
    ASSERT_TRUE(s.execute("view.newGuide", parse(p)));
  const doc::Guides& g = s.active_doc()->document().guides;
  // Deleting one of two guides at one position keeps the colour; the last one takes it along.
  ASSERT_TRUE(s.execute("view.deleteGuide", parse(R"({"orientation":"vertical","index":1})")));
  // Only guides given a colour have an entry in `colors`, which is tied to a guide by position and
  // direction, not by index.
  EXPECT_EQ(s.active_doc()->document().guides.colors.size(), 1u);
  EXPECT_EQ(error_of(s.execute("view.deleteGuide", parse(R"({"orientation":"vertical"})"))), "no such guide");
  // The index must be an integer: guide 1 exists at this point, yet 1.0 does not select it.
  EXPECT_EQ(error_of(s.execute("view.deleteGuide", parse(R"({"orientation":"vertical","index":1.0})"))),
            "no such guide");
  // A coloured guide moved carries its colour.
  ASSERT_TRUE(s.execute("view.moveGuide", parse(R"({"orientation":"vertical","index":0,"position":"25%"})")));
  // 25% of the 400 pixel width is 100.
  EXPECT_EQ(s.active_doc()->document().guides.vertical[0], 100.0);
  ASSERT_EQ(s.active_doc()->document().guides.colors.size(), 1u);
  EXPECT_EQ(s.active_doc()->document().guides.colors[0].position, 100.0);
  // Made horizontal, it goes to the end of that list with its colour; % is of the new extent.
  EXPECT_EQ(error_of(s.execute("view.editGuide", parse(R"({"orientation":"Vertical","index":0})"))),
            "`orientation` must be \"horizontal\" or \"vertical\"");
  EXPECT_EQ(error_of(s.execute("view.editGuide", parse(R"({"orientation":"vertical"})"))), "missing `index`");
  // Turning the guide measures 50% against the height of 300, giving 150, and leaves the guide at
  // 20 alone in the vertical list.
  ASSERT_TRUE(s.execute(
      "view.editGuide",
      parse(R"({"orientation":"vertical","index":0,"newOrientation":"horizontal","position":"50%"})")));
  const doc::Guides& edited = s.active_doc()->document().guides;
  EXPECT_EQ(edited.vertical, std::vector<double>{20});
  EXPECT_EQ(edited.horizontal, std::vector<double>{150});
  ASSERT_EQ(edited.colors.size(), 1u);
  EXPECT_FALSE(edited.colors[0].vertical);
  EXPECT_EQ(edited.colors[0].rgb, (std::array<std::uint8_t, 3>{51, 255, 51}));
  ASSERT_TRUE(s.execute("view.clearGuides", Value()));
  // Comparing with a default value also proves that the colours went with the guides.
  EXPECT_EQ(s.active_doc()->document().guides, doc::Guides{});
  EXPECT_EQ(label(s), "Clear Guides");
  (void)g;
}

TEST(RulerOrigin, SetAndReset) {
  Session s;
  open(s, doc::Document("Doc", 40, 30, ColorMode::Rgb, SampleType::U8));
  // The origin may lie outside the canvas, so negative values are valid.
  auto set = s.execute("view.setRulerOrigin", parse(R"({"x":10,"y":-20})"));
  ASSERT_TRUE(set) << error_of(set);
  EXPECT_EQ(set->dump(), R"({"x":10.0,"y":-20.0})");
  EXPECT_EQ(s.active_doc()->document().ruler_origin, (geom::Point{10, -20}));
  // Numbers written as text are refused here, although guide positions accept them.
  EXPECT_EQ(error_of(s.execute("view.setRulerOrigin", parse(R"({"x":"10","y":0})"))),
            "`x` must be a number of pixels within ±10000000");
  EXPECT_EQ(error_of(s.execute("view.setRulerOrigin", parse(R"({"x":0})"))),
            "`y` must be a number of pixels within ±10000000");
  // Reset refuses coordinates instead of ignoring them.
  EXPECT_FALSE(s.execute("view.resetRulerOrigin", parse(R"({"x":5,"y":5})")));
  auto reset = s.execute("view.resetRulerOrigin", parse("{}"));
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->dump(), R"({"x":0.0,"y":0.0})");
  EXPECT_EQ(label(s), "Reset Ruler Origin");
}

}  // namespace
}  // namespace ostrel::engine
