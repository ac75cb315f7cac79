/*
 * Pins the layouter's output to pixel positions worked out by hand from fixture fonts with round
 * advances. The helpers fill in one run and one default paragraph where a test gives none, and the
 * fixture sends the layer through a Layouter with its fonts and fallback families. The tests then
 * read the resulting TextLayout, whose lines, clusters, glyphs and decorations must agree with one
 * another. Point text is placed around the origin, box text inside its rectangle. The vertical
 * tests reuse the fixture with other fallbacks and measure along the column.
 */
#include "ostrel/text/layouter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "layout_test_fonts.hpp"

namespace ostrel::text {
namespace {

using doc::text::CharStyle;
using doc::text::ParagraphStyle;
using doc::text::TextAlign;

// At 72 pixels per inch a 20-point fixture letter is 10 pixels wide, a space 5; the line's
// ascent is 16 and its descent 4; the letter d is 14 pixels high.
CharStyle style(float size_pt = 20) {
  CharStyle s;
  s.font_family = "LayoutTest";
  s.size_pt = size_pt;
  return s;
}

doc::TextLayer layer(std::string text, std::vector<doc::text::TextRun> runs = {},
                     std::vector<doc::text::ParagraphRun> paras = {}) {
  doc::TextLayer l;
  l.text = std::move(text);
  // Lengths must be read from l.text, since the parameter has been moved from by now. An empty
  // text still gets one run, of length zero.
  if (runs.empty()) runs = {{l.text.size(), style()}};
  l.runs = std::move(runs);
  l.paragraphs = std::move(paras);
  if (l.paragraphs.empty()) l.paragraphs = {{l.text.size(), ParagraphStyle{}}};
  return l;
}

ParagraphStyle para(TextAlign align) {
  ParagraphStyle p;
  p.align = align;
  return p;
}

struct Fixture : ::testing::Test {
  testing::FixtureFonts fonts;
  Layouter layouter;
  // Vertical replaces this list in its constructor, so it must stay assignable.
  std::vector<std::string> fallbacks = fallback_families(false, {});
  TextLayout lay(const doc::TextLayer& l, float resolution = 72) {
    return layouter.layout(fonts, fallbacks, l, resolution);
  }
};

TEST(LayoutParagraphs, SplitAtEveryBreakKind) {
  using R = std::vector<std::pair<std::size_t, std::size_t>>;
  // A range includes its break and the next one starts where it ends, so the text is covered
  // without gaps. An empty text, or one ending in a break, still gives a last empty range, and
  // "\r\n" counts as one break.
  EXPECT_EQ(split_paragraphs(""), (R{{0, 0}}));
  EXPECT_EQ(split_paragraphs("a\n"), (R{{0, 2}, {2, 2}}));
  EXPECT_EQ(split_paragraphs("a\r\nb"), (R{{0, 3}, {3, 4}}));
  EXPECT_EQ(split_paragraphs("a\rb\n\nc"), (R{{0, 2}, {2, 4}, {4, 5}, {5, 6}}));
}

TEST(LayoutParagraphs, TabStopsKeepAThousandthOfSlack) {
  EXPECT_FLOAT_EQ(next_tab_stop(10, 36), 36);
  // This position is only 0.0005 short of the stop at 36, within the slack, so it counts as
  // already there and the tab goes on to 72.
  EXPECT_FLOAT_EQ(next_tab_stop(35.9995f, 36), 72);
  // An interval of zero has no stops, so the position comes back unchanged.
  EXPECT_FLOAT_EQ(next_tab_stop(7, 0), 7);
}

TEST_F(Fixture, PointTextAlignsAroundTheOrigin) {
  struct Case {
    TextAlign align;
    float x0, x1;
  };
  // "ab" is 20 pixels wide, and the origin is its left edge, its middle or its right edge. Without
  // a box there is no width to justify to, so JustifyCenter acts as Center.
  for (const Case& c : {Case{TextAlign::Left, 0, 20}, Case{TextAlign::Center, -10, 10},
                        Case{TextAlign::Right, -20, 0}, Case{TextAlign::JustifyCenter, -10, 10}}) {
    ParagraphStyle p = para(c.align);
    p.start_indent_pt = c.align == TextAlign::Left ? 0 : 30;  // ignored unless left
    const TextLayout t = lay(layer("ab", {}, {{2, p}}));
    ASSERT_EQ(t.lines.size(), 1u);
    EXPECT_FLOAT_EQ(t.lines[0].baseline, 0);
    EXPECT_FLOAT_EQ(t.lines[0].x0, c.x0) << int(c.align);
    EXPECT_FLOAT_EQ(t.lines[0].x1, c.x1) << int(c.align);
    EXPECT_FLOAT_EQ(t.glyphs[0].x, c.x0);
  }
}

TEST_F(Fixture, RecordsOfAPointLine) {
  CharStyle s = style();
  s.underline = true;
  const TextLayout t = lay(layer("ab", {{2, s}}));
  ASSERT_EQ(t.clusters.size(), 2u);
  EXPECT_EQ(t.clusters[1].start, 1u);
  EXPECT_FLOAT_EQ(t.clusters[1].x, 10);
  EXPECT_FLOAT_EQ(t.lines[0].ascent, 16);
  EXPECT_FLOAT_EQ(t.lines[0].descent, 4);
  ASSERT_EQ(t.faces.size(), 1u);
  EXPECT_FLOAT_EQ(t.faces[0].size, 20);
  ASSERT_EQ(t.glyphs.size(), 2u);
  EXPECT_FLOAT_EQ(t.glyphs[1].x, 10);
  ASSERT_EQ(t.decorations.size(), 1u);  // 100 units below the baseline, 50 thick
  const DecorationRect& d = t.decorations[0];
  EXPECT_FLOAT_EQ(d.x0, 0);
  EXPECT_FLOAT_EQ(d.x1, 20);
  // Layout y grows downwards, so an offset of 100 units at 20 pixels per em starts the bar at +2,
  // and its thickness of 50 units ends it at 3.
  EXPECT_FLOAT_EQ(d.y0, 2);
  EXPECT_FLOAT_EQ(d.y1, 3);
}

TEST_F(Fixture, ResolutionScalesAndBadResolutionsAreSeventyTwo) {
  EXPECT_FLOAT_EQ(lay(layer("ab"), 144).lines[0].x1, 40);
  // Bad resolutions are replaced by 72, not clamped to the nearest limit; even infinity gives a
  // scale of 1.
  for (float r : {0.0f, NAN, -5.0f, INFINITY}) {
    const TextLayout t = lay(layer("ab"), r);
    EXPECT_FLOAT_EQ(t.scale, 1);
    EXPECT_FLOAT_EQ(t.lines[0].x1, 20);
  }
}

TEST_F(Fixture, BoxTextFirstBaselineIsTheHeightOfD) {
  doc::TextLayer l = layer("ab");
  l.shape = doc::text::TextShape::Box{5, 7, 200, 100};
  const TextLayout t = lay(l);
  // The box's top at 7 plus the 14 pixels of d, not plus the ascent of 16.
  EXPECT_FLOAT_EQ(t.lines[0].baseline, 21);
  EXPECT_FLOAT_EQ(t.lines[0].x0, 5);
  // An empty first line has no glyph to measure: its ascent.
  doc::TextLayer e = layer("");
  // With the ascent the baseline falls at 7 + 16 = 23.
  e.shape = doc::text::TextShape::Box{5, 7, 200, 100};
  EXPECT_FLOAT_EQ(lay(e).lines[0].baseline, 23);
}

TEST_F(Fixture, LeadingAndParagraphSpacing) {
  // Automatic: 1.2 times the size, 24 pixels.
  EXPECT_FLOAT_EQ(lay(layer("a\nb")).lines[1].baseline, 24);
  // A second paragraph 12 points further down at 144 pixels per inch: 24 pixels more.
  ParagraphStyle spaced;
  spaced.space_before_pt = 12;
  // At 144 pixels per inch the 20-point text is 40 pixels high and its automatic leading 48; the
  // 12 points of space add 24.
  const TextLayout t = lay(layer("a\nb", {}, {{2, spaced}, {1, spaced}}), 144);
  EXPECT_FLOAT_EQ(t.lines[0].baseline, 0);  // the first paragraph's space has no effect
  EXPECT_FLOAT_EQ(t.lines[1].baseline, 48 + 24);
  // Fixed leading: the largest of the line's runs.
  CharStyle l30 = style(), l20 = style();
  l30.leading_pt = 30;
  l20.leading_pt = 20;
  // The lower line sets the distance: of its leadings 30 and 20 the larger wins, and the first
  // line's automatic 24 plays no part.
  EXPECT_FLOAT_EQ(lay(layer("a\nbc", {{2, style()}, {1, l30}, {1, l20}})).lines[1].baseline, 30);
  EXPECT_FLOAT_EQ(lay(layer("a\nb", {{3, style(10)}})).lines[1].baseline, 12);
}

TEST_F(Fixture, ForcedLineBreakKeepsTheParagraph) {
  ParagraphStyle spaced;
  spaced.space_before_pt = 50;
  // The literal is split in two because a hex escape takes in following hex digits: "\x03b" would
  // be read as one character, not as the break and a b.
  const TextLayout t =
      lay(layer("a\x03"
                "b",
                {}, {{3, spaced}}));
  ASSERT_EQ(t.lines.size(), 2u);
  EXPECT_EQ(t.lines[1].paragraph, 0u);
  // Only the automatic leading of 24 applies; a new paragraph would have added its 50 points as
  // well.
  EXPECT_FLOAT_EQ(t.lines[1].baseline, 24);
}

TEST_F(Fixture, BoxOverflowDropsLinesButLaterParagraphsMayFit) {
  doc::TextLayer l = layer("aa\nbb\nc", {{6, style()}, {1, style(2)}});
  l.shape = doc::text::TextShape::Box{0, 0, 200, 30};
  // The first baseline is at 14. "bb" would sit at 14 + 24 = 38, below the box's 30, and is
  // dropped. It uses up no height, so the 2-point "c" follows the first line directly at 14 + 2.4.
  const TextLayout t = lay(l);
  ASSERT_EQ(t.lines.size(), 2u);
  EXPECT_EQ(t.lines[1].paragraph, 2u);
  EXPECT_NEAR(t.lines[1].baseline, 14 + 2.4f, 1e-4);
}

TEST_F(Fixture, BoxAlignmentAndJustifiedLastLines) {
  struct Case {
    TextAlign align;
    float last_x0;  // "cc" on the second line of "aa bb cc" in a 55-pixel box
  };
  // "cc" is 20 wide and leaves 35 pixels. The justified variants differ only in where this last
  // line goes, and it is not stretched.
  for (const Case& c : {Case{TextAlign::Left, 0}, Case{TextAlign::Right, 35}, Case{TextAlign::Center, 17.5f},
                        Case{TextAlign::JustifyLeft, 0}, Case{TextAlign::JustifyRight, 35},
                        Case{TextAlign::JustifyCenter, 17.5f}}) {
    doc::TextLayer l = layer("aa bb cc", {}, {{8, para(c.align)}});
    l.shape = doc::text::TextShape::Box{0, 0, 55, 100};
    const TextLayout t = lay(l);
    ASSERT_EQ(t.lines.size(), 2u);
    EXPECT_FLOAT_EQ(t.lines[1].x0, c.last_x0) << int(c.align);
  }
  // JustifyAll spreads a last line of two letters so the second ends at the right edge.
  doc::TextLayer l = layer("ab", {}, {{2, para(TextAlign::JustifyAll)}});
  l.shape = doc::text::TextShape::Box{0, 0, 100, 100};
  const TextLayout t = lay(l);
  // The letters have no space between them to widen, so the 80 spare pixels go between the letters
  // and the second covers 90 to 100. Glyph, cluster and line end must move together.
  EXPECT_FLOAT_EQ(t.clusters[1].x + t.clusters[1].advance, 100);
  EXPECT_FLOAT_EQ(t.glyphs[1].x, 90);
  EXPECT_FLOAT_EQ(t.lines[0].x1, 100);
}

TEST_F(Fixture, JustifiedLinesWidenInnerSpaces) {
  doc::TextLayer l = layer("aa bb cc", {}, {{8, para(TextAlign::JustifyLeft)}});
  l.shape = doc::text::TextShape::Box{0, 0, 55, 100};
  const TextLayout t = lay(l);
  // The trailing space hangs outside x1. The visible 45 pixels grow to 55 by adding 10 to the one
  // inner space of 5.
  EXPECT_FLOAT_EQ(t.lines[0].x1, 55);
  EXPECT_FLOAT_EQ(t.clusters[3].x, 35);  // the first b, after a space of 15
  EXPECT_FLOAT_EQ(t.glyphs[3].x, 35);
}

TEST_F(Fixture, ManualKernAndHorizontalScale) {
  CharStyle k = style();
  k.kern = 50;  // 50 thousandths of 20 pixels
  // The kern is added after the first letter: 10 + 50 / 1000 × 20 = 11.
  EXPECT_FLOAT_EQ(lay(layer("ab", {{2, k}})).clusters[1].x, 11);
  CharStyle wide = style();
  wide.horizontal_scale = 2;
  // Scaling has to come before alignment: centring the unscaled 20 pixels would start the line at
  // −10.
  const TextLayout t = lay(layer("ab", {{2, wide}}, {{2, para(TextAlign::Center)}}));
  EXPECT_FLOAT_EQ(t.clusters[1].x - t.clusters[0].x, 20);
  EXPECT_FLOAT_EQ(t.lines[0].x1 - t.lines[0].x0, 40);
  EXPECT_FLOAT_EQ(t.lines[0].x0, -20);  // centred on its scaled width
}

TEST_F(Fixture, TabsReachTheirStops) {
  const TextLayout point = lay(layer("a\tb"));
  // The letter ends at 10, and the next stop at the default spacing is 36.
  EXPECT_FLOAT_EQ(point.clusters[2].x, 36);
  doc::TextLayer box = layer("a\tb");
  box.shape = doc::text::TextShape::Box{0, 0, 300, 100};
  const TextLayout t = lay(box);
  EXPECT_FLOAT_EQ(t.clusters[2].x, 36);
  EXPECT_FLOAT_EQ(t.glyphs[2].x, 36);
}

TEST_F(Fixture, CapitalsKeepByteOffsets) {
  CharStyle all = style();
  all.caps = doc::text::Caps::AllCaps;
  const TextLayout upper = lay(layer("A"));
  const TextLayout t = lay(layer("a\u00df", {{3, all}}));
  // The glyph is that of a plain capital, while the cluster offsets still count bytes of the text
  // as typed.
  EXPECT_EQ(t.glyphs[0].glyph, upper.glyphs[0].glyph);
  EXPECT_EQ(t.clusters[1].start, 1u);  // sharp s stays: its capital is longer
  CharStyle small = style();
  small.caps = doc::text::Caps::SmallCaps;  // the fixture has no smcp: synthesised at 70 %
  const TextLayout s = lay(layer("aB", {{2, small}}));
  EXPECT_EQ(s.glyphs[0].glyph, upper.glyphs[0].glyph);
  // The lowercase letter is drawn as a capital at 70 % of its 10 pixels; the B, already a capital,
  // keeps its full width.
  EXPECT_FLOAT_EQ(s.clusters[0].advance, 7);
  EXPECT_FLOAT_EQ(s.clusters[1].advance, 10);
}

TEST_F(Fixture, DirectionPrefixIsNotRecorded) {
  ParagraphStyle rtl;
  rtl.direction = doc::text::TextDirection::Rtl;
  const TextLayout t = lay(layer("\u05d0\u05d1", {}, {{4, rtl}}));
  ASSERT_EQ(t.clusters.size(), 2u);
  // Whatever sets the direction must not shift offsets: the line covers the text's own four bytes
  // and there are two clusters, one for each letter.
  EXPECT_EQ(t.lines[0].start, 0u);
  EXPECT_EQ(t.lines[0].end, 4u);
  EXPECT_TRUE(t.clusters[0].rtl);
  // Visual order: the second letter first, on the left.
  EXPECT_EQ(t.clusters[0].start, 2u);
  EXPECT_FLOAT_EQ(t.clusters[1].x, 10);
}

TEST_F(Fixture, EmptyTextHasOneLine) {
  const TextLayout t = lay(layer(""));
  ASSERT_EQ(t.lines.size(), 1u);
  EXPECT_EQ(t.styles.size(), 1u);
  EXPECT_TRUE(t.clusters.empty());
  const TextLayout after_break = lay(layer("a\n"));
  ASSERT_EQ(after_break.lines.size(), 2u);
  // Offset 2 is the end of the text, on the empty second line; its top is the baseline at 24 less
  // the ascent of 16.
  EXPECT_EQ(after_break.caret(2).top, 24 - 16);
}

}  // namespace
}  // namespace ostrel::text

