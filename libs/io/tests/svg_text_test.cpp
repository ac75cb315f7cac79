// SVG text shaped with the text engine: chunks laid out as the text library lays out a paragraph
// (kerning, joined scripts, right-to-left order), then placed by the drawing's positions, anchors
// and paths.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "helpers.hpp"
#include "ostrel/io/svg.hpp"
#include "ostrel/text/fonts.hpp"
#include "ostrel/text/layout_font_source.hpp"
#include "ostrel/text/layout_paragraph.hpp"
#include "svg/layout.hpp"
#include "svg/render_tree.hpp"

namespace ostrel::io::svg {
namespace {

using test::bytes_of;

constexpr const char* FAMILY = "DejaVu Sans";  // a system face with kerning and Arabic forms

layout::Font dejavu(double size = 40) {
  layout::Font f;
  f.families = {FAMILY};
  f.size = size;
  return f;
}

std::vector<layout::Cluster> shaped(std::u32string_view s, const layout::Font& font = dejavu()) {
  layout::Shaper shaper(layout::database());
  return shaper.shape(s, std::vector<std::size_t>(s.size(), 0), {font});
}

double advance_of(const std::vector<layout::Cluster>& clusters) {
  double sum = 0;
  for (const layout::Cluster& c : clusters) sum += c.advance;
  return sum;
}

tree::Text text_of(std::string_view body) {
  const std::string doc = fmt::format(
      "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='400' "
      "height='200'>{}</svg>",
      body);
  auto d = parse(bytes_of(doc));
  EXPECT_TRUE(d) << doc << ": " << (d ? "" : d.error().message());
  if (!d) return {};
  const tree::Tree t = d->tree();
  if (t.root.children.empty() || !std::holds_alternative<tree::Text>(t.root.children[0].value)) {
    ADD_FAILURE() << "no text in " << doc;
    return {};
  }
  return std::get<tree::Text>(t.root.children[0].value);
}

const tree::Path& span(const tree::Text& t, std::size_t k) {
  return std::get<tree::Path>(t.outlines->children.at(k).value);
}

TEST(SvgText, ChunksAdvanceAsTheTextEngineLaysThemOut) {
  text::FontDb& db = layout::database();
  ASSERT_TRUE(db.context().family_id(FAMILY)) << FAMILY << " is not installed";
  const std::string s = "Type AVATAR office, WAVE 1.5";
  text::StyleProps p;
  p.families = {FAMILY};
  p.font_size = 40;
  text::CollectionFontSource source(db.context());
  text::LayoutContext cx;
  const text::ParagraphLayout para = text::ParagraphBuilder(s, p).build(cx, source);
  ASSERT_EQ(para.lines().size(), 1u);
  const double engine = para.lines()[0].advance;

  std::u32string u;
  for (char ch : s) u += static_cast<char32_t>(ch);
  const auto clusters = shaped(u);
  EXPECT_NEAR(advance_of(clusters), engine, 1e-3);
  // The same string drawn: anchored at its end, the chunk moves left by exactly its advance.
  const auto left = [&](std::string_view anchor) {
    const tree::Text t =
        text_of(fmt::format("<text x='200' y='100' font-family='{}' font-size='40' "
                            "text-anchor='{}'>{}</text>",
                            FAMILY, anchor, s));
    return t.bbox ? t.bbox->x : NAN;
  };
  const double start = left("start");
  EXPECT_NEAR(start - left("middle"), engine / 2, 1e-2);
  EXPECT_NEAR(start - left("end"), engine, 1e-2);
}

TEST(SvgText, KerningJoiningAndRightToLeftOrder) {
  ASSERT_TRUE(layout::database().context().family_id(FAMILY)) << FAMILY << " is not installed";
  // A kerned pair is narrower together than its letters apart.
  EXPECT_LT(advance_of(shaped(U"AV")) + 1, advance_of(shaped(U"A")) + advance_of(shaped(U"V")));
  // An element boundary with the same font keeps the pair kerned; a new position ends the chunk.
  const auto width = [](std::string_view body) {
    const tree::Text t =
        text_of(fmt::format("<text x='10' y='100' font-family='{}' font-size='40'>{}</text>", FAMILY, body));
    return t.bbox ? t.bbox->width : NAN;
  };
  EXPECT_NEAR(width("A<tspan fill='red'>V</tspan>"), width("AV"), 1e-3);

  // Arabic letters take their joined forms: other glyphs than the character map's isolated ones.
  const std::u32string salam = U"\u0633\u0644\u0627\u0645";
  const auto arabic = shaped(salam);
  text::CollectionFontSource source(layout::database().context());
  const auto font = source.match(FAMILY, 400, false);
  ASSERT_TRUE(font);
  const auto face = text::Face::open(font->data, font->index);
  ASSERT_TRUE(face);
  std::vector<text::GlyphId> isolated, got;
  for (char32_t ch : salam) isolated.push_back(*face->glyph(ch));
  // Right to left: the leftmost cluster holds the last character.
  ASSERT_FALSE(arabic.empty());
  EXPECT_EQ(arabic.front().last, salam.size());
  EXPECT_EQ(arabic.back().first, 0u);
  for (auto it = arabic.rbegin(); it != arabic.rend(); ++it)
    for (const layout::Glyph& g : it->glyphs) got.push_back(g.id);
  ASSERT_FALSE(got.empty());
  EXPECT_NE(got, isolated);
  EXPECT_NE(got.front(), isolated.front());  // the initial seen

  // Mixed directions in one chunk: the Hebrew word's first letter lies right of its last.
  const auto mixed = shaped(U"ab \u05D0\u05D1\u05D2 cd");
  std::vector<std::size_t> order;
  for (const layout::Cluster& c : mixed) order.push_back(c.first);
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 5, 4, 3, 6, 7, 8}));
}

