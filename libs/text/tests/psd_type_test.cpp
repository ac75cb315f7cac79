/*
 * Checks Photoshop type blocks in both directions: the binary frame, the EngineData dictionaries
 * inside its text descriptor, and the Txt2 tree whose objects layers pick by text index. Read
 * tests wrap hand-written EngineData with block_with and pass the bytes to text_layer_from_tysh;
 * write tests build a block, look into its parsed tree and often read it back. Three conversions
 * recur: byte lengths against UTF-16 lengths that include a closing return, points against sizes
 * scaled by resolution, and kerning that sits on a different character in the block than in the
 * layer. The tests share helpers but no state.
 */
#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "ostrel/text/psd.hpp"

namespace {

using namespace ostrel::text;
using namespace ostrel::text::psd;
using engine_data::Value;
namespace tx = ostrel::doc::text;
using ostrel::doc::TextLayer;

// A parse error is reported as a test failure and yields an empty value, so the calling test goes
// on without dereferencing an error.
Value parse(std::string_view text) {
  engine_data::Parser p(text);
  auto v = p.value(0);
  EXPECT_TRUE(v) << v.error();
  return v ? *v : Value();
}

// A type block whose text descriptor holds the given items, EngineData text last when given.
Bytes block_with(std::optional<std::string> txt, std::optional<std::string> engine,
                 std::array<double, 6> m = {1, 0, 0, 1, 0, 0}, std::vector<pd::Item> extra = {},
                 std::optional<pd::Descriptor> warp = std::nullopt) {
  // Extra items land between the text and EngineData, so with a text given the first of them has
  // index 1. Tests that check positions rely on this.
  TySh t;
  t.transform = m;
  t.text.descriptor.class_id = pd::Id::code("TxLr");
  if (txt)
    t.text.descriptor.items.push_back(
        {pd::Id::code("Txt "), pd::val::Text{pd::UnicodeString::new_nul(*txt)}});
  for (auto& i : extra) t.text.descriptor.items.push_back(std::move(i));
  if (engine)
    t.text.descriptor.items.push_back(
        {pd::Id::string("EngineData"), pd::val::RawData{Bytes(engine->begin(), engine->end())}});
  // Without a warp the field stays unset, and write_tysh then writes the default warp.
  if (warp) t.warp = pd::VersionedDescriptor{16, *warp};
  return write_tysh(t);
}

tx::CharStyle styled(std::string family, float size, ostrel::color::Color c) {
  tx::CharStyle s;
  s.font_family = std::move(family);
  s.size_pt = size;
  s.color = c;
  return s;
}

TEST(PsdTypeBlock, FrameReadsTransformDescriptorWarpAndBounds) {
  // The fixed head takes 52 bytes: a 2-byte version, six 8-byte doubles and a 2-byte text version.
  // With 51 bytes the readers and the setter must all give up without reading past the end.
  EXPECT_FALSE(parse_tysh(Bytes(51, 0)));
  EXPECT_FALSE(text_index(Bytes(51, 0)));
  EXPECT_FALSE(set_text_index(Bytes(51, 0), 1));
  EXPECT_FALSE(engine_text_is_blank(Bytes(51, 0)));

  Bytes b = block_with("Hi", std::nullopt, {2, 0, 0, 2, 10, 20});
  const auto t = parse_tysh(b);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->transform, (std::array<double, 6>{2, 0, 0, 2, 10, 20}));
  ASSERT_TRUE(t->warp);
  // The block was made without a warp, so this one was supplied by the writer.
  EXPECT_EQ(t->warp->descriptor, default_warp());

  // Cut right after the text descriptor: no warp, zero bounds; written again with both.
  const std::size_t text_end = 52 + t->text.to_bytes().size();
  Bytes cut(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(text_end));
  const auto c = parse_tysh(cut);
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->warp);
  EXPECT_EQ(c->bounds, (std::array<float, 4>{0, 0, 0, 0}));
  // Equality holds because the bytes cut off were just the default warp and zero bounds, which the
  // writer fills in again.
  EXPECT_EQ(write_tysh(*c), b);

  // Only eight bytes of bounds: left and top.
  TySh with_bounds = *t;
  with_bounds.bounds = {1, 2, 3, 4};
  Bytes half = write_tysh(with_bounds);
  // The bounds are four 4-byte floats at the very end, so dropping eight bytes removes right and
  // bottom, which then read as 0.
  half.erase(half.end() - 8, half.end());
  EXPECT_EQ(parse_tysh(half)->bounds, (std::array<float, 4>{1, 2, 0, 0}));

  // Other versions are read and written back as 1 and 50; a text descriptor version other than 16 is refused.
  Bytes odd = b;
  // Bytes 1 and 51 are the low bytes of the two big-endian versions, at offsets 0 and 50.
  odd[1] = 7;
  odd[51] = 9;
  EXPECT_EQ(write_tysh(*parse_tysh(odd)), b);
  Bytes bad = b;
  // The descriptor version is four bytes at offset 52, so its low byte is 55, and 16 becomes 17.
  bad[55] = 17;
  EXPECT_FALSE(parse_tysh(bad));
}

TEST(PsdTypeBlock, TextIndexIsReadAndSetInPlace) {
  EXPECT_FALSE(text_index(block_with("a", std::nullopt)));
  // With no TextIndex present, setting one appends it behind the existing items.
  const Bytes with = *set_text_index(block_with("a", std::nullopt), 5);
  EXPECT_EQ(text_index(with), 5);
  EXPECT_EQ(parse_tysh(with)->text.descriptor.items.back().key.bytes, "TextIndex");
  // None of these counts as an index: a negative number, one too large for 16 bits, and a double
  // even though its value is whole. Setting must still replace the item where it stands, ahead of
  // Ornt, and not add a second one.
  for (const pd::Value& v :
       {pd::Value(pd::val::Integer{-1}), pd::Value(pd::val::Integer{70000}), pd::Value(pd::val::Double{3})}) {
    const Bytes b =
        block_with("a", std::nullopt, {1, 0, 0, 1, 0, 0},
                   {{pd::Id::string("TextIndex"), v}, {pd::Id::code("Ornt"), pd::val::Integer{1}}});
    EXPECT_FALSE(text_index(b));
    const auto moved = parse_tysh(*set_text_index(b, 2));
    EXPECT_EQ(moved->text.descriptor.items[1].key.bytes, "TextIndex");
    EXPECT_EQ(*moved->text.descriptor.items[1].value.as<pd::val::Integer>(), pd::val::Integer{2});
  }
}

