// SVG text shaped with the text engine: chunks laid out as the text library lays out a paragraph
// (kerning, joined scripts, right-to-left order, capitals and bold as the faces allow), then placed
// by the drawing's positions, anchors, baselines and paths, across or down the line.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "helpers.hpp"
#include "ostrel/base/testing/build_paths.hpp"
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

// ---- Capitals, bold, alignment and vertical lines ----

tree::Box box_of(std::string_view body) {
  const tree::Text t = text_of(body);
  return t.bbox ? *t.bbox : tree::Box{};
}

::testing::AssertionResult same_box(const tree::Box& a, const tree::Box& b, double tolerance) {
  if (std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance &&
      std::fabs(a.width - b.width) <= tolerance && std::fabs(a.height - b.height) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << fmt::format("({} {} {} {}) vs ({} {} {} {})", a.x, a.y, a.width,
                                                      a.height, b.x, b.y, b.width, b.height);
}

// The boxes of the red and the blue span of a text.
std::pair<tree::Box, tree::Box> red_blue(std::string_view body) {
  const tree::Text t = text_of(body);
  tree::Box red{}, blue{};
  for (const tree::Node& n : t.outlines->children) {
    const auto& p = std::get<tree::Path>(n.value);
    if (!p.fill) continue;
    const auto* solid = std::get_if<tree::Color>(&p.fill->paint);
    if (!solid) continue;
    if (solid->r == 255 && solid->g == 0) red = p.bbox;
    if (solid->b == 255 && solid->r == 0) blue = p.bbox;
  }
  return {red, blue};
}

TEST(SvgText, SmallCapitalsAreSynthesisedFromSmallerCapitals) {
  ASSERT_TRUE(layout::database().context().family_id(FAMILY)) << FAMILY << " is not installed";
  // DejaVu Sans has no small capitals of its own: they are its capitals at 0.7 of the size.
  const std::string small = "H<tspan font-size='28'>ELLO</tspan> W<tspan font-size='28'>\u00D6RLD</tspan>";
  const std::string all = "<tspan font-size='28'>HELLO</tspan> <tspan font-size='28'>W\u00D6RLD</tspan>";
  struct Case {
    const char* attrs;
    std::string same_as;
  };
  const Case cases[] = {
      {"font-variant='small-caps'", small},
      {"style='font-variant: small-caps'", small},
      {"font-variant='petite-caps'", small},  // petite capitals fall back on small ones
      {"font-variant='common-ligatures small-caps'", small},
      {"font-variant='all-small-caps'", all},
      {"font-variant='all-petite-caps'", all},
      {"font-variant='normal'", "Hello W\u00F6rld"},
      {"font-variant='small-caps sideways'", "Hello W\u00F6rld"},  // an unknown word spoils the value
  };
  for (const Case& k : cases) {
    const tree::Box got = box_of(fmt::format(
        "<text x='10' y='100' font-family='{}' font-size='40' {}>Hello W\u00F6rld</text>", FAMILY, k.attrs));
    const tree::Box want = box_of(
        fmt::format("<text x='10' y='100' font-family='{}' font-size='40'>{}</text>", FAMILY, k.same_as));
    EXPECT_TRUE(same_box(got, want, 1e-3)) << k.attrs;
  }
  // Inherited by the elements inside, and off again where one says normal.
  const auto [red, blue] =
      red_blue(fmt::format("<text x='10' y='100' font-family='{}' font-size='40' "
                           "font-variant='small-caps'><tspan fill='red'>ab</tspan>"
                           "<tspan fill='blue' font-variant='normal'>ab</tspan></text>",
                           FAMILY));
  EXPECT_LT(red.height, blue.height);  // small A B against the b's ascender
  EXPECT_NEAR(
      red.height,
      0.7 * box_of(fmt::format("<text x='10' y='100' font-family='{}' font-size='40'>AB</text>", FAMILY))
                .height,
      1e-2);
}

TEST(SvgText, SmallCapitalsComeFromTheFaceWhereItHasThem) {
  text::FontDb& db = layout::database();
  if (!db.context().family_id("SvgCapsFixture"))
    db.register_blob(text::FontData::take(test::read_bytes(OSTREL_SVG_CAPS_FONT)));
  ASSERT_TRUE(db.context().family_id("SvgCapsFixture"));
  // Boxes of 50 units in from each side of the advance: capitals 700 wide and high, lower case 500,
  // the face's small capitals 600 wide and 550 high; at 100 px a unit is a tenth of a pixel.
  struct Case {
    const char* variant;
    double width, height;
  };
  for (const Case& k : {Case{"normal", 110, 70}, Case{"small-caps", 120, 70}, Case{"all-small-caps", 110, 55},
                        Case{"petite-caps", 120, 70}}) {
    const tree::Box b = box_of(fmt::format(
        "<text x='10' y='100' font-family='SvgCapsFixture' font-size='100' font-variant='{}'>Ab</text>",
        k.variant));
    EXPECT_NEAR(b.x, 15, 1e-3) << k.variant;
    EXPECT_NEAR(b.width, k.width, 1e-3) << k.variant;
    EXPECT_NEAR(b.height, k.height, 1e-3) << k.variant;
  }
}

TEST(SvgText, AFamilyWithoutABoldFaceIsDrawnBolder) {
  // BIZ UDMincho has only a regular face: bold grows its outlines by a 24th of the size to the
  // right and upwards, as FreeType's emboldening does; the pen advances as before.
  constexpr const char* REGULAR_ONLY = "BIZ UDMincho";
  ASSERT_TRUE(layout::database().context().family_id(REGULAR_ONLY));
  const auto boxes = [&](std::string_view weight) {
    return red_blue(
        fmt::format("<text x='10' y='100' font-family='{}' font-size='48' font-weight='{}'><tspan "
                    "fill='red'>HE</tspan><tspan fill='blue' font-weight='normal'>I</tspan></text>",
                    REGULAR_ONLY, weight));
  };
  const auto [plain, plain_after] = boxes("normal");
  ASSERT_GT(plain.height, 20);
  struct Case {
    const char* weight;
    bool bolder;
  };
  for (const Case& k : {Case{"bold", true}, Case{"700", true}, Case{"900", true}, Case{"bolder", true},
                        Case{"600", true}, Case{"500", false}, Case{"normal", false}}) {
    const auto [red, after] = boxes(k.weight);
    const double grow = k.bolder ? 48.0 / 24 : 0;
    EXPECT_NEAR(red.x, plain.x, 1e-2) << k.weight;
    EXPECT_NEAR(red.y + red.height, plain.y + plain.height, 1e-2) << k.weight;  // the feet stay
    // Serifs turning sharply keep their tips, so the growth is that of the straight edges.
    EXPECT_NEAR(red.width, plain.width + grow, 0.1) << k.weight;
    EXPECT_NEAR(red.height, plain.height + grow, 0.1) << k.weight;
    EXPECT_TRUE(same_box(after, plain_after, 1e-3)) << k.weight;
  }
  // A family with a bold face uses it: its outlines are not grown from the regular ones.
  const auto dejavu_box = [](std::string_view weight) {
    return box_of(fmt::format(
        "<text x='10' y='100' font-family='{}' font-size='48' font-weight='{}'>I</text>", FAMILY, weight));
  };
  const tree::Box regular = dejavu_box("normal"), bold = dejavu_box("bold");
  EXPECT_NEAR(bold.height, regular.height, 1e-2);
  EXPECT_GT(bold.width, regular.width + 3);
}

TEST(SvgText, AlignmentBaselineSetsTheBaselineAnElementsOwnCharactersSitOn) {
  ASSERT_TRUE(layout::database().context().family_id(FAMILY)) << FAMILY << " is not installed";
  text::CollectionFontSource source(layout::database().context());
  const auto font = source.match(FAMILY, 400, false);
  ASSERT_TRUE(font);
  const auto face = text::Face::open(font->data, font->index);
  ASSERT_TRUE(face);
  const text::FontMetrics m = text::SizedFont(*face, 40).metrics();  // descent negative, y up
  const double x_height = m.x_height.value_or(m.ascent / 2);
  const auto boxes = [](std::string_view text_attrs, std::string_view outer, std::string_view inner) {
    return red_blue(
        fmt::format("<text x='10' y='100' font-family='{}' font-size='40' {}>A<tspan {}><tspan "
                    "fill='red' {}>Hx</tspan></tspan><tspan fill='blue'>I</tspan></text>",
                    FAMILY, text_attrs, outer, inner));
  };
  const auto [plain, plain_after] = boxes("", "", "");
  struct Case {
    const char* text_attrs;
    const char* outer;
    const char* inner;
    double drop;
  };
  const double central = (m.ascent + m.descent) / 2;
  const Case cases[] = {
      {"", "", "alignment-baseline='middle'", x_height / 2},
      {"", "", "alignment-baseline='central'", central},
      {"", "", "alignment-baseline='center'", central},
      {"", "", "alignment-baseline='hanging'", m.ascent * 0.8},
      {"", "", "alignment-baseline='mathematical'", m.ascent / 2},
      {"", "", "alignment-baseline='text-before-edge'", m.ascent},
      {"", "", "alignment-baseline='before-edge'", m.ascent},
      {"", "", "alignment-baseline='top'", m.ascent},
      {"", "", "alignment-baseline='text-after-edge'", m.descent},
      {"", "", "alignment-baseline='bottom'", m.descent},
      {"", "", "alignment-baseline='ideographic'", m.descent},
      {"", "", "alignment-baseline='alphabetic'", 0},
      // It names the element's own baseline over the dominant one; auto and baseline keep that.
      {"dominant-baseline='central'", "", "alignment-baseline='alphabetic'", 0},
      {"dominant-baseline='central'", "", "alignment-baseline='hanging'", m.ascent * 0.8},
      {"dominant-baseline='central'", "", "alignment-baseline='baseline'", central},
      {"dominant-baseline='central'", "", "alignment-baseline='auto'", central},
      // Not inherited: an outer element's value leaves the characters of the one inside.
      {"", "alignment-baseline='hanging'", "", 0},
  };
  for (const Case& k : cases) {
    const auto [red, after] = boxes(k.text_attrs, k.outer, k.inner);
    EXPECT_NEAR(red.y - plain.y, k.drop, 1e-2) << k.text_attrs << " " << k.inner;
    EXPECT_NEAR(red.x, plain.x, 1e-3) << k.text_attrs << " " << k.inner;
    const double text_drop = std::string_view(k.text_attrs).empty() ? 0 : central;
    EXPECT_NEAR(after.y - plain_after.y, text_drop, 1e-2) << k.text_attrs << " " << k.inner;
  }
  // On the text element itself it places the text's own characters.
  EXPECT_NEAR(
      box_of(fmt::format("<text x='10' y='100' font-family='{}' font-size='40' "
                         "alignment-baseline='text-before-edge'>Hx</text>",
                         FAMILY))
              .y -
          box_of(fmt::format("<text x='10' y='100' font-family='{}' font-size='40'>Hx</text>", FAMILY)).y,
      m.ascent, 1e-2);
}

TEST(SvgText, VerticalLinesStandIdeographsUprightAndLayLatinSideways) {
  constexpr const char* JAPANESE = "BIZ UDMincho";
  ASSERT_TRUE(layout::database().context().family_id(JAPANESE));
  text::CollectionFontSource source(layout::database().context());
  const auto font = source.match(JAPANESE, 400, false);
  ASSERT_TRUE(font);
  const auto face = text::Face::open(font->data, font->index);
  ASSERT_TRUE(face);
  const text::FontMetrics m = text::SizedFont(*face, 40).metrics();
  const double central = (m.ascent + m.descent) / 2;
  // The same letters on a horizontal line, for their sizes.
  const tree::Box flat =
      box_of(fmt::format("<text x='0' y='0' font-family='{}' font-size='40'>AB</text>", JAPANESE));
  for (const char* mode : {"tb", "tb-rl", "vertical-rl", "vertical-lr"}) {
    const auto [red, blue] =
        red_blue(fmt::format("<text x='100' y='20' font-family='{}' font-size='40' writing-mode='{}'><tspan "
                             "fill='red'>\u65E5</tspan>"
                             "\u672C<tspan fill='blue'>AB</tspan></text>",
                             JAPANESE, mode));
    // The ideograph stands upright, centred on the line, in the first em of it.
    EXPECT_NEAR(red.x + red.width / 2, 100, 1.5) << mode;
    EXPECT_GE(red.y, 20) << mode;
    EXPECT_LE(red.y + red.height, 60) << mode;
    // The Latin letters lie a quarter turn clockwise from the third em down, their central baseline
    // on the line: ascent to the right of it.
    EXPECT_NEAR(blue.width, flat.height, 1e-2) << mode;
    EXPECT_NEAR(blue.height, flat.width, 1e-2) << mode;
    EXPECT_NEAR(blue.y, 100 + flat.x, 1e-2) << mode;
    EXPECT_NEAR(blue.x, 100 - central - (flat.y + flat.height), 1e-2) << mode;
  }
  // A horizontal mode (and none) keeps the line across.
  for (const char* mode : {"lr", "lr-tb", "rl", "horizontal-tb"}) {
    const auto [red, blue] =
        red_blue(fmt::format("<text x='100' y='20' font-family='{}' font-size='40' writing-mode='{}'><tspan "
                             "fill='red'>\u65E5</tspan>"
                             "\u672C<tspan fill='blue'>AB</tspan></text>",
                             JAPANESE, mode));
    EXPECT_NEAR(blue.height, flat.height, 1e-2) << mode;
    EXPECT_NEAR(blue.x, 180 + flat.x, 1e-2) << mode;
  }
}

TEST(SvgText, VerticalOrientationOfEachCharacter) {
  ASSERT_TRUE(layout::database().context().family_id(FAMILY)) << FAMILY << " is not installed";
  const tree::Box flat =
      box_of(fmt::format("<text x='0' y='0' font-family='{}' font-size='40'>A</text>", FAMILY));
  const auto red = [](std::string_view attrs) {
    return red_blue(
               fmt::format("<text x='100' y='20' font-family='{}' font-size='40' writing-mode='tb' {}><tspan "
                           "fill='red'>A</tspan>I</text>",
                           FAMILY, attrs))
        .first;
  };
  struct Case {
    const char* attrs;
    bool upright;
  };
  const Case cases[] = {
      {"", false},
      {"text-orientation='mixed'", false},
      {"text-orientation='upright'", true},
      {"text-orientation='sideways'", false},
      {"glyph-orientation-vertical='auto'", false},
      {"glyph-orientation-vertical='0'", true},
      {"glyph-orientation-vertical='0deg'", true},
      {"glyph-orientation-vertical='90'", false},
      {"glyph-orientation-vertical='90deg'", false},
      {"glyph-orientation-vertical='180'", true},   // upright, turned on its cell's centre
      {"glyph-orientation-vertical='270'", false},  // sideways the other way round
      {"text-orientation='sideways' glyph-orientation-vertical='0'", true},
      {"style='text-orientation: upright'", true},
  };
  const tree::Box upright = red("text-orientation='upright'");
  for (const Case& k : cases) {
    const tree::Box b = red(k.attrs);
    EXPECT_NEAR(b.width, k.upright ? flat.width : flat.height, 1e-2) << k.attrs;
    EXPECT_NEAR(b.height, k.upright ? flat.height : flat.width, 1e-2) << k.attrs;
    if (k.upright) { EXPECT_NEAR(b.x + b.width / 2, upright.x + upright.width / 2, 1) << k.attrs; }
  }
  // Ideographs stand upright whatever the mixed orientation; sideways lays them down too.
  const auto ideograph = [](std::string_view attrs) {
    return box_of(fmt::format(
        "<text x='100' y='20' font-family='BIZ UDMincho' font-size='40' writing-mode='tb' {}>\u4E00</text>",
        attrs));
  };
  const tree::Box one = ideograph(""), laid = ideograph("text-orientation='sideways'");
  EXPECT_GT(one.width, 3 * one.height);  // the one stroke across
  EXPECT_GT(laid.height, 3 * laid.width);
}

TEST(SvgText, VerticalLinesRunPositionsAnchorsAndShiftsDownTheLine) {
  ASSERT_TRUE(layout::database().context().family_id(FAMILY)) << FAMILY << " is not installed";
  const auto boxes = [](std::string_view text_attrs, std::string_view span_attrs) {
    return red_blue(
        fmt::format("<text x='100' y='20' font-family='{}' font-size='40' writing-mode='tb' {}>A<tspan "
                    "fill='red' {}>VA</tspan><tspan fill='blue'>I</tspan></text>",
                    FAMILY, text_attrs, span_attrs));
  };
  const auto [plain, plain_after] = boxes("", "");
  const double natural = advance_of(shaped(U"AVAI"));
  struct Case {
    const char* text_attrs;
    const char* span_attrs;
    double red_x, red_y, after_x, after_y;  // moves of the red span and of what follows it
  };
  const double va = advance_of(shaped(U"VA"));
  const Case cases[] = {
      {"", "dx='3' dy='7'", 3, 7, 3, 7},         // dx across the line, dy along it; both stay
      {"", "baseline-shift='10'", 10, 0, 0, 0},  // up is to the right
      {"", "textLength='200'", 0, 0, 0, 200 - va},
      {"text-anchor='middle'", "", 0, -natural / 2, 0, -natural / 2},
      {"text-anchor='end'", "", 0, -natural, 0, -natural},
      {"dominant-baseline='alphabetic'", "", 0, 0, 0, 0},  // then corrected below
  };
  for (const Case& k : cases) {
    auto [red, after] = boxes(k.text_attrs, k.span_attrs);
    if (std::string_view(k.text_attrs) == "dominant-baseline='alphabetic'") {
      // The alphabetic baseline on the line instead of the central one: everything moves right.
      EXPECT_GT(red.x, plain.x + 5);
      EXPECT_NEAR(red.x - plain.x, after.x - plain_after.x, 1e-3);
      continue;
    }
    EXPECT_NEAR(red.x - plain.x, k.red_x, 1e-2) << k.text_attrs << k.span_attrs;
    EXPECT_NEAR(red.y - plain.y, k.red_y, 1e-2) << k.text_attrs << k.span_attrs;
    EXPECT_NEAR(after.x - plain_after.x, k.after_x, 1e-2) << k.text_attrs << k.span_attrs;
    EXPECT_NEAR(after.y - plain_after.y, k.after_y, 1e-2) << k.text_attrs << k.span_attrs;
  }
  // Down a vertical path the glyphs stand as on a vertical line from its start.
  const tree::Box line =
      box_of(fmt::format("<text x='100' y='20' font-family='BIZ UDMincho' font-size='40' "
                         "writing-mode='tb'>\u65E5\u672CAB</text>"));
  const tree::Box on_path = box_of(
      "<defs><path id='p' d='M100 20V380'/></defs><text font-family='BIZ UDMincho' font-size='40' "
      "writing-mode='tb'><textPath href='#p'>\u65E5\u672CAB</textPath></text>");
  EXPECT_TRUE(same_box(on_path, line, 1e-2));
}

}  // namespace
}  // namespace ostrel::io::svg