TEST(SvgText, PositionsAndShiftsApplyToClusters) {
  ASSERT_TRUE(layout::database().context().family_id(FAMILY)) << FAMILY << " is not installed";
  const auto red_box = [](std::string_view b) {
    const tree::Text t =
        text_of(fmt::format("<text x='10' y='100' font-family='{}' font-size='40'>A{}</text>", FAMILY, b));
    return t.outlines->children.size() == 2 ? span(t, 1).bbox : tree::Box{};
  };
  const tree::Box plain = red_box("<tspan fill='red'>EH</tspan>");
  struct Case {
    const char* body;
    double dx, dy;
  };
  const Case cases[] = {
      {"<tspan fill='red' dx='7' dy='-5'>EH</tspan>", 7, -5},
      {"<tspan fill='red' dx='2 4' dy='0 3'>EH</tspan>", 2, 0},  // the box starts at B
  };
  for (const Case& k : cases) {
    const tree::Box b = red_box(k.body);
    EXPECT_NEAR(b.x - plain.x, k.dx, 1e-3) << k.body;
    EXPECT_NEAR(b.y - plain.y, k.dy, 1e-3) << k.body;
  }
  // A shift stays for the characters after it: H moves by both shifts of "2 4" and by dy 3.
  const tree::Box both = red_box("<tspan fill='red' dx='2 4' dy='0 3'>EH</tspan>");
  EXPECT_NEAR(both.x + both.width - (plain.x + plain.width), 6, 1e-3);
  EXPECT_NEAR(both.y + both.height - (plain.y + plain.height), 3, 1e-3);
  // An absolute position starts a new chunk, anchored on its own advance.
  const tree::Text two =
      text_of(fmt::format("<text y='100' font-family='{}' font-size='40' text-anchor='end'>"
                          "<tspan x='100'>AV</tspan><tspan x='300'>AV</tspan></text>",
                          FAMILY));
  EXPECT_EQ(two.chunks, (std::vector<std::string>{"AV", "AV"}));
  ASSERT_EQ(two.outlines->children.size(), 2u);
  EXPECT_NEAR(span(two, 1).bbox.x - span(two, 0).bbox.x, 200, 1e-3);
  EXPECT_NEAR(span(two, 0).bbox.x + span(two, 0).bbox.width, 100, 3);
}