TEST(PsdTypeBlock, BlankTextIsWhitespaceOnly) {
  // The descriptor text is "x" throughout, so a true result shows that the EngineData text alone
  // decides.
  const auto blank = [](std::string_view editor) {
    return engine_text_is_blank(
        block_with("x", "<< /EngineDict << /Editor << /Text (" + std::string(editor) + ") >> >> >>"));
  };
  EXPECT_TRUE(blank("\r"));
  EXPECT_TRUE(blank(""));
  EXPECT_TRUE(blank("   "));
  EXPECT_FALSE(blank(" a "));
  // A block without an Editor text is not blank: absent text differs from empty text.
  EXPECT_FALSE(engine_text_is_blank(block_with("x", "<< /EngineDict << >> >>")));
}

TEST(PsdTypeStyles, CharacterDictionariesFollowTheOwnThenBaseRule) {
  const std::vector<std::string> fonts{"Arial-BoldMT", "Inter-Regular", "Georgia-Italic"};
  // The base holds values that differ from the defaults after scaling, so each result tells which
  // source was used.
  const Value base = parse("<< /FontSize 12 /AutoLeading false /Leading 30 >>");
  // The own size wins: 24 × 0.5 = 12, where the base would give 12 × 0.5 = 6.
  EXPECT_EQ(char_style(&base, parse("<< /FontSize 24 >>"), fonts, 0.5f).size_pt, 12.0f);
  // An own size of the wrong type still hides the base, whose value would show as 6.
  EXPECT_EQ(char_style(&base, parse("<< /FontSize (24) >>"), fonts, 0.5f).size_pt, 12.0f);
  // 1e39 does not fit a float, so the default size of 12 is used rather than infinity.
  EXPECT_EQ(char_style(nullptr, parse("<< /FontSize 1e39 >>"), fonts, 1).size_pt, 12.0f);
  // A leading counts when AutoLeading is false. Here that key is absent, so leading stays
  // automatic and the 30 is ignored.
  EXPECT_FALSE(char_style(nullptr, parse("<< /Leading 30 >>"), fonts, 1).leading_pt);
  EXPECT_EQ(char_style(nullptr, parse("<< /AutoLeading false /Leading 30 >>"), fonts, 0.5f).leading_pt,
            15.0f);
  // The number 0.0 is not the boolean false, so leading stays automatic.
  EXPECT_FALSE(char_style(nullptr, parse("<< /AutoLeading 0.0 /Leading 30 >>"), fonts, 1).leading_pt);
  EXPECT_EQ(char_style(&base, parse("<< >>"), fonts, 1).leading_pt, 30.0f);

  // A fractional font index is cut to its whole part, 2.9 to 2, and the italic flag is then
  // derived from the PostScript name. Indices below 0 or past the list give no name instead of the
  // nearest font.
  const tx::CharStyle georgia = char_style(nullptr, parse("<< /Font 2.9 >>"), fonts, 1);
  EXPECT_EQ(georgia.postscript_name, "Georgia-Italic");
  EXPECT_TRUE(georgia.italic);
  for (const char* f : {"<< /Font -1 >>", "<< /Font 3 >>"})
    EXPECT_FALSE(char_style(nullptr, parse(f), fonts, 1).postscript_name) << f;
  EXPECT_FALSE(char_style(nullptr, parse("<< /Font 0 >>"), {}, 1).postscript_name);

  // Fractions are cut before the lookup: .5 becomes 0 and 1.9 becomes 1. The unknown value 3 falls
  // back to Normal.
  const std::pair<const char*, tx::Caps> caps[] = {{"2", tx::Caps::AllCaps},
                                                   {"3", tx::Caps::Normal},
                                                   {".5", tx::Caps::Normal},
                                                   {"1.9", tx::Caps::SmallCaps}};
  for (const auto& [v, want] : caps)
    EXPECT_EQ(char_style(nullptr, parse(std::string("<< /FontCaps ") + v + " >>"), fonts, 1).caps, want) << v;
  // Only a real boolean false switches kerning off; a number or a string leaves the default.
  // Ligatures and FauxBold below follow the same rule, with defaults of on and off.
  EXPECT_EQ(char_style(nullptr, parse("<< /AutoKerning 5 >>"), fonts, 1).kerning, tx::Kerning::Metrics);
  EXPECT_EQ(char_style(nullptr, parse("<< /AutoKerning (no) >>"), fonts, 1).kerning, tx::Kerning::Metrics);
  EXPECT_EQ(char_style(nullptr, parse("<< /AutoKerning false >>"), fonts, 1).kerning, tx::Kerning::Off);
  EXPECT_TRUE(char_style(nullptr, parse("<< /Ligatures (x) >>"), fonts, 1).ligatures);
  EXPECT_FALSE(char_style(nullptr, parse("<< /FauxBold (x) >>"), fonts, 1).faux_bold);

  // The integer 1 switches a feature on like true does, and false adds nothing. The result has a
  // fixed order, not the dictionary's: swsh comes out before frac although Fractions is written
  // first.
  const tx::CharStyle features =
      char_style(nullptr, parse("<< /Fractions 1 /Swash true /Ordinals false >>"), fonts, 1);
  ASSERT_EQ(features.features.size(), 2u);
  EXPECT_EQ(features.features[0].tag, "swsh");
  EXPECT_EQ(features.features[1].tag, "frac");
}

TEST(PsdTypeStyles, FillColoursByValueCount) {
  using ostrel::color::ColorMode;
  // Type is 1 in every case, so the number of values alone selects the mode: 2 for grey, 4 for
  // RGB, 5 for CMYK. The first value is alpha, so ".5 1 0 0" is red at half opacity.
  const auto colour = [](std::string_view values) {
    return char_style(nullptr,
                      parse("<< /FillColor << /Type 1 /Values [ " + std::string(values) + " ] >> >>"), {}, 1)
        .color;
  };
  ostrel::color::Color grey{ColorMode::Grayscale, {0.2f, 0, 0, 0}, 1};
  EXPECT_EQ(colour("1 .2"), grey);
  ostrel::color::Color red{ColorMode::Rgb, {1, 0, 0, 0}, 0.5f};
  EXPECT_EQ(colour(".5 1 0 0"), red);
  ostrel::color::Color cmyk{ColorMode::Cmyk, {0.1f, 0.2f, 0.3f, 0.4f}, 1};
  EXPECT_EQ(colour("1 .1 .2 .3 .4"), cmyk);
  // A wrong count, or one value that is not a number, drops the whole colour to the default;
  // nothing is taken over in part.
  for (const char* bad : {"1 0 1 0 0 0", "1 (x) 0 0", "1 nan 0 0"})
    EXPECT_EQ(colour(bad), ostrel::color::Color{}) << bad;
}

