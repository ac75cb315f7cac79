/*
 * Checks one paragraph from shaping to aligned lines, with expected values worked out from the
 * fixture's advances. A ParagraphBuilder shapes the text into runs, and the layout it returns
 * already has lines, split at forced breaks only. break_lines then wraps to a width and align
 * places the lines within it, in that order; both can be called again on the same layout and
 * replace their earlier result.
 */
#include "ostrel/text/layout_paragraph.hpp"

#include <gtest/gtest.h>

#include "layout_test_fonts.hpp"

namespace ostrel::text {
namespace {

// At 20 pixels per em every fixture letter is 10 pixels wide and a space 5.
StyleProps props(float size = 20) {
  StyleProps p;
  p.families = {"LayoutTest", "LayoutFallback"};
  p.font_size = size;
  return p;
}

struct Built {
  testing::FixtureFonts fonts;
  LayoutContext cx;
  ParagraphLayout make(std::string text, StyleProps p = props(), bool break_words = false) {
    return ParagraphBuilder(std::move(text), std::move(p), break_words).build(cx, fonts);
  }
};

// Line offsets count bytes of the paragraph's text. The slice keeps a wrapped line's trailing
// space but not a forced break.
std::string line_text(const ParagraphLayout& pl, std::size_t i) {
  return std::string(pl.text().substr(pl.lines()[i].start, pl.lines()[i].end - pl.lines()[i].start));
}

TEST(LayoutParagraph, ShapesAtFixtureAdvancesWithLineMetrics) {
  Built b;
  const ParagraphLayout pl = b.make("ab c");
  ASSERT_EQ(pl.lines().size(), 1u);
  const LayoutLine& l = pl.lines()[0];
  EXPECT_FLOAT_EQ(l.advance, 35);
  EXPECT_FLOAT_EQ(l.trailing_whitespace, 0);
  EXPECT_FLOAT_EQ(l.ascent, 16);
  EXPECT_FLOAT_EQ(l.descent, 4);
  const LayoutRun& r = pl.runs()[l.runs[0].run];
  // Font metrics point up: −100 units at 20 pixels per em is −2, below the baseline, and the
  // strikethrough lies 6 above it.
  EXPECT_FLOAT_EQ(r.metrics.underline_offset, -2);
  EXPECT_FLOAT_EQ(r.metrics.underline_size, 1);
  EXPECT_FLOAT_EQ(r.metrics.strikethrough_offset, 6);
  ASSERT_EQ(r.clusters.size(), 4u);
  EXPECT_TRUE(r.clusters[2].whitespace);
}

TEST(LayoutParagraph, FontKerningAndItsFeatureSwitch) {
  Built b;
  EXPECT_FLOAT_EQ(b.make("AV").lines()[0].advance, 18);  // the pair is 100 units closer
  StyleProps off = props();
  off.features = {{"kern", 0}};
  EXPECT_FLOAT_EQ(b.make("AV", off).lines()[0].advance, 20);
}

TEST(LayoutParagraph, MissingGlyphFallsBackToTheNextFamily) {
  Built b;
  const ParagraphLayout pl = b.make("a\u4e00a");
  ASSERT_EQ(pl.runs().size(), 3u);
  // The ids come from FixtureFonts: 1 is LayoutTest, 2 is LayoutFallback. The last letter returns
  // to the first family instead of staying with the fallback.
  EXPECT_EQ(pl.runs()[0].font.id, 1u);
  EXPECT_EQ(pl.runs()[1].font.id, 2u);
  EXPECT_FLOAT_EQ(pl.runs()[1].clusters[0].advance, 20);
  EXPECT_EQ(pl.runs()[2].font.id, 1u);
}

TEST(LayoutParagraph, RightToLeftRunsAreReorderedVisually) {
  Built b;
  // Latin, Hebrew, Latin on a left-to-right line: the Hebrew piece stays in the middle, its
  // clusters read backwards.
  const ParagraphLayout pl = b.make("ab \u05d0\u05d1 cd");
  const LayoutLine& l = pl.lines()[0];
  ASSERT_GE(l.runs.size(), 3u);
  // A line lists its runs from left to right as indices into the paragraph's runs, while a run's
  // start is a byte offset, so the two orders can differ. Odd levels read right to left.
  EXPECT_EQ(pl.runs()[l.runs[0].run].start, 0u);
  EXPECT_EQ(pl.runs()[l.runs[1].run].level, 1);
  EXPECT_EQ(pl.runs()[l.runs[1].run].start, 3u);
  EXPECT_EQ(pl.runs()[l.runs.back().run].level, 0);
  // A right-to-left mark first makes the paragraph right-to-left: the Latin word comes last.
  const ParagraphLayout rtl = b.make("\u200f\u05d0 ab");
  const auto& runs = rtl.lines()[0].runs;
  EXPECT_EQ(rtl.runs()[runs.back().run].start, 0u);
  // Level 2 is left-to-right text inside a right-to-left paragraph; it stands leftmost, and the
  // run holding byte 0 is rightmost.
  EXPECT_EQ(rtl.runs()[runs.front().run].level, 2);
}

TEST(LayoutParagraph, BreaksAtWordsAndHangsTrailingSpaces) {
  Built b;
  ParagraphLayout pl = b.make("aa bb cc");
  // "aa bb" takes 45 pixels and its trailing space reaches 50; "cc" would make 70, so it wraps.
  pl.break_lines(55.0f);
  ASSERT_EQ(pl.lines().size(), 2u);
  EXPECT_EQ(line_text(pl, 0), "aa bb ");
  EXPECT_EQ(line_text(pl, 1), "cc");
  EXPECT_TRUE(pl.lines()[0].wrapped);
  EXPECT_FLOAT_EQ(pl.lines()[0].trailing_whitespace, 5);
  // A first-line indent narrows the first line only.
  pl.set_first_line_indent(15);
  // The indent leaves 40 pixels on the first line, too few for the 45 of "aa bb"; the second line
  // has the full 55 again.
  pl.break_lines(55.0f);
  EXPECT_EQ(line_text(pl, 0), "aa ");
  EXPECT_EQ(line_text(pl, 1), "bb cc");
}

TEST(LayoutParagraph, LongWordsStayWholeUnlessBreakingWords) {
  Built b;
  ParagraphLayout whole = b.make("abcdef");
  whole.break_lines(25.0f);
  EXPECT_EQ(whole.lines().size(), 1u);
  ParagraphLayout broken = b.make("abcdef", props(), true);
  broken.break_lines(25.0f);
  // Two letters of 10 fit in 25 pixels and a third does not: "ab", "cd", "ef".
  ASSERT_EQ(broken.lines().size(), 3u);
  EXPECT_EQ(line_text(broken, 1), "cd");
  broken.break_lines(1.0f);  // one cluster per line, never none
  EXPECT_EQ(broken.lines().size(), 6u);
}

TEST(LayoutParagraph, ForcedBreaksAndEmptyLines) {
  Built b;
  const ParagraphLayout pl = b.make("ab\ncd\n");
  ASSERT_EQ(pl.lines().size(), 3u);
  EXPECT_EQ(line_text(pl, 0), "ab");
  EXPECT_FALSE(pl.lines()[0].wrapped);
  // The final break opens a third line that starts and ends at the text's length, 6.
  EXPECT_EQ(pl.lines()[2].start, 6u);
  EXPECT_FLOAT_EQ(pl.lines()[2].ascent, 16);  // the default face's metrics
  const ParagraphLayout empty = b.make("");
  ASSERT_EQ(empty.lines().size(), 1u);
  EXPECT_FLOAT_EQ(empty.lines()[0].descent, 4);
}

TEST(LayoutParagraph, Alignment) {
  Built b;
  ParagraphLayout pl = b.make("aa bb cc");
  pl.break_lines(55.0f);
  struct Case {
    LineAlign align;
    float first, second;
  };
  // The hanging space does not count: "aa bb" leaves 55 − 45 = 10 pixels, halved to 5 for
  // centring, and "cc" leaves 55 − 20 = 35. Justify puts the 10 into the inner space, so the first
  // line's advance grows from 50 to 60.
  for (const Case& c : {Case{LineAlign::Left, 0, 0}, Case{LineAlign::Center, 5, 17.5f},
                        Case{LineAlign::Right, 10, 35}, Case{LineAlign::Justify, 0, 0}}) {
    pl.align(c.align, 55.0f);
    EXPECT_FLOAT_EQ(pl.lines()[0].offset, c.first) << int(c.align);
    EXPECT_FLOAT_EQ(pl.lines()[1].offset, c.second) << int(c.align);
  }
  // Justify widened the inner space of the wrapped line only; aligning again starts over.
  EXPECT_FLOAT_EQ(pl.lines()[0].advance, 60);
  EXPECT_FLOAT_EQ(pl.lines()[1].advance, 20);
  pl.align(LineAlign::Left, 55.0f);
  EXPECT_FLOAT_EQ(pl.lines()[0].advance, 50);
}

TEST(LayoutParagraph, RangedPropertiesLaterWins) {
  Built b;
  ParagraphBuilder builder("abcd", props());
  StyleProps big = props(40);
  builder.push(1, 3, big, kPropFontSize);
  StyleProps spaced;
  spaced.letter_spacing = 3;
  spaced.font_size = 99;
  // The mask names the one property to take, so the size of 99 is ignored. The ranges overlap on
  // c, which gets both changes: 20 for the doubled size plus 3 of spacing; d gets 10 + 3.
  builder.push(2, 4, spaced, kPropLetterSpacing);
  const ParagraphLayout pl = builder.build(b.cx, b.fonts);
  std::vector<float> adv;
  for (const auto& r : pl.runs())
    for (const auto& c : r.clusters) adv.push_back(c.advance);
  EXPECT_EQ(adv, (std::vector<float>{10, 20, 23, 13}));
}

}  // namespace
}  // namespace ostrel::text