TEST(SvgText, RotateTurnsEachGlyphOnItsOrigin) {
  ASSERT_TRUE(layout::database().context().family_id(FAMILY)) << FAMILY << " is not installed";
  // The red span's box, and where the pen stands after it (the black I that follows).
  const auto boxes = [](std::string_view text_attrs, std::string_view span_attrs) {
    const tree::Text t = text_of(fmt::format("<text x='10' y='100' font-family='{}' font-size='40' {}>A<tspan "
                                             "fill='red' {}>EH</tspan><tspan fill='blue' rotate='0'>I</tspan></text>",
                                             FAMILY, text_attrs, span_attrs));
    return t.outlines->children.size() == 3 ? std::pair{span(t, 1).bbox, span(t, 2).bbox}
                                            : std::pair{tree::Box{}, tree::Box{}};
  };
  const auto [plain, plain_after] = boxes("", "");
  ASSERT_GT(plain.height, 20);
  struct Case {
    const char* text_attrs;
    const char* span_attrs;
    bool turned;  // E and H stand a quarter turn clockwise, hanging below the baseline
  };
  const Case cases[] = {
      {"", "rotate='90'", true},
      {"rotate='0 90'", "", true},        // the last turn holds for E and H
      {"rotate='90'", "rotate='0'", false},  // an inner element's turns win for its characters
      {"rotate='0 0 0 0'", "", false},
  };
  for (const Case& k : cases) {
    const auto [red, after] = boxes(k.text_attrs, k.span_attrs);
    // Turning never moves the pen: what follows stays where it was.
    EXPECT_NEAR(after.x, plain_after.x, 1e-3) << k.text_attrs << k.span_attrs;
    if (k.turned) {
      // Each letter's width now runs down from the baseline: no taller than one letter is wide.
      EXPECT_GE(red.y, 100 - 1e-3) << k.text_attrs << k.span_attrs;
      EXPECT_LT(red.height, plain.width * 0.75) << k.text_attrs << k.span_attrs;
      EXPECT_LE(red.x, plain.x + 1e-3) << k.text_attrs << k.span_attrs;
    } else {
      EXPECT_NEAR(red.x, plain.x, 1e-3) << k.text_attrs << k.span_attrs;
      EXPECT_NEAR(red.y, plain.y, 1e-3) << k.text_attrs << k.span_attrs;
    }
  }
}

TEST(SvgText, KerningOffAndSynthesisedSlant) {
  ASSERT_TRUE(layout::database().context().family_id(FAMILY)) << FAMILY << " is not installed";
  const auto box = [](std::string_view family, std::string_view attrs, std::string_view body) {
    const tree::Text t =
        text_of(fmt::format("<text x='10' y='100' font-family='{}' font-size='40' {}>{}</text>", family, attrs, body));
    return t.bbox ? *t.bbox : tree::Box{};
  };
  // font-kerning: none (also inherited from a group) sets the kerned pair apart again.
  const double kerned = box(FAMILY, "", "AV").width;
  EXPECT_GT(box(FAMILY, "font-kerning='none'", "AV").width, kerned + 1);
  EXPECT_NEAR(box(FAMILY, "font-kerning='normal'", "AV").width, kerned, 1e-3);
  const tree::Text grouped = [&] {
    auto d = parse(bytes_of(fmt::format("<svg xmlns='http://www.w3.org/2000/svg' width='400' height='200'><g "
                                        "font-kerning='none'><text x='10' y='100' font-family='{}' "
                                        "font-size='40'>AV</text></g></svg>",
                                        FAMILY)));
    EXPECT_TRUE(d);
    const tree::Group& g = std::get<tree::Group>(d->tree().root.children.at(0).value);
    return std::get<tree::Text>(g.children.at(0).value);
  }();
  ASSERT_TRUE(grouped.bbox);
  EXPECT_GT(grouped.bbox->width, kerned + 1);

  // A family without an italic face leans its upright one: the top of an I moves right by about
  // its height times tan 14 degrees, its foot stays.
  constexpr const char* UPRIGHT_ONLY = "BIZ UDPGothic";
  const tree::Box upright = box(UPRIGHT_ONLY, "", "I");
  const tree::Box slanted = box(UPRIGHT_ONLY, "font-style='italic'", "I");
  ASSERT_GT(upright.height, 20);
  EXPECT_NEAR(slanted.width - upright.width, upright.height * std::tan(14 * std::numbers::pi / 180), 1);
  EXPECT_NEAR(slanted.x, upright.x, 1);
  EXPECT_NEAR(slanted.height, upright.height, 1e-3);
}