TEST(PsdTypeStyles, ParagraphDictionariesReadAndWriteBack) {
  // Values outside the known range, 7 and -1, read as Left, and 1.5 is cut to 1, which is Right.
  const std::pair<const char*, tx::TextAlign> cases[] = {{"4", tx::TextAlign::JustifyRight},
                                                         {"7", tx::TextAlign::Left},
                                                         {"-1", tx::TextAlign::Left},
                                                         {"2", tx::TextAlign::Center},
                                                         {"1.5", tx::TextAlign::Right}};
  for (const auto& [v, want] : cases)
    EXPECT_EQ(para_style(nullptr, parse(std::string("<< /Justification ") + v + " >>"), 1).align, want) << v;
  EXPECT_EQ(para_style(nullptr, parse("<< >>"), 1).auto_leading, 1.2f);
  // The default style must survive writing and reading unchanged, or each save would alter
  // untouched paragraphs.
  const Value defaults = paragraph_properties(tx::ParagraphStyle{}, 1);
  EXPECT_EQ(para_style(nullptr, defaults, 1), tx::ParagraphStyle{});
  tx::ParagraphStyle p;
  p.align = tx::TextAlign::JustifyCenter;
  p.first_line_indent_pt = 6;
  p.space_after_pt = 3;
  p.hyphenate = true;
  p.auto_leading = 1.5f;
  // 0.24 is 72/300. The writer and the reader take the same scale and must undo each other
  // exactly, since the styles are compared for equality.
  EXPECT_EQ(para_style(nullptr, paragraph_properties(p, 0.24f), 0.24f), p);
}

TEST(PsdTypeStyles, StyleSheetDataWritesClampedNumbersAndReadsBack) {
  tx::CharStyle s;
  // Kern is limited to 10000 and rounded to an integer. Tracking -2.5 becomes -3, so halves round
  // away from zero.
  s.kern = 12345.6f;
  s.tracking = -2.5f;
  // This dictionary has just a boolean for automatic kerning, so Optical is written as true, the
  // same as Metrics would be; the Txt2 tree is where the two are told apart.
  s.kerning = tx::Kerning::Optical;
  const Value d = style_sheet_data(s, 0, 0.24f);
  EXPECT_EQ(*d.get("Kerning"), Value::integer(10000));
  EXPECT_EQ(*d.get("Tracking"), Value::integer(-3));
  EXPECT_EQ(*d.get("AutoKerning"), Value::boolean(true));
  // Writing divides by the scale: the default 12 points become 12 / 0.24 = 50.
  EXPECT_NEAR(*d.get("FontSize")->as_float(), 50.0, 1e-4);
  // A NaN has no integer form and is written as 0.
  s.kern = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(*style_sheet_data(s, 0, 1).get("Kerning"), Value::integer(0));

  tx::CharStyle g;
  g.color = {ostrel::color::ColorMode::Grayscale, {0.5f, 0, 0, 0}, 1};
  // Grey has its own Type, 0, and two values: alpha and the grey level.
  EXPECT_EQ(*style_sheet_data(g, 0, 1).path({"FillColor", "Type"}), Value::integer(0));
  EXPECT_EQ(style_sheet_data(g, 0, 1).path({"FillColor", "Values"})->array()->items.size(), 2u);

  // Everything the dictionary carries comes back.
  tx::CharStyle rich = styled("", 18, {ostrel::color::ColorMode::Rgb, {0.25f, 0.5f, 0.75f, 0}, 1});
  rich.leading_pt = 20;
  rich.tracking = 40;
  rich.baseline_shift_pt = 2;
  rich.horizontal_scale = 1.1f;
  rich.vertical_scale = 0.9f;
  rich.underline = rich.strikethrough = rich.faux_bold = rich.faux_italic = true;
  rich.ligatures = false;
  rich.discretionary_ligatures = true;
  rich.caps = tx::Caps::SmallCaps;
  rich.kern = -25;
  rich.features = {{"swsh", 1}, {"onum", 1}};
  const std::vector<std::string> fonts{"Inter-Regular"};
  // Font index 0 was written, so the list must hold the name that the index stands for.
  tx::CharStyle back = char_style(nullptr, style_sheet_data(rich, 0, 0.5f), fonts, 0.5f);
  EXPECT_EQ(back.postscript_name, "Inter-Regular");
  // Name, family, weight and italic come from the font list on reading, and rich has no
  // counterpart for them. They are set back to its values so that the comparison covers the rest.
  back.postscript_name.reset();
  back.font_family.clear();
  back.weight = 400;
  back.italic = false;
  ASSERT_EQ(back.features.size(), 2u);
  EXPECT_EQ(back.features[0].tag, "swsh");
  EXPECT_EQ(back, rich);
}

TEST(PsdTypeStyles, PostscriptNamesFromFamilyAndWeight) {
  tx::CharStyle s;
  EXPECT_EQ(postscript_for(s), "Inter-Regular");
  // Spaces in the family are dropped, and weight and slant join into one suffix after the hyphen.
  s.font_family = "Source Sans";
  s.weight = 700;
  s.italic = true;
  EXPECT_EQ(postscript_for(s), "SourceSans-BoldItalic");
  // Weights between the hundreds go to the nearer name: 451 is already Medium, while 850 is still
  // ExtraBold and 851 becomes Black.
  const std::pair<std::uint16_t, const char*> bands[] = {
      {451, "X-Medium"}, {850, "X-ExtraBold"}, {851, "X-Black"}, {150, "X-Thin"}};
  s.font_family = "X";
  s.italic = false;
  for (const auto& [w, want] : bands) {
    s.weight = w;
    EXPECT_EQ(postscript_for(s), want);
  }
  s.weight = 851;
  s.italic = true;
  EXPECT_EQ(postscript_for(s), "X-BlackItalic");
  // Regular vanishes beside Italic: the suffix is "Italic", not "RegularItalic".
  s.weight = 400;
  EXPECT_EQ(postscript_for(s), "X-Italic");
  // A stored PostScript name overrides family, weight and slant.
  s.postscript_name = "Given-Name";
  EXPECT_EQ(postscript_for(s), "Given-Name");
}

TEST(PsdTypeStyles, EnumValueTakesOnlyTheFirstItem) {
  // The first item with the key decides. AntA is an integer first, so the lookup ends with no
  // value and does not go on to the enumeration behind it. Keys match by their text, whether
  // stored as a code or as a string.
  std::vector<pd::Item> items{
      {pd::Id::code("AntA"), pd::val::Integer{1}},
      {pd::Id::code("AntA"), pd::val::Enumerated{pd::Id::code("Annt"), pd::Id::code("AnSm")}},
      {pd::Id::string("Ornt"), pd::val::Enumerated{pd::Id::code("Ornt"), pd::Id::code("Vrtc")}}};
  EXPECT_FALSE(enum_value(items, "AntA"));
  EXPECT_EQ(enum_value(items, "Ornt"), "Vrtc");
  EXPECT_FALSE(enum_value(items, "none"));
}

