#include "ostrel/text/layout_geometry.hpp"

#include <gtest/gtest.h>

namespace ostrel::text {
namespace {

// Two lines of "ab cd" wrapped after the space: "ab " on the first (clusters 10 px wide from
// x = 0), "cd" on the second. The line boxes are 16 above and 4 below baselines 16 and 40.
TextLayout two_lines() {
  TextLayout l;
  l.lines = {{0, 3, 0, 16, 0, 25, 16, 4}, {3, 5, 0, 40, 0, 20, 16, 4}};
  l.clusters = {{0, 1, 0, 0, 10, false},
                {1, 2, 0, 10, 10, false},
                {2, 3, 0, 20, 5, false},
                {3, 4, 1, 0, 10, false},
                {4, 5, 1, 10, 10, false}};
  return l;
}

TEST(LayoutGeometry, EmptyLayoutAnswersDefaults) {
  TextLayout l;
  EXPECT_FALSE(l.bounds());
  EXPECT_FALSE(l.line_bounds());
  EXPECT_EQ(l.caret(3), (TextLayout::Caret{0, 0, 0}));
  EXPECT_EQ(l.hit_test_line(5, 5), 0u);
  EXPECT_EQ(line_edge(l, "abc", 9, true), 3u);
  EXPECT_EQ(line_step(l, "abc", 2, 1, 0), 2u);
}

TEST(LayoutGeometry, BoundsUnionAndVerticalTurn) {
  TextLayout l = two_lines();
  EXPECT_EQ(*l.bounds(), (TextLayout::Rect{0, 0, 25, 44}));
  l.vertical = true;
  EXPECT_EQ(*l.line_bounds(), (TextLayout::Rect{0, 0, 25, 44}));
  EXPECT_EQ(*l.bounds(), (TextLayout::Rect{-44, 0, 0, 25}));
}

TEST(LayoutGeometry, CaretAtWrapIsOnTheLowerLine) {
  const TextLayout l = two_lines();
  EXPECT_EQ(l.caret(3), (TextLayout::Caret{0, 24, 44}));
  EXPECT_EQ(l.caret(1), (TextLayout::Caret{10, 0, 20}));
  // The end of the text: the cluster ending there.
  EXPECT_EQ(l.caret(5), (TextLayout::Caret{20, 24, 44}));
  const auto seg = l.caret_segment(1);
  EXPECT_EQ(seg.first, (TextLayout::Point{10, 0}));
  EXPECT_EQ(seg.second, (TextLayout::Point{10, 20}));
}

TEST(LayoutGeometry, CaretAfterFinalBreakUsesEmptyLastLine) {
  TextLayout l;
  l.lines = {{0, 1, 0, 16, 0, 10, 16, 4}, {2, 2, 1, 40, 7, 7, 16, 4}};
  l.clusters = {{0, 1, 0, 0, 10, false}};
  EXPECT_EQ(l.caret(2), (TextLayout::Caret{7, 24, 44}));
}

TEST(LayoutGeometry, HitTestHalvesAndTies) {
  const TextLayout l = two_lines();
  struct Case {
    float u, v;
    std::uint64_t byte;
  };
  for (const Case& c : {Case{4, 10, 0}, Case{6, 10, 1}, Case{100, 10, 3}, Case{16, 30, 5},
                        // 20 and 24 are the edges: equally far from both lines, the upper wins
                        Case{1, 22, 0}}) {
    EXPECT_EQ(l.hit_test_line(c.u, c.v), c.byte) << c.u << "," << c.v;
  }
}

TEST(LayoutGeometry, RightToLeftHalvesAreMirrored) {
  TextLayout l;
  l.lines = {{0, 4, 0, 16, 0, 20, 16, 4}};
  // Two Hebrew letters of two bytes each; the first in logical order sits on the right.
  l.clusters = {{2, 4, 0, 0, 10, true}, {0, 2, 0, 10, 10, true}};
  EXPECT_EQ(l.hit_test_line(12, 10), 2u);  // left half of the first letter: after it
  EXPECT_EQ(l.hit_test_line(18, 10), 0u);
  EXPECT_EQ(l.caret(0).x, 20);
  EXPECT_EQ(l.caret(4).x, 0);
  EXPECT_EQ(hit_char(l, "\u05d0\u05d1", {12, 10}).index, 1u);
}

TEST(LayoutGeometry, VerticalHitTurnsThePoint) {
  TextLayout l = two_lines();
  l.vertical = true;
  // Layout (x, y) is line frame (y, -x).
  const CharHit h = hit_char(l, "ab cd", {-40, 16});
  EXPECT_EQ(h.index, 5u);
  EXPECT_EQ(h.line, 1u);
}

TEST(LayoutGeometry, WordBoundaries) {
  const std::string_view t = "foo, bar 42";
  struct Case {
    std::size_t from;
    bool forward;
    std::size_t to;
  };
  for (const Case& c : {Case{3, true, 8}, Case{0, true, 3}, Case{8, false, 5}, Case{11, false, 9},
                        Case{9, true, 11}, Case{2, false, 0}, Case{99, true, 11}}) {
    EXPECT_EQ(word_boundary(t, c.from, c.forward), c.to) << c.from << c.forward;
  }
  EXPECT_EQ(word_boundary("\u00e9t\u00e9 !", 0, true), 3u);
}

TEST(LayoutGeometry, LineEdgeAndStep) {
  const TextLayout l = two_lines();
  const std::string_view t = "ab cd";
  EXPECT_EQ(line_edge(l, t, 1, true), 3u);
  EXPECT_EQ(line_edge(l, t, 3, false), 3u);  // the wrap offset belongs to the lower line
  EXPECT_EQ(line_edge(l, t, 4, false), 3u);
  EXPECT_EQ(line_step(l, t, 1, -1, 0), 0u);
  EXPECT_EQ(line_step(l, t, 4, 1, 0), 5u);
  EXPECT_EQ(line_step(l, t, 1, 1, 12), 4u);
  EXPECT_EQ(line_step(l, t, 4, -1, 12), 1u);
}

TEST(LayoutGeometry, ByteIndex) {
  EXPECT_EQ(byte_index("a\u00e9b", 2), 3u);
  EXPECT_EQ(byte_index("a\u00e9b", 9), 4u);
  EXPECT_EQ(byte_index("", 0), 0u);
}

}  // namespace
}  // namespace ostrel::text