TEST(SvgText, TextLengthSpreadsOrStretchesAnElement) {
  ASSERT_TRUE(layout::database().context().family_id(FAMILY)) << FAMILY << " is not installed";
  const auto boxes = [](std::string_view attrs) {
    const tree::Text t = text_of(fmt::format("<text x='10' y='100' font-family='{}' font-size='40'><tspan "
                                             "fill='red' {}>AVA</tspan><tspan fill='blue'>I</tspan></text>",
                                             FAMILY, attrs));
    return t.outlines->children.size() == 2 ? std::pair{span(t, 0).bbox, span(t, 1).bbox}
                                            : std::pair{tree::Box{}, tree::Box{}};
  };
  const double natural = advance_of(shaped(U"AVA"));
  const auto [plain, plain_after] = boxes("");
  struct Case {
    const char* attrs;
    double length;
    bool stretched;
  };
  for (const Case& k : {Case{"textLength='300'", 300, false}, Case{"textLength='60'", 60, false},
                        Case{"textLength='300' lengthAdjust='spacingAndGlyphs'", 300, true},
                        Case{"textLength='60' lengthAdjust='spacingAndGlyphs'", 60, true}}) {
    const auto [red, after] = boxes(k.attrs);
    // What follows starts where the element's advance, now the given length, ends.
    EXPECT_NEAR(after.x - plain_after.x, k.length - natural, 1e-2) << k.attrs;
    if (k.stretched) {
      // Outlines and pen positions scale alike about the element's start.
      const double s = k.length / natural;
      EXPECT_NEAR(red.x - 10, s * (plain.x - 10), 1e-2) << k.attrs;
      EXPECT_NEAR(red.width, s * plain.width, 1e-2) << k.attrs;
    } else {
      // The first letter stays, the gaps between the letters take the difference.
      EXPECT_NEAR(red.x, plain.x, 1e-3) << k.attrs;
      EXPECT_NEAR(red.width, plain.width + k.length - natural, 1e-2) << k.attrs;
    }
    EXPECT_NEAR(red.height, plain.height, 1e-3) << k.attrs;
  }
}

TEST(SvgText, DominantBaselineDropsTheGlyphsOntoIt) {
  ASSERT_TRUE(layout::database().context().family_id(FAMILY)) << FAMILY << " is not installed";
  const auto box = [](std::string_view baseline) {
    const tree::Text t = text_of(fmt::format(
        "<text x='10' y='100' font-family='{}' font-size='40' dominant-baseline='{}'>Hx</text>", FAMILY, baseline));
    return t.bbox ? *t.bbox : tree::Box{};
  };
  text::CollectionFontSource source(layout::database().context());
  const auto font = source.match(FAMILY, 400, false);
  ASSERT_TRUE(font);
  const auto face = text::Face::open(font->data, font->index);
  ASSERT_TRUE(face);
  const text::FontMetrics m = text::SizedFont(*face, 40).metrics();  // descent negative, y up
  const double x_height = m.x_height.value_or(m.ascent / 2);         // half the ascent when unstated
  const tree::Box alphabetic = box("alphabetic");
  struct Case {
    const char* baseline;
    double drop;
  };
  for (const Case& k : {Case{"auto", 0}, Case{"central", (m.ascent + m.descent) / 2}, Case{"middle", x_height / 2},
                        Case{"hanging", m.ascent * 0.8}, Case{"mathematical", m.ascent / 2},
                        Case{"text-before-edge", m.ascent}, Case{"text-top", m.ascent},
                        Case{"text-after-edge", m.descent}, Case{"ideographic", m.descent}}) {
    const tree::Box b = box(k.baseline);
    EXPECT_NEAR(b.y - alphabetic.y, k.drop, 1e-2) << k.baseline;
    EXPECT_NEAR(b.x, alphabetic.x, 1e-3) << k.baseline;
  }
}