TEST(PsdTypeRead, Utf16LengthsBecomeByteLengths) {
  // The literal is split because "\x80c" would read c as a further hex digit. The text has 5
  // UTF-16 units but 7 bytes, as the emoji takes 2 units and 4 bytes.
  const std::string text =
      "ab\xf0\x9f\x98\x80"
      "c";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A length of 3 ends inside the surrogate pair. The character is not torn apart but goes whole
  // to the first run, which gets 1 + 1 + 4 = 6 bytes and leaves 1 for the second.
  EXPECT_EQ(utf16_to_byte_lengths(text, std::vector<double>{3, 4}), (std::vector<std::uint64_t>{6, 1}));
  // Zero, negative and NaN lengths give empty runs but keep their place, so lengths still line up
  // with their styles.
  EXPECT_EQ(utf16_to_byte_lengths(text, std::vector<double>{0, -5, nan, 2}),
            (std::vector<std::uint64_t>{0, 0, 0, 2}));
  // A length past the end is cut to the 7 bytes there are, and later runs get 0.
  EXPECT_EQ(utf16_to_byte_lengths(text, std::vector<double>{10, 3}), (std::vector<std::uint64_t>{7, 0}));
}

TEST(PsdTypeRead, TextWithoutEngineDataComesFromTheDescriptor) {
  // The descriptor separates lines with a return, the layer with a newline.
  const auto l = text_layer_from_tysh(block_with("Hi\rthere", std::nullopt), 72);
  ASSERT_TRUE(l);
  EXPECT_EQ(l->text, "Hi\nthere");
  EXPECT_TRUE(l->runs.empty());
  EXPECT_TRUE(l->paragraphs.empty());
  EXPECT_EQ(l->font_family, "");
  EXPECT_EQ(l->size_pt, 12.0f);
  EXPECT_EQ(l->antialias, tx::AntiAlias::Smooth);

  // An empty descriptor text is still a text and wins over the one in EngineData.
  EXPECT_EQ(
      text_layer_from_tysh(block_with("", "<< /EngineDict << /Editor << /Text (abc) >> >> >>"), 72)->text,
      "");
  // With no descriptor text the editor text is used. One closing return is taken off as the
  // terminator, and the other is a real line break.
  EXPECT_EQ(text_layer_from_tysh(
                block_with(std::nullopt, "<< /EngineDict << /Editor << /Text (abc\r\r) >> >> >>"), 72)
                ->text,
            "abc\n");
  // Long enough for the fixed head, but the descriptor version reads 0 instead of 16.
  EXPECT_FALSE(text_layer_from_tysh(Bytes(60, 0), 72));
}

// EngineData with style runs "A" and "V" (the second kerned -50) and the given extra run keys.
std::string two_runs(std::string_view text, std::string_view second, std::string_view lengths) {
  // The lengths count UTF-16 units and include the closing return, so "AV\r" needs a sum of 3.
  return "<< /EngineDict << /Editor << /Text (" + std::string(text) +
         ") >> /StyleRun << /RunArray [ << /StyleSheet << /StyleSheetData << >> >> >> << /StyleSheet << "
         "/StyleSheetData << " +
         std::string(second) + " >> >> >> ] /RunLengthArray [ " + std::string(lengths) + " ] >> >> >>";
}

TEST(PsdTypeRead, KerningMovesToTheCharacterBeforeThePair) {
  // The block keeps a kern on the second character of a pair, the layer on the first. V's -50
  // therefore moves to A, and a manual kern makes A read as Off. The run also covers the return,
  // but that is no part of the text, so V itself ends up with 0.
  const auto av = text_layer_from_tysh(block_with("AV", two_runs("AV\r", "/Kerning -50", "1 2")), 72);
  ASSERT_TRUE(av);
  ASSERT_EQ(av->runs.size(), 2u);
  EXPECT_EQ(av->runs[0].style.kern, -50);
  EXPECT_EQ(av->runs[0].style.kerning, tx::Kerning::Off);
  EXPECT_EQ(av->runs[1].style.kern, 0);
  EXPECT_EQ(av->runs[1].style.kerning, tx::Kerning::Metrics);

  // Every character of a run without automatic kerning turns it off two characters earlier.
  const auto abcd =
      text_layer_from_tysh(block_with("abcd", two_runs("abcd\r", "/AutoKerning false", "2 3")), 72);
  // The second run holds c, d and the return: c switches off a, and d switches off b. Nothing in
  // the text lies two places after c or d, so they keep Metrics.
  ASSERT_TRUE(abcd);
  const auto runs = abcd->char_runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].len, 2u);
  EXPECT_EQ(runs[0].style.kerning, tx::Kerning::Off);
  EXPECT_EQ(runs[1].style.kerning, tx::Kerning::Metrics);

  // Equal styles from several EngineData runs merge into one.
  const auto same = text_layer_from_tysh(block_with("abc", two_runs("abc\r", "", "1 3")), 72);
  EXPECT_EQ(same->runs.size(), 1u);
  // The lengths 1 and 3 add up to 4, and the closing return is cut off.
  EXPECT_EQ(same->runs[0].len, 3u);
}

TEST(PsdTypeRead, SheetsResolveByParentThenName) {
  // A valid Parent wins over the name. The name is tried when Parent is out of range, as 9 and -1
  // are, and without a match there is no sheet.
  std::vector<Value> set{parse("<< /Name (a) >>"), parse("<< /Name (b) >>"), parse("<< /Name (c) >>")};
  EXPECT_EQ(sheet_index(set, parse("<< /Parent 9 /Name (b) >>")), 1u);
  EXPECT_EQ(sheet_index(set, parse("<< /Parent 2 /Name (b) >>")), 2u);
  EXPECT_FALSE(sheet_index(set, parse("<< /Parent -1 >>")));
  EXPECT_FALSE(sheet_index(set, parse("<< /Name (z) >>")));
}