namespace ostrel::text {
namespace {

struct Vertical : Fixture {
  doc::TextLayer vertical(std::string text, doc::text::TextShape shape = {}) {
    CharStyle s = style();
    s.font_family = "LayoutTest";
    doc::TextLayer l = layer(std::move(text));
    l.orientation = doc::text::Orientation::Vertical;
    l.shape = std::move(shape);
    return l;
  }
  // FixtureFonts knows no "Inter", so fallback has to pass over a family without a match to reach
  // the one that has the ideograph.
  Vertical() { fallbacks = {"Inter", "LayoutFallback"}; }
};

TEST_F(Vertical, LatinTurnsAndIdeographsStandUpright) {
  const TextLayout t = lay(vertical("a\u4e00"));
  ASSERT_TRUE(t.vertical);
  ASSERT_EQ(t.glyphs.size(), 2u);
  // The Latin letter is turned about its own em box centre: (16 - 4) / 2 off the centre line.
  EXPECT_EQ(t.glyphs[0].orient, 2);
  EXPECT_FLOAT_EQ(t.glyphs[0].x, -6);
  EXPECT_FLOAT_EQ(t.glyphs[0].y, 0);
  // The ideograph stands centred on the column and hangs 0.8 em from its cell's top.
  EXPECT_EQ(t.glyphs[1].orient, 1);
  EXPECT_FLOAT_EQ(t.glyphs[1].x, -10);
  EXPECT_FLOAT_EQ(t.glyphs[1].y, 10 + 16);
  // A column is measured from its centre line, half an em to either side, instead of by the font's
  // ascent and descent of 16 and 4. The bounds are therefore 20 wide, and 10 + 20 long.
  EXPECT_FLOAT_EQ(t.lines[0].ascent, 10);
  EXPECT_FLOAT_EQ(t.lines[0].descent, 10);
  EXPECT_EQ(*t.bounds(), (TextLayout::Rect{-10, 0, 10, 30}));
}

TEST_F(Vertical, ClosingThenOpeningBracketLoseHalfAnEm) {
  const TextLayout t = lay(vertical("\u4e00\u300d\u300c\u4e00"));
  ASSERT_EQ(t.clusters.size(), 4u);
  EXPECT_FLOAT_EQ(t.clusters[1].x, 20);
  // The closing bracket's cell shrinks from 20 to 10, so the opening one starts at 30 instead of
  // 40 and the line ends at 70 instead of 80.
  EXPECT_FLOAT_EQ(t.clusters[2].x, 30);
  EXPECT_FLOAT_EQ(t.clusters[3].x, 50);
  EXPECT_FLOAT_EQ(t.lines[0].x1, 70);
  // An opening bracket after an ideograph keeps its whole em: 20 + 20 = 40.
  EXPECT_FLOAT_EQ(lay(vertical("\u4e00\u300c\u4e00")).clusters[2].x, 40);
}

// Underlines follow the squeezed marks: a run ending in the closing bracket stops where the bracket's
// squeezed cell ends, where the next run's underline starts; together they reach the line's end
// without overlapping.
TEST_F(Vertical, UnderlinesFollowTheSqueezedMarks) {
  CharStyle a = style(), b = style();
  a.underline = b.underline = true;
  b.color.c[0] = 1;  // another brush: the runs break between the brackets
  // These characters take three bytes each, so a run of six bytes covers two of them.
  doc::TextLayer l = layer("\u4e00\u300d\u300c\u4e00", {{6, a}, {6, b}});
  l.orientation = doc::text::Orientation::Vertical;
  const TextLayout t = lay(l);
  ASSERT_GE(t.decorations.size(), 2u);
  std::vector<std::pair<float, float>> extents;
  for (const DecorationRect& d : t.decorations) extents.emplace_back(d.y0, d.y1);
  // Sorting makes the check independent of the order in which the bars are recorded. A bar must
  // start exactly where the one before ends, which rules out both gaps and overlaps.
  std::sort(extents.begin(), extents.end());
  EXPECT_FLOAT_EQ(extents.front().first, 0);
  EXPECT_FLOAT_EQ(extents.back().second, 70);
  for (std::size_t i = 1; i < extents.size(); ++i) {
    EXPECT_FLOAT_EQ(extents[i].first, extents[i - 1].second) << "underline " << i;
  }
}

TEST_F(Vertical, BoxColumnsRunRightToLeftUntilTheLeftEdge) {
  const TextLayout t = lay(vertical("a\nb\nc\nd\ne\nf", doc::text::TextShape::Box{0, 0, 100, 200}));
  ASSERT_EQ(t.lines.size(), 4u);
  // In the line frame of a vertical layout the baseline is −x: half a column in from the right
  // edge is x = 90, hence −90.
  EXPECT_FLOAT_EQ(t.lines[0].baseline, 10 - 100);
  // Columns are 24 apart, at −90, −66, −42 and −18. A fifth would be at +6, that is x = −6, beyond
  // the left edge, so the last two letters are dropped.
  EXPECT_FLOAT_EQ(t.lines[3].baseline, -90 + 3 * 24);
}

TEST_F(Fixture, DecorationsFollowTheJustifyAllSpread) {
  CharStyle s = style();
  s.underline = true;
  doc::TextLayer l = layer("ab", {{2, s}}, {{2, para(TextAlign::JustifyAll)}});
  l.shape = doc::text::TextShape::Box{0, 0, 100, 100};
  const TextLayout t = lay(l);
  ASSERT_EQ(t.decorations.size(), 1u);
  EXPECT_FLOAT_EQ(t.decorations[0].x0, 0);
  // The underline is as wide as the spread line, not the 20 pixels the letters take by themselves.
  EXPECT_FLOAT_EQ(t.decorations[0].x1, 100);
}

}  // namespace
}  // namespace ostrel::text

