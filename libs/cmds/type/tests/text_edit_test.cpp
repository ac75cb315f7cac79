// The routines every type-layer edit is built from: names, line breaks, the text replacement with
// its run rules, the two run operations, the lock check and the text bounds of a layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "formatting.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/text/layout_types.hpp"
#include "session_fixture.hpp"
#include "text_edit.hpp"

namespace ostrel::cmds::type {
namespace {

using doc::text::CharStyle;
using doc::text::ParagraphRun;
using doc::text::ParagraphStyle;
using doc::text::TextRun;

CharStyle char_style(float size) {
  CharStyle s;
  s.size_pt = size;
  return s;
}
ParagraphStyle para_style(float indent) {
  ParagraphStyle s;
  s.start_indent_pt = indent;
  return s;
}
const CharStyle A = char_style(10), B = char_style(20), C = char_style(30);
const ParagraphStyle P = para_style(1), Q = para_style(2);

// Run lengths are in bytes of UTF-8 and must add up to the size of the text; nothing here checks
// that. sync_summary comes last, once text, runs and paragraphs are in place.
doc::TextLayer layer_of(std::string text, std::vector<TextRun> runs,
                        std::vector<ParagraphRun> paras = {}) {
  doc::TextLayer t;
  t.text = std::move(text);
  t.runs = std::move(runs);
  t.paragraphs = std::move(paras);
  t.sync_summary();
  return t;
}

TEST(TypeCore, AutomaticNameIsTheFirstNonBlankLineCutToFortyCharacters) {
  std::string accented;
  // One é takes two bytes, so 41 of them make 82. The expected name is 80 bytes, or 40 characters:
  // the cut counts characters, not bytes, and splits none.
  for (int i = 0; i < 41; ++i) accented += "\xC3\xA9";
  const struct {
    std::string text, name;
  } cases[] = {
      {"\n   \nHello world  \nsecond", "Hello world"},
      {std::string(50, 'x'), std::string(40, 'x')},
      {"", "Type Layer"},
      {" \t\n \r\n", "Type Layer"},
      {accented, accented.substr(0, 80)},
      {"\r\n  first\r\nsecond", "first"},
  };
  for (const auto& c : cases) EXPECT_EQ(layer_name(c.text), c.name) << c.text;
}

TEST(TypeCore, LineBreaksBecomeLineFeeds) {
  EXPECT_EQ(norm_text("a\r\nb\rc\n"), "a\nb\nc\n");
  // The first carriage return stands alone and the second pairs with the line feed, so two breaks
  // come out, not three.
  EXPECT_EQ(norm_text("\r\r\n"), "\n\n");
}

TEST(TypeCore, ReplacedTextJoinsTheRunBeforeIt) {
  const struct {
    const char* what;
    doc::TextLayer layer;
    std::uint64_t start, end;
    std::string inserted, text;
    std::vector<TextRun> runs;
  } cases[] = {
      {"insert at a run end", layer_of("abcdef", {{3, A}, {3, B}}), 3, 3, "xy", "abcxydef", {{5, A}, {3, B}}},
      {"insert at the start", layer_of("abcdef", {{3, A}, {3, B}}), 0, 0, "xy", "xyabcdef", {{5, A}, {3, B}}},
      {"delete across runs", layer_of("abcdef", {{3, A}, {3, B}}), 2, 4, "", "abef", {{2, A}, {2, B}}},
      {"delete everything", layer_of("abcdef", {{3, A}, {3, B}}), 0, 6, "", "", {{0, A}}},
      {"a run vanishes", layer_of("abcdef", {{2, A}, {2, B}, {2, C}}), 1, 5, "Z", "aZf", {{2, A}, {1, C}}},
      {"past the end", layer_of("ab", {{2, A}}), 9, 12, "c\r\nd", "abc\nd", {{5, A}}},
      {"into an empty text", layer_of("", {{0, B}}), 0, 0, "hi", "hi", {{2, B}}},
  };
  for (const auto& c : cases) {
    doc::TextLayer t = c.layer;
    replace_text(t, c.start, c.end, c.inserted);
    EXPECT_EQ(t.text, c.text) << c.what;
    EXPECT_EQ(t.runs, c.runs) << c.what;
    EXPECT_EQ(t.size_pt, t.runs.front().style.size_pt) << c.what;
  }
}

TEST(TypeCore, TheEmptyLastParagraphKeepsItsStyle) {
  doc::TextLayer typed = layer_of("ab\n", {{3, A}}, {{3, P}, {0, Q}});
  // Position 3 is both the end of the P run and the place of the empty Q paragraph. Unlike
  // character runs, the later one takes the text: Q grows from 0 to 2.
  replace_text(typed, 3, 3, "cd");
  EXPECT_EQ(typed.text, "ab\ncd");
  EXPECT_EQ(typed.paragraphs, (std::vector<ParagraphRun>{{3, P}, {2, Q}}));

  doc::TextLayer edited = layer_of("ab\n", {{3, A}}, {{3, P}, {0, Q}});
  replace_text(edited, 0, 1, "z");
  EXPECT_EQ(edited.text, "zb\n");
  // An edit elsewhere must not drop the zero-length run as a leftover; the stored list and the
  // accessor both still show it.
  EXPECT_EQ(edited.paragraphs, (std::vector<ParagraphRun>{{3, P}, {0, Q}}));
  EXPECT_EQ(edited.paragraph_runs(), (std::vector<ParagraphRun>{{3, P}, {0, Q}}));
}

TEST(TypeCore, StyleRangeSplitsAndMergesRuns) {
  // The literal is split because the hex escape would otherwise swallow d, e and f as digits. The
  // é fills bytes 2 and 3, so the range 2..6 covers é, d and e and leaves runs of 2, 4 and 1.
  doc::TextLayer t = layer_of("ab\xC3\xA9" "def", {{7, A}});
  style_range(t, 2, 6, [](CharStyle& s) { s.size_pt = 20; });
  EXPECT_EQ(t.runs, (std::vector<TextRun>{{2, A}, {4, B}, {1, A}}));
  style_range(t, 0, 7, [](CharStyle& s) { s.size_pt = 10; });
  EXPECT_EQ(t.runs, (std::vector<TextRun>{{7, A}}));

  // A change on an empty layer is kept for the text typed later.
  doc::TextLayer empty = layer_of("", {{0, A}});
  style_range(empty, 0, 0, [](CharStyle& s) { s.underline = true; });
  ASSERT_EQ(empty.runs.size(), 1u);
  EXPECT_EQ(empty.runs[0].len, 0u);
  EXPECT_TRUE(empty.runs[0].style.underline);
}

TEST(TypeCore, ParagraphStyleReachesTheParagraphsTheRangeTouches) {
  const auto indents = [](const doc::TextLayer& t) {
    std::vector<std::pair<std::uint64_t, float>> out;
    for (const ParagraphRun& r : t.paragraph_runs()) out.emplace_back(r.len, r.style.start_indent_pt);
    return out;
  };
  using Indents = std::vector<std::pair<std::uint64_t, float>>;
  const auto set = [](ParagraphStyle& s) { s.start_indent_pt = 9; };
  // Untouched paragraphs keep the default indent of 0. In the fourth case the range 1..4 starts in
  // the first paragraph, bytes 0..3, and ends in the second, bytes 3..6; both get the indent and
  // merge into one run of 6.
  const struct {
    std::string text;
    std::size_t a, b;
    Indents want;
  } cases[] = {
      {"ab\ncd", 3, 3, {{3, 0}, {2, 9}}},   // a caret at the start of the second paragraph
      {"ab\ncd", 2, 2, {{3, 9}, {2, 0}}},   // before the first paragraph's break
      {"ab\n", 3, 3, {{3, 0}, {0, 9}}},     // the empty paragraph after a final break
      {"ab\ncd\nef", 1, 4, {{6, 9}, {2, 0}}},
      {"", 0, 0, {{0, 9}}},
  };
  for (const auto& c : cases) {
    doc::TextLayer t = layer_of(c.text, {{c.text.size(), A}});
    style_paragraphs(t, c.a, c.b, set);
    EXPECT_EQ(indents(t), c.want) << c.text << " " << c.a << ".." << c.b;
  }
}

TEST(TypeCore, LockAllOfAGroupRefusesItsTypeLayers) {
  doc::Layer text("Words", doc::LayerContent(layer_of("x", {{1, A}})));
  const doc::LayerId id = text.id;
  std::vector<doc::Layer> children;
  children.push_back(std::move(text));
  doc::Layer group = engine::test::group_layer("g", std::move(children));
  group.locks.all = true;
  doc::Document d("D", 8, 8, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(std::move(group));
  // The lock sits on the group, yet the message has to name the type layer that was asked for. A
  // pixel lock in its place, set further down, does not hinder text edits.
  const auto refused = check_text_unlocked(d, id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), R"(Could not complete your request because the layer "Words" is locked)");
  d.layers[0].locks.all = false;
  d.layers[0].locks.pixels = true;
  EXPECT_TRUE(check_text_unlocked(d, id));
  EXPECT_TRUE(check_text_unlocked(d, doc::LayerId{999999}).error().is<engine::EngineError::NoSuchLayer>());
}

TEST(TypeCore, TheTypeLayerCheckNamesTheKindWithItsArticle) {
  doc::Layer pixels = engine::test::pixel_layer("p");
  EXPECT_EQ(not_type_layer(pixels).message(), fmt::format("layer {} is a Pixel layer, not a type layer", pixels.id.value));
  doc::Layer adjustment("a", doc::LayerContent(doc::adjust::Adjustment()));
  EXPECT_EQ(not_type_layer(adjustment).message(),
            fmt::format("layer {} is an Adjustment layer, not a type layer", adjustment.id.value));
}

TEST(TypeCore, VerticalTextBoundsAreTurned) {
  text::TextLayout layout;
  // The baselines are at 10 and 25, the lines span x 2..30 and -1..20, and both reach 8 up and 3
  // down. The union is x -1..30 and y 10 - 8 = 2 to 25 + 3 = 28.
  layout.lines = {{0, 1, 0, 10, 2, 30, 8, 3}, {1, 2, 1, 25, -1, 20, 8, 3}};
  EXPECT_EQ(text_bounds(layout), (std::array<float, 4>{-1, 2, 30, 28}));
  layout.vertical = true;
  // The turn maps (x, y) to (-y, x): y 2..28 becomes x -28..-2, and the old x range becomes the y
  // range.
  EXPECT_EQ(text_bounds(layout), (std::array<float, 4>{-28, -1, -2, 30}));
  EXPECT_FALSE(text_bounds(text::TextLayout{}));
}

}  // namespace
}  // namespace ostrel::cmds::type