TEST(PsdTypeRead, ShapeWarpOrientationAndAntialias) {
  // BoxBounds are left, top, right and bottom, while the layer keeps a size: 110 - 10 = 100 wide
  // and 70 - 20 = 50 high.
  const std::string box =
      "<< /EngineDict << /Rendered << /Shapes << /Children [ << /ShapeType 1 /Cookie << /Photoshop << "
      "/BoxBounds [ 10 "
      "20 110 70 ] >> >> >> ] >> >> >> >>";
  const auto b = text_layer_from_tysh(block_with("x", box), 72);
  ASSERT_TRUE(b->shape.as_box());
  EXPECT_EQ(*b->shape.as_box(), (tx::TextShape::Box{10, 20, 100, 50}));
  std::string three = box;
  // With three numbers the bounds are unusable, and the text is read as point text in spite of
  // ShapeType 1.
  three.replace(three.find("110 70"), 6, "110");
  EXPECT_TRUE(text_layer_from_tysh(block_with("x", three), 72)->shape.is_point());

  // Items are addressed by position here: 0 is the style, 1 the value and 4 the orientation. The
  // test depends on the order in default_warp.
  pd::Descriptor warp = default_warp();
  warp.items[0].value = pd::val::Enumerated{pd::Id::string("warpStyle"), pd::Id::string("warpArc")};
  warp.items[1].value = pd::val::Double{150};
  warp.items[4].value = pd::val::Enumerated{pd::Id::code("Ornt"), pd::Id::code("Vrtc")};
  const auto w = text_layer_from_tysh(block_with("x", std::nullopt, {1, 0, 0, 1, 0, 0}, {}, warp), 72);
  ASSERT_TRUE(w->warp);
  EXPECT_EQ(w->warp->style, "warpArc");
  // A value of 150 is limited to 100.
  EXPECT_EQ(w->warp->value, 100);
  EXPECT_FALSE(w->warp->horizontal);
  // The writer puts a default warp into this block; it reads as no warp at all.
  EXPECT_FALSE(text_layer_from_tysh(block_with("x", std::nullopt), 72)->warp);

  // Writing direction 2 means vertical, but an Ornt item in the descriptor takes precedence over
  // it.
  const std::string vertical = "<< /EngineDict << /Rendered << /Shapes << /WritingDirection 2.0 >> >> >> >>";
  EXPECT_EQ(text_layer_from_tysh(block_with("x", vertical), 72)->orientation, tx::Orientation::Vertical);
  const pd::Item hrzn{pd::Id::code("Ornt"), pd::val::Enumerated{pd::Id::code("Ornt"), pd::Id::code("Hrzn")}};
  EXPECT_EQ(text_layer_from_tysh(block_with("x", vertical, {1, 0, 0, 1, 0, 0}, {hrzn}), 72)->orientation,
            tx::Orientation::Horizontal);

  // The unknown number 7 falls back to Smooth, the same as when the key is absent.
  const std::pair<const char*, tx::AntiAlias> numbers[] = {
      {"4", tx::AntiAlias::Sharp}, {"7", tx::AntiAlias::Smooth}, {"0", tx::AntiAlias::None}};
  for (const auto& [n, want] : numbers)
    EXPECT_EQ(
        text_layer_from_tysh(block_with("x", std::string("<< /EngineDict << /AntiAlias ") + n + " >> >>"), 72)
            ->antialias,
        want);
}

TEST(PsdTypeRead, PointOriginCorrectionPullsFarTranslationsBack) {
  // PointBase marks the shape as point text based at 0, 0, which is the case under correction
  // here.
  const std::string ed =
      "<< /EngineDict << /Rendered << /Shapes << /Children [ << /Cookie << /Photoshop << /PointBase [ 0.0 "
      "0.0 ] >> >> >> ] >> >> >> >>";
  const auto rect = [](double left, double top) {
    pd::Descriptor d;
    d.class_id = pd::Id::string("boundingBox");
    d = std::move(d)
            .with("Left", pd::val::UnitFloat{{'#', 'P', 'n', 't'}, left})
            .with("Top ", pd::val::UnitFloat{{'#', 'P', 'n', 't'}, top})
            .with("Rght", pd::val::UnitFloat{{'#', 'P', 'n', 't'}, left + 10})
            .with("Btom", pd::val::UnitFloat{{'#', 'P', 'n', 't'}, top + 10});
    return pd::Item{pd::Id::string("boundingBox"), pd::val::Object{d}};
  };
  const auto moved = [&](double tx, double left) {
    return text_layer_from_tysh(block_with("x", ed, {1, 0, 0, 1, tx, 100}, {rect(left, 50)}), 72)
        ->transform.m;
  };
  // The correction adds the box's left and top to the translation: -5000 + 2000 = -3000 and 100 +
  // 50 = 150. It stays away when the translation is positive, and also when the left edge is just
  // 1000.
  EXPECT_EQ(moved(5000, 2000)[4], 5000);
  EXPECT_EQ(moved(-5000, 2000)[4], -3000);
  EXPECT_EQ(moved(-5000, 2000)[5], 150);
  EXPECT_EQ(moved(-5000, 1000)[4], -5000);
}

TEST(PsdTypeRead, ResolutionScalesSizes) {
  const std::string ed = two_runs("ab\r", "/FontSize 50", "1 2");
  // Sizes are scaled by 72 / resolution: 50 × 72 / 300 = 12.
  const auto l = text_layer_from_tysh(block_with("ab", ed), 300);
  EXPECT_FLOAT_EQ(l->runs.back().style.size_pt, 12.0f);
  // A resolution of 0 or NaN cannot be divided by, so sizes are taken unscaled.
  for (const float r : {0.0f, std::numeric_limits<float>::quiet_NaN()})
    EXPECT_FLOAT_EQ(text_layer_from_tysh(block_with("ab", ed), r)->runs.back().style.size_pt, 50.0f);
}