namespace ostrel::text {
namespace {

// Values outside their ranges lay out without failing: clamped sizes, broken bytes, empty runs.
TEST_F(Fixture, HostileLayersStillLayOut) {
  struct Case {
    std::string text;
    float size_pt;
    float kern;
    float hscale;
    doc::text::TextShape shape;
  };
  const Case cases[] = {
      {"a\xff\xfe b\x80", 20, 0, 1, {}},
      {"\x03\x03\t\t\r\r\n", 20, 0, 1, doc::text::TextShape::Box{0, 0, 0, 100}},
      {"abc def", NAN, NAN, NAN, doc::text::TextShape::Box{0, 0, -5, 10}},
      {"abc", 0, 1e30f, -2, {}},
      {"\u200f\u05d0a\u0301\U0001F600", 1e6f, 0, INFINITY, doc::text::TextShape::Box{0, 0, 30, 1e9f}},
  };
  for (const Case& c : cases) {
    CharStyle s = style(c.size_pt);
    s.kern = c.kern;
    s.horizontal_scale = c.hscale;
    // The run lengths add up to one byte more than the text, and one run is empty. In the last
    // case the first run, one byte long, also ends inside a three-byte character.
    doc::TextLayer l = layer(c.text, {{1, s}, {0, s}, {c.text.size(), style()}});
    l.shape = c.shape;
    const TextLayout t = lay(l);
    EXPECT_FALSE(t.lines.empty()) << c.text;
    // Code that uses a layout indexes the text and the lines with these values, so they must stay
    // in range even when the input does not.
    for (const ClusterInfo& cl : t.clusters) {
      EXPECT_LE(cl.start, cl.end);
      EXPECT_LE(cl.end, c.text.size());
      EXPECT_LT(cl.line, t.lines.size());
    }
    for (const PlacedGlyph& g : t.glyphs) EXPECT_LT(g.face, t.faces.size());
  }
}

}  // namespace
}  // namespace ostrel::text