TEST(SvgText, BaselineShiftLiftsAnElementAndWhatItHolds) {
  ASSERT_TRUE(layout::database().context().family_id(FAMILY)) << FAMILY << " is not installed";
  const auto boxes = [](std::string_view outer, std::string_view inner) {
    const tree::Text t = text_of(fmt::format("<text x='10' y='100' font-family='{}' font-size='40'>A<tspan {}><tspan "
                                             "fill='red' {}>EH</tspan></tspan><tspan fill='blue'>I</tspan></text>",
                                             FAMILY, outer, inner));
    return t.outlines->children.size() == 3 ? std::pair{span(t, 1).bbox, span(t, 2).bbox}
                                            : std::pair{tree::Box{}, tree::Box{}};
  };
  text::CollectionFontSource source(layout::database().context());
  const auto font = source.match(FAMILY, 400, false);
  ASSERT_TRUE(font);
  const auto face = text::Face::open(font->data, font->index);
  ASSERT_TRUE(face);
  const text::FontMetrics m = text::SizedFont(*face, 40).metrics();
  ASSERT_TRUE(m.subscript_offset && m.superscript_offset);
  ASSERT_GT(*m.superscript_offset, 0);
  const auto [plain, plain_after] = boxes("", "");
  struct Case {
    const char* outer;
    const char* inner;
    double up;
  };
  for (const Case& k : {Case{"", "baseline-shift='10'", 10}, Case{"", "baseline-shift='50%'", 20},
                        Case{"", "baseline-shift='-0.25em'", -10}, Case{"", "baseline-shift='baseline'", 0},
                        Case{"", "baseline-shift='super'", *m.superscript_offset},
                        Case{"", "baseline-shift='sub'", -*m.subscript_offset},
                        Case{"baseline-shift='10'", "baseline-shift='5'", 15},  // shifts add up inwards
                        Case{"baseline-shift='super'", "", *m.superscript_offset}}) {
    const auto [red, after] = boxes(k.outer, k.inner);
    EXPECT_NEAR(plain.y - red.y, k.up, 1e-2) << k.outer << " " << k.inner;
    EXPECT_NEAR(red.x, plain.x, 1e-3) << k.outer << " " << k.inner;
    // The text after the element stays on the line.
    EXPECT_NEAR(after.y, plain_after.y, 1e-3) << k.outer << " " << k.inner;
    EXPECT_NEAR(after.x, plain_after.x, 1e-3) << k.outer << " " << k.inner;
  }
}

TEST(SvgText, TextOnAPathUsesTheShapedAdvances) {
  ASSERT_TRUE(layout::database().context().family_id(FAMILY)) << FAMILY << " is not installed";
  // Along a horizontal path the glyphs stand as they do on a line from the path's start.
  const std::string path = "<defs><path id='p' d='M10 100H390'/></defs>";
  const auto on_path = text_of(
      fmt::format("{}<text font-family='{}' font-size='40'><textPath href='#p'>WAVE AVA</textPath></text>",
                  path, FAMILY));
  const auto on_line =
      text_of(fmt::format("<text x='10' y='100' font-family='{}' font-size='40'>WAVE AVA</text>", FAMILY));
  ASSERT_TRUE(on_path.bbox && on_line.bbox);
  EXPECT_NEAR(on_path.bbox->x, on_line.bbox->x, 1e-2);
  EXPECT_NEAR(on_path.bbox->width, on_line.bbox->width, 1e-2);
  EXPECT_NEAR(on_path.bbox->y, on_line.bbox->y, 1e-2);
}

}  // namespace
}  // namespace ostrel::io::svg