TEST(PsdTypeWrite, FreshBlockHasPhotoshopsItemsAndLengths) {
  TextLayer layer;
  layer.text = "Hi";
  layer.runs = {{2, styled("Inter", 24, {})}};
  layer.paragraphs = {{2, tx::ParagraphStyle{}}};
  const Bytes b = build_tysh(layer, std::nullopt, 72);
  const auto t = parse_tysh(b);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->text.descriptor.class_id, pd::Id::code("TxLr"));
  std::vector<std::string> keys;
  // Key order is part of what is checked, because the descriptor is an ordered list.
  for (const pd::Item& i : t->text.descriptor.items) keys.push_back(i.key.bytes);
  EXPECT_EQ(keys, (std::vector<std::string>{"Txt ", "textGridding", "Ornt", "AntA", "bounds", "boundingBox",
                                            "TextIndex", "EngineData"}));
  // The descriptor text ends in a NUL unit and has no closing return. The editor text is the
  // reverse, so the same two letters have run length 3 there.
  EXPECT_EQ(t->text.descriptor.get("Txt ")->as<pd::val::Text>()->s.units,
            (std::vector<std::uint16_t>{'H', 'i', 0}));
  const auto tree = ostrel::text::psd::engine_data(t->text.descriptor);
  ASSERT_TRUE(tree);
  EXPECT_EQ(*tree->path({"EngineDict", "Editor", "Text"}), Value::string("Hi\r"));
  EXPECT_EQ(*tree->path({"EngineDict", "StyleRun", "RunLengthArray"}), parse("[ 3 ]"));
  EXPECT_EQ(*tree->path({"EngineDict", "ParagraphRun", "RunLengthArray"}), parse("[ 3 ]"));
  // The font list stands in both resource dictionaries, and the copies must agree.
  EXPECT_EQ(*tree->path({"ResourceDict", "FontSet"}), *tree->path({"DocumentResources", "FontSet"}));
  EXPECT_EQ(*tree->path({"ResourceDict", "FontSet"})->array()->items[0].get("Name"),
            Value::string("Inter-Regular"));
  EXPECT_EQ(t->bounds, (std::array<float, 4>{0, 0, 0, 0}));

  // Line breaks, a character beyond the BMP and two paragraphs.
  layer.text = "a\xf0\x9f\x98\x80\nbc";
  layer.runs = {};
  // Layer lengths are bytes, 1 + 4 + 1 = 6 and 2. In UTF-16 units they become 1 + 2 + 1 = 4, and 2
  // + 1 = 3 with the closing return.
  layer.paragraphs = {{6, tx::ParagraphStyle{}}, {2, tx::ParagraphStyle{}}};
  const auto t2 = parse_tysh(build_tysh(layer, std::nullopt, 72));
  const auto tree2 = ostrel::text::psd::engine_data(t2->text.descriptor);
  // One unit for a, two for the emoji, one for the line break, two for bc and the NUL make 7.
  EXPECT_EQ(t2->text.descriptor.get("Txt ")->as<pd::val::Text>()->s.units.size(), 7u);
  EXPECT_EQ(*tree2->path({"EngineDict", "ParagraphRun", "RunLengthArray"}), parse("[ 4 3 ]"));
  EXPECT_EQ(*tree2->path({"EngineDict", "Editor", "Text"}), Value::string("a\xf0\x9f\x98\x80\rbc\r"));
}

TEST(PsdTypeWrite, ReadingBackGivesTheLayer) {
  TextLayer layer;
  layer.text = "Hello\nworld";
  tx::CharStyle first = styled("Inter", 24, {ostrel::color::ColorMode::Rgb, {1, 0, 0, 0}, 1});
  first.postscript_name = "Inter-Regular";
  tx::CharStyle second = styled("Georgia", 10, {ostrel::color::ColorMode::Rgb, {0, 0, 1, 0}, 1});
  second.postscript_name = "Georgia-Bold";
  second.underline = true;
  // The first run takes in the newline: "Hello\n" is 6 bytes.
  layer.runs = {{6, first}, {5, second}};
  tx::ParagraphStyle centred;
  centred.align = tx::TextAlign::Center;
  centred.space_before_pt = 4;
  layer.paragraphs = {{6, centred}, {5, tx::ParagraphStyle{}}};
  layer.shape = tx::TextShape::Box{5, 6, 200, 100};
  layer.orientation = tx::Orientation::Vertical;
  layer.antialias = tx::AntiAlias::Windows;
  layer.warp = tx::TextWarp{"warpFlag", 30, 5, -5, false};
  layer.transform = ostrel::geom::Affine{{1, 0, 0, 1, 40, 50}};

  // At 72 the scale is 1 and would hide a conversion missed on one side; at 300 it would show.
  for (const float resolution : {72.0f, 300.0f}) {
    const Bytes b = build_tysh(layer, std::array<float, 4>{0, 0, 1, 1}, resolution);
    const auto back = text_layer_from_tysh(b, resolution);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text, layer.text);
    EXPECT_EQ(back->shape, layer.shape);
    EXPECT_EQ(back->orientation, layer.orientation);
    EXPECT_EQ(back->antialias, layer.antialias);
    EXPECT_EQ(back->warp, layer.warp);
    EXPECT_EQ(back->transform, layer.transform);
    ASSERT_EQ(back->runs.size(), 2u);
    EXPECT_EQ(back->runs[0].len, 6u);
    EXPECT_EQ(back->runs[0].style.postscript_name, "Inter-Regular");
    EXPECT_NEAR(back->runs[0].style.size_pt, 24, 1e-4);
    EXPECT_EQ(back->runs[0].style.color, first.color);
    EXPECT_EQ(back->runs[1].style.postscript_name, "Georgia-Bold");
    EXPECT_TRUE(back->runs[1].style.underline);
    EXPECT_NEAR(back->runs[1].style.size_pt, 10, 1e-4);
    ASSERT_EQ(back->paragraphs.size(), 2u);
    EXPECT_EQ(back->paragraphs[0].style.align, tx::TextAlign::Center);
    EXPECT_NEAR(back->paragraphs[0].style.space_before_pt, 4, 1e-4);
    // The layer's own font family is filled from its first run.
    EXPECT_EQ(back->font_family, back->runs[0].style.font_family);
    // Warped text carries its box in the trailing bounds.
    EXPECT_EQ(parse_tysh(b)->bounds, (std::array<float, 4>{5, 6, 205, 106}));
    // Written over itself, the block does not change.
    TextLayer again = *back;
    // The written block becomes the template for the second write, so this checks that a save
    // without edits leaves the bytes alone.
    again.psd_raw = ostrel::doc::share_bytes(b);
    EXPECT_EQ(build_tysh(again, std::array<float, 4>{0, 0, 1, 1}, resolution), b);
  }
}

// Per character: the manual kern and whether automatic kerning is off.
std::vector<std::pair<float, bool>> kerning_of(const TextLayer& layer) {
  // Expanding the runs lets two layers compare equal even if their runs are split differently. It
  // makes one entry per byte, which is one per character for the ASCII texts used here.
  std::vector<std::pair<float, bool>> out;
  for (const tx::TextRun& r : layer.char_runs())
    for (std::uint64_t i = 0; i < r.len; ++i)
      out.emplace_back(r.style.kern, r.style.kerning == tx::Kerning::Off);
  return out;
}

TEST(PsdTypeWrite, ManualKernAndKerningOffSurviveTheShiftBetweenConventions) {
  TextLayer layer;
  layer.text = "abc";
  tx::CharStyle kerned;
  kerned.kern = 20;
  kerned.kerning = tx::Kerning::Off;
  layer.runs = {{1, kerned}, {2, tx::CharStyle{}}};
  const Bytes b = build_tysh(layer, std::nullopt, 72);
  const auto tree = ostrel::text::psd::engine_data(parse_tysh(b)->text.descriptor);
  const auto& runs = tree->path({"EngineDict", "StyleRun", "RunArray"})->array()->items;
  ASSERT_GE(runs.size(), 2u);
  // The kern set on a is written on b, the second character of the pair, as the reverse of the
  // shift made when reading.
  EXPECT_EQ(*runs[1].path({"StyleSheet", "StyleSheetData", "Kerning"}), Value::integer(20));
  EXPECT_EQ(*runs[1].path({"StyleSheet", "StyleSheetData", "AutoKerning"}), Value::boolean(false));
  EXPECT_EQ(kerning_of(*text_layer_from_tysh(b, 72)), kerning_of(layer));

  // Kerning off without a manual kern rides on the character two places later.
  TextLayer off;
  off.text = "abc";
  tx::CharStyle no_auto;
  no_auto.kerning = tx::Kerning::Off;
  off.runs = {{1, no_auto}, {2, tx::CharStyle{}}};
  EXPECT_EQ(kerning_of(*text_layer_from_tysh(build_tysh(off, std::nullopt, 72), 72)), kerning_of(off));
  // Both shifts meet on c: it carries a's switch-off from two places before and b's kern of 20
  // from one place before. Reading must separate them again.
  off.runs = {{1, no_auto}, {1, kerned}, {1, tx::CharStyle{}}};
  EXPECT_EQ(kerning_of(*text_layer_from_tysh(build_tysh(off, std::nullopt, 72), 72)), kerning_of(off));

  tx::CharStyle big;
  big.kern = 20000;
  off.text = "ab";
  // One run in the layer becomes several in the block, since a's kern lands on b and nothing
  // stands before a. The value is looked up in the second run for that reason, cut from 20000 to
  // 10000.
  off.runs = {{2, big}};
  const auto t =
      ostrel::text::psd::engine_data(parse_tysh(build_tysh(off, std::nullopt, 72))->text.descriptor);
  EXPECT_EQ(*t->path({"EngineDict", "StyleRun", "RunArray"})
                 ->array()
                 ->items[1]
                 .path({"StyleSheet", "StyleSheetData", "Kerning"}),
            Value::integer(10000));
}

TEST(PsdTypeWrite, TemplateKeysFontsAndSheetsSurvive) {
  // The template has a key the writer does not know, one known key with an unusual value, and no
  // ParagraphRun at all.
  const std::string ed =
      "<< /EngineDict << /StyleRun << /Custom 7 /IsJoinable 5 >> /Extra (kept) >> /ResourceDict << /FontSet "
      "[ << /Name "
      "(A) >> << /Name (B) >> ] /StyleSheetSet [ << /Name (Mine) >> ] /TheNormalStyleSheet 0 >> >>";
  TextLayer layer;
  layer.text = "xy";
  tx::CharStyle b, c;
  b.postscript_name = "B";
  c.postscript_name = "C";
  layer.runs = {{1, b}, {1, c}};
  layer.psd_raw = ostrel::doc::share_bytes(block_with("old", ed));
  const auto tree =
      ostrel::text::psd::engine_data(parse_tysh(build_tysh(layer, std::nullopt, 72))->text.descriptor);
  ASSERT_TRUE(tree);
  EXPECT_EQ(*tree->path({"EngineDict", "StyleRun", "Custom"}), Value::integer(7));
  // A value that is already there is kept; the default 1 is filled in where the key was absent, as
  // in ParagraphRun.
  EXPECT_EQ(*tree->path({"EngineDict", "StyleRun", "IsJoinable"}), Value::integer(5));
  EXPECT_EQ(*tree->path({"EngineDict", "ParagraphRun", "IsJoinable"}), Value::integer(1));
  EXPECT_EQ(*tree->path({"EngineDict", "Extra"}), Value::string("kept"));
  const auto& fonts = tree->path({"ResourceDict", "FontSet"})->array()->items;
  // A stays although no run uses it, because removing it would shift the index of B. B is found
  // and reused at 1, and C is appended at 2. Existing entries are still completed, as A gains a
  // FontType.
  ASSERT_EQ(fonts.size(), 3u);
  EXPECT_EQ(*fonts[2].get("Name"), Value::string("C"));
  EXPECT_EQ(*fonts[0].get("FontType"), Value::integer(1));
  // The sheet set is kept exactly as it was, without added keys.
  EXPECT_EQ(*tree->path({"ResourceDict", "StyleSheetSet"}), parse("[ << /Name (Mine) >> ]"));
  const auto& runs = tree->path({"EngineDict", "StyleRun", "RunArray"})->array()->items;
  EXPECT_EQ(*runs[0].path({"StyleSheet", "StyleSheetData", "Font"}), Value::integer(1));
  EXPECT_EQ(*runs[1].path({"StyleSheet", "StyleSheetData", "Font"}), Value::integer(2));
  // The root gains a copy of the completed resources at its end.
  EXPECT_EQ(tree->dict()->entries.back().key, "DocumentResources");
  EXPECT_EQ(*tree->get("DocumentResources"), *tree->get("ResourceDict"));
}

TEST(PsdTypeWrite, WarpFollowsTheLayer) {
  pd::Descriptor arc = default_warp();
  arc.items[0].value = pd::val::Enumerated{pd::Id::string("warpStyle"), pd::Id::string("warpArc")};
  TextLayer layer;
  layer.text = "x";
  layer.psd_raw = ostrel::doc::share_bytes(block_with("x", std::nullopt, {1, 0, 0, 1, 0, 0}, {}, arc));
  // The layer has no warp, so the template's arc is reset to the default. The given rectangle goes
  // into the descriptor's bounds, while the trailing bounds stay zero for unwarped text.
  const auto t = parse_tysh(build_tysh(layer, std::array<float, 4>{1, 2, 3, 4}, 72));
  EXPECT_EQ(t->warp->descriptor, default_warp());
  EXPECT_EQ(t->bounds, (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_EQ(*descriptor_rect(t->text.descriptor.items, "bounds"), (std::array<double, 4>{1, 2, 3, 4}));

  layer.warp = tx::TextWarp{"warpArc", 10, 0, 0, true};
  const Bytes b = build_tysh(layer, std::array<float, 4>{1, 2, 3, 4}, 72);
  const std::vector<std::uint8_t> tail(b.end() - 16, b.end());
  // With a warp and no box, the rectangle is repeated in the last 16 bytes: 1, 2, 3 and 4 as
  // big-endian floats.
  EXPECT_EQ(tail,
            (std::vector<std::uint8_t>{0x3F, 0x80, 0, 0, 0x40, 0, 0, 0, 0x40, 0x40, 0, 0, 0x40, 0x80, 0, 0}));
}

TEST(PsdTxt2, BuiltBlockKeepsKerningModesAndIsStable) {
  TextLayer layer;
  layer.text = "ab";
  layer.runs = {{2, tx::CharStyle{}}};
  const TextLayer* ptr = &layer;
  // A Txt2 layer pairs a text index with a layer; the index is the object's position in the array.
  const Txt2Layer one[] = {{0, ptr}};
  const Bytes fresh = build_txt2(one, std::nullopt);
  const auto tree = parse_txt2(fresh);
  ASSERT_TRUE(tree);
  EXPECT_TRUE(tree->get("98"));
  EXPECT_TRUE(tree->get("0"));
  // In this tree an object's text is at 0/0 and its kerning runs at 0/6/0. A run's length is under
  // 1 and its mode under 0/0/6/11: 0 for off, 1 for metrics, 2 for optical.
  const Value& object = tree->path({"1", "1"})->array()->items[0];
  EXPECT_EQ(*object.path({"0", "0"}), Value::string("ab\r"));
  const auto& runs = object.path({"0", "6", "0"})->array()->items;
  ASSERT_EQ(runs.size(), 1u);
  // Two letters and the closing return.
  EXPECT_EQ(*runs[0].get("1"), Value::integer(3));
  EXPECT_EQ(*runs[0].path({"0", "0", "6", "11"}), Value::integer(1));
  // Writing the same layer over its own output must change nothing.
  EXPECT_EQ(build_txt2(one, fresh), fresh);

  // Optical and off neighbours split; an index past the end pads with empty objects.
  tx::CharStyle optical;
  optical.kerning = tx::Kerning::Optical;
  tx::CharStyle half;
  // Even a kern of half a unit counts as manual, so this run is written as off, although its
  // kerning field still has the default.
  half.kern = 0.5f;
  layer.runs = {{1, optical}, {1, half}};
  const Txt2Layer at3[] = {{3, ptr}};
  const auto t3 = parse_txt2(build_txt2(at3, fresh));
  const auto& objects = t3->path({"1", "1"})->array()->items;
  // Index 3 needs four objects, and those in between are filled in so that positions keep matching
  // text indices.
  ASSERT_EQ(objects.size(), 4u);
  EXPECT_EQ(objects[1], Value());
  const auto& split = objects[3].path({"0", "6", "0"})->array()->items;
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(*split[0].path({"0", "0", "6", "11"}), Value::integer(2));
  EXPECT_EQ(*split[1].path({"0", "0", "6", "11"}), Value::integer(0));
  // The same text keeps its object and cuts its runs at the new kerning boundaries.
  const Txt2Layer at0[] = {{0, ptr}};
  const auto merged = parse_txt2(build_txt2(at0, fresh));
  const auto& cut = merged->path({"1", "1"})->array()->items[0].path({"0", "6", "0"})->array()->items;
  ASSERT_EQ(cut.size(), 2u);
  // The old run of 3 is split into 1 and 2; the closing return goes with the last character.
  EXPECT_EQ(*cut[0].get("1"), Value::integer(1));
  EXPECT_EQ(*cut[1].get("1"), Value::integer(2));
}

TEST(PsdTxt2, AppliedModesAndFeaturesReachTheRuns) {
  // Key 85 holds a bit set: 5 is bits 0 and 2, which give ss01 and ss03. Of the two false switches
  // one comes out as calt:0, and the other adds no tag.
  const std::string txt2 =
      "/1 << /1 [ << /0 << /0 (ab\r) /6 << /0 [ << /0 << /0 << /6 << /11 2 /85 5 /20 false /23 false >> >> "
      ">> /1 1 >> "
      "<< /0 << /0 << /6 << /11 0 >> >> >> /1 2 >> ] >> >> >> ] >>";
  const auto tree = parse_txt2(Bytes(txt2.begin(), txt2.end()));
  ASSERT_TRUE(tree);
  TextLayer layer;
  layer.text = "ab";
  // The block's TextIndex selects the object in the tree, here the first.
  const Bytes block = *set_text_index(block_with("ab", std::nullopt), 0);
  apply_txt2(layer, block, *tree);
  ASSERT_EQ(layer.runs.size(), 2u);
  EXPECT_EQ(layer.runs[0].style.kerning, tx::Kerning::Optical);
  std::vector<std::string> tags;
  for (const auto& f : layer.runs[0].style.features) tags.push_back(f.tag + ":" + std::to_string(f.value));
  EXPECT_EQ(tags, (std::vector<std::string>{"calt:0", "ss01:1", "ss03:1"}));
  // The second run has length 2 with the return, but in the layer it covers just b.
  EXPECT_EQ(layer.runs[1].style.kerning, tx::Kerning::Off);

  TextLayer other;
  // The text differs from the object's "ab", so its runs are not applied and the layer stays as it
  // was.
  other.text = "zz";
  apply_txt2(other, block, *tree);
  EXPECT_TRUE(other.runs.empty());
}

TEST(PsdTxt2, FramePlacesPointTextWhoseOriginLiesOutsideItsBounds) {
  // The frame has its position, 100 and 50, and an identity matrix. The object's text view points
  // to it by index 0.
  const std::string txt2 =
      "/0 << /8 << /0 [ << /0 << /0 [ 100 50 ] /2 << /2 [ 1 0 0 1 0 0 ] >> >> >> ] >> >> "
      "/1 << /1 [ << /0 << /0 (x\r) >> /1 << /2 [ << /6 [ << /00 0 >> ] >> ] >> >> ] >>";
  const auto tree = parse_txt2(Bytes(txt2.begin(), txt2.end()));
  ASSERT_TRUE(tree);
  TextLayer layer;
  layer.text = "x";
  pd::Descriptor bounds;
  bounds.class_id = pd::Id::string("bounds");
  const pd::Code4 pnt{'#', 'P', 'n', 't'};
  // The bounds run from 90 to 200 and from 40 to 80, so the origin 0, 0 lies outside them. That is
  // what brings the frame position into play.
  bounds = std::move(bounds)
               .with("Left", pd::val::UnitFloat{pnt, 90})
               .with("Top ", pd::val::UnitFloat{pnt, 40})
               .with("Rght", pd::val::UnitFloat{pnt, 200})
               .with("Btom", pd::val::UnitFloat{pnt, 80});
  const Bytes block = block_with("x", std::nullopt, {2, 0, 0, 2, 7, 9},
                                 {{pd::Id::string("bounds"), pd::val::Object{bounds}},
                                  {pd::Id::string("TextIndex"), pd::val::Integer{0}}});
  apply_txt2_frame(layer, block, *tree);
  // The frame position goes through the block's own scale before it is added: 7 + 2 × 100 = 207
  // and 9 + 2 × 50 = 109.
  EXPECT_EQ(layer.transform, (ostrel::geom::Affine{{2, 0, 0, 2, 207, 109}}));
}

}  // namespace
