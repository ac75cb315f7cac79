/*
 * Covers the style sheet: picking names, resolving records from styles, finding overrides, moving
 * text between sheets, and the JSON form. Resolution starts from defaults and layers stored
 * attribute objects over them: the basic style, then the paragraph style, then for characters the
 * character style, with later layers winning. Overrides are the difference between a record and
 * that resolved result, and restyling carries them from the old sheet's resolution to the new
 * one's. Attribute objects are stored as free JSON, so bad keys or values only matter when a style
 * is resolved.
 */
#include "ostrel/doc/text/text_styles.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/text/json.hpp"
#include "ostrel/doc/text/style_attrs.hpp"

namespace ostrel::doc::text_styles {
namespace {

namespace json = base::json;
using text::CharStyle;
using text::ParagraphStyle;

JsonBox box(std::string_view text) {
  return JsonBox(json::Value::parse(text));
}

CharacterStyleDef char_def(std::uint32_t id, std::string name, std::string_view attrs = "{}") {
  return {id, std::move(name), box(attrs)};
}

// The paragraph attributes come before the character attributes, in the definition as well as in
// the parameters. Both are JSON text, so swapping them would still compile.
ParagraphStyleDef para_def(std::uint32_t id, std::string name, std::string_view para = "{}",
                           std::string_view chars = "{}") {
  return {id, std::move(name), box(para), box(chars)};
}

std::string read_error(std::string_view text) {
  auto r = json::read_text<TextStyles>(text);
  if (r) return "ok";
  const std::string& m = r.error().message();
  return m.substr(0, m.find(" at line "));
}

TEST(TextStyles, DefaultSheet) {
  const TextStyles s;
  EXPECT_TRUE(s.character.empty() && s.paragraph.empty());
  EXPECT_EQ(s.basic.id, 0u);
  EXPECT_EQ(s.basic.name, "Basic Paragraph");
  EXPECT_EQ(s.basic.para_attrs.get(), json::Value::object());
  EXPECT_EQ(s.basic.char_attrs.get(), json::Value::object());
  EXPECT_FALSE(s.psd_raw);
}

// The first free number from 1 is taken: with 1 and 3 in use the answer is 2, and the bare name
// without a number blocks nothing. The flag picks the list, true for paragraph and false for
// character, and names in the other list do not count.
TEST(TextStyles, UniqueNameCountsFromOneInTheChosenList) {
  TextStyles s;
  EXPECT_EQ(s.unique_name(true, "Paragraph Style"), "Paragraph Style 1");
  s.paragraph = {para_def(1, "Paragraph Style 1"), para_def(2, "Paragraph Style 3"),
                 para_def(4, "Paragraph Style")};
  s.character = {char_def(1, "Paragraph Style 2")};
  EXPECT_EQ(s.unique_name(true, "Paragraph Style"), "Paragraph Style 2");
  EXPECT_EQ(s.unique_name(false, "Paragraph Style"), "Paragraph Style 1");
  // Case counts, and the basic style's name is not consulted.
  s.paragraph = {para_def(1, "basic paragraph 1")};
  EXPECT_EQ(s.unique_name(true, "Basic Paragraph"), "Basic Paragraph 1");
}

TEST(TextStyles, ResolveParagraph) {
  TextStyles plain;
  EXPECT_EQ(plain.resolve_para(std::nullopt), ParagraphStyle{});

  TextStyles s;
  s.basic.para_attrs = box(R"({"align": "Center"})");
  // Two definitions share id 5 so that the lookup order shows: the first sets hyphenation, while
  // the second would align right.
  s.paragraph = {para_def(5, "Hyphenated", R"({"hyphenate": true})"),
                 para_def(5, "Later", R"({"align": "Right"})")};

  ParagraphStyle centred;
  centred.align = text::TextAlign::Center;
  EXPECT_EQ(s.resolve_para(std::nullopt), centred);
  EXPECT_EQ(s.resolve_para(0u), centred);   // the basic style carries no link
  EXPECT_EQ(s.resolve_para(99u), centred);  // nor does an id that names no style

  ParagraphStyle five = centred;
  five.hyphenate = true;
  five.style_sheet = 5;
  EXPECT_EQ(s.resolve_para(5u), five);  // the first definition with the id wins

  // A stored object that cannot be applied is skipped whole, its valid keys included.
  s.paragraph[0].para_attrs = box(R"({"hyphenate": true, "align": 3})");
  ParagraphStyle skipped = centred;
  skipped.style_sheet = 5;
  EXPECT_EQ(s.resolve_para(5u), skipped);
  // The unknown "margin" now spoils the basic layer as well, so its valid centring is lost too.
  // Plain defaults and the link remain.
  s.basic.para_attrs = box(R"({"align": "Center", "margin": 1})");
  ParagraphStyle nothing_applied;
  nothing_applied.style_sheet = 5;
  EXPECT_EQ(s.resolve_para(5u), nothing_applied);
}

TEST(TextStyles, ResolveCharacterPrecedence) {
  TextStyles s;
  // The caller's family is the starting value, used when no style layer sets one.
  EXPECT_EQ(s.resolve_char(std::nullopt, std::nullopt, "Inter"), (CharStyle{.font_family = "Inter"}));

  s.basic.char_attrs = box(R"({"size_pt": 10})");
  s.paragraph = {para_def(2, "Body", "{}", R"({"size_pt": 12, "italic": true})")};
  s.character = {char_def(3, "Big", R"({"size_pt": 14})"), char_def(0, "Zero", R"({"underline": true})"),
                 char_def(4, "Broken", R"({"size_pt": 14, "zz": 1})")};

  struct Case {
    StyleId paragraph, character;
    float size;
    bool italic;
    StyleId link;
  };
  // Sizes 10, 12 and 14 mark the basic, paragraph and character layers, so each result shows which
  // layer won. In the first row the size comes from the character style while italic survives from
  // the paragraph style. The link names only the character style, never the paragraph style. In
  // the last row the unknown "zz" discards the 14, and the size falls back to 12.
  const Case cases[] = {
      {2u, 3u, 14, true, 3u},
      {2u, std::nullopt, 12, true, std::nullopt},
      {std::nullopt, std::nullopt, 10, false, std::nullopt},
      {std::nullopt, 3u, 14, false, 3u},
      {0u, std::nullopt, 10, false, std::nullopt},
      {7u, 9u, 10, false, std::nullopt},  // neither id names a style
      {2u, 4u, 12, true, 4u},             // a skipped object still links its style
  };
  for (const auto& c : cases) {
    const CharStyle r = s.resolve_char(c.paragraph, c.character, "Inter");
    // An absent id is printed as -1 converted to the id type, only to label a failure.
    EXPECT_EQ(r.size_pt, c.size) << c.paragraph.value_or(-1) << "/" << c.character.value_or(-1);
    EXPECT_EQ(r.italic, c.italic);
    EXPECT_EQ(r.style_sheet, c.link);
    EXPECT_EQ(r.font_family, "Inter");
  }
  // Character id 0 is looked up like any other.
  const CharStyle zero = s.resolve_char(std::nullopt, 0u, "Inter");
  EXPECT_TRUE(zero.underline);
  EXPECT_EQ(zero.style_sheet, 0u);

  // A family set by the basic style wins over the caller's.
  s.basic.char_attrs = box(R"({"font_family": "Garamond"})");
  EXPECT_EQ(s.resolve_char(std::nullopt, std::nullopt, "Inter").font_family, "Garamond");
}

TEST(TextStyles, OverridesOfResolvedRecordsAreEmpty) {
  TextStyles s;
  s.basic.para_attrs = box(R"({"space_after_pt": 6})");
  s.basic.char_attrs = box(R"({"size_pt": 10})");
  s.paragraph = {para_def(2, "Body", R"({"align": "JustifyLeft"})", R"({"tracking": 20})")};
  s.character = {char_def(3, "Emphasis", R"({"italic": true})")};

  // The ids cover no style, the basic style, a defined one and ones that name nothing. An unknown
  // id must not leave a false override behind: resolving and comparing have to fall back in the
  // same way.
  for (StyleId p : {StyleId{}, StyleId{0u}, StyleId{2u}, StyleId{8u}}) {
    EXPECT_EQ(s.para_overrides(s.resolve_para(p)), json::Value::object());
    for (StyleId c : {StyleId{}, StyleId{3u}, StyleId{5u}}) {
      // The paragraph id is passed again because a character record links only to its character
      // style. para_overrides needs no such argument, since the paragraph record holds its own
      // link.
      EXPECT_EQ(s.char_overrides(s.resolve_char(p, c, "Inter"), p, "Inter"), json::Value::object());
    }
  }

  CharStyle run = s.resolve_char(2u, 3u, "Inter");
  run.size_pt = 20;
  run.underline = true;
  // Italic is not listed because the run still links to style 3, which supplies it, and the
  // tracking of 20 comes from paragraph style 2.
  EXPECT_EQ(s.char_overrides(run, 2u, "Inter"),
            json::Value::parse(R"({"size_pt": 20.0, "underline": true})"));
  // Under another paragraph style the tracking is an override too.
  EXPECT_EQ(s.char_overrides(run, std::nullopt, "Inter"),
            json::Value::parse(R"({"size_pt": 20.0, "tracking": 20.0, "underline": true})"));

  ParagraphStyle para = s.resolve_para(2u);
  para.first_line_indent_pt = 12;
  EXPECT_EQ(s.para_overrides(para), json::Value::parse(R"({"first_line_indent_pt": 12.0})"));
}

TEST(TextStyles, RestyleKeepsOverridesAndFollowsTheNewStyles) {
  TextStyles old_sheet;
  old_sheet.character = {char_def(3, "Caption", R"({"size_pt": 12})")};
  TextStyles new_sheet = old_sheet;
  new_sheet.character[0].attrs = box(R"({"size_pt": 14})");

  const CharStyle follows = old_sheet.resolve_char(std::nullopt, 3u, "Inter");
  CharStyle overridden = follows;
  overridden.size_pt = 20;

  // The first record equals its resolution under the old sheet, so it has no overrides and takes
  // the new 14. The second differs from the old 12, so its 20 is carried over.
  EXPECT_EQ(new_sheet.restyle_char(old_sheet, follows, std::nullopt, std::nullopt, 3u, "Inter").size_pt,
            14.0f);
  EXPECT_EQ(new_sheet.restyle_char(old_sheet, overridden, std::nullopt, std::nullopt, 3u, "Inter").size_pt,
            20.0f);

  // A character style that the new sheet lacks: paragraph-level attributes plus overrides, no link.
  new_sheet.basic.char_attrs = box(R"({"tracking": 5})");
  const CharStyle unlinked =
      new_sheet.restyle_char(old_sheet, overridden, std::nullopt, std::nullopt, 42u, "Inter");
  // Only the 20 was an override. The tracking of 5 comes from the new basic style, and id 42 finds
  // no definition, so no link is set.
  CharStyle expected{.font_family = "Inter", .size_pt = 20, .tracking = 5};
  EXPECT_EQ(unlinked, expected);

  // Paragraphs: the new basic alignment applies, the indent set apart stays, the new link holds.
  TextStyles old_p;
  old_p.paragraph = {para_def(2, "Body", R"({"space_before_pt": 4})")};
  TextStyles new_p = old_p;
  new_p.basic.para_attrs = box(R"({"align": "Right"})");
  new_p.paragraph.push_back(para_def(6, "Quote", R"({"start_indent_pt": 18})"));
  // Of this paragraph's two lengths, the 4 before it comes from style 2 and only the 9 of
  // first-line indent is its own. The next two results depend on that split.
  ParagraphStyle para = old_p.resolve_para(2u);
  para.first_line_indent_pt = 9;

  ParagraphStyle kept = new_p.restyle_para(old_p, para, 2u);
  EXPECT_EQ(kept, (ParagraphStyle{text::TextAlign::Right, 9, 0, 0, 4, 0, 1.2f, text::TextDirection::Auto,
                                  false, 2u}));
  // Moving to style 6 keeps the 9 and takes the start indent of 18. The space before drops from 4
  // to 0, because it belonged to the old style and was never an override.
  ParagraphStyle moved = new_p.restyle_para(old_p, para, 6u);
  EXPECT_EQ(moved, (ParagraphStyle{text::TextAlign::Right, 9, 18, 0, 0, 0, 1.2f, text::TextDirection::Auto,
                                   false, 6u}));
  EXPECT_EQ(new_p.restyle_para(old_p, para, 0u).style_sheet, std::nullopt);

  // Overrides that cannot be applied (a NaN written as null) fall back to the resolved record.
  CharStyle spoiled = follows;
  spoiled.kern = std::numeric_limits<float>::quiet_NaN();
  // All overrides are dropped together, not just kern, so the result equals the plain resolution.
  EXPECT_EQ(new_sheet.restyle_char(old_sheet, spoiled, std::nullopt, std::nullopt, 3u, "Inter"),
            new_sheet.resolve_char(std::nullopt, 3u, "Inter"));
}

TEST(TextStyles, WritesEveryKeyInOrderWithAttributeKeysSorted) {
  // Unlike the link of a paragraph record, an unset psd_raw is written, as null, and empty lists
  // are written as well.
  EXPECT_EQ(json::text_of(TextStyles{}),
            R"({"character":[],"paragraph":[],"basic":{"id":0,"name":"Basic Paragraph","para_attrs":{},)"
            R"("char_attrs":{}},"psd_raw":null})");
  EXPECT_EQ(json::text_of(TextStyles{}, json::Layout::Pretty),
            "{\n  \"character\": [],\n  \"paragraph\": [],\n  \"basic\": {\n    \"id\": 0,\n"
            "    \"name\": \"Basic Paragraph\",\n    \"para_attrs\": {},\n    \"char_attrs\": {}\n  },\n"
            "  \"psd_raw\": null\n}");

  TextStyles s;
  // Keys are given out of order to show the sorting: "zz", "faux_bold", "aa" come back as "aa",
  // "faux_bold", "zz". The fields of the definition itself keep their declared order, with id
  // first.
  s.character = {char_def(7, "Strong", R"({"zz": 1, "faux_bold": true, "aa": [2.5]})")};
  s.paragraph = {para_def(3, "Head", R"({"align": "Center"})", R"({"size_pt": 0.10000000149011612})")};
  s.psd_raw = box(R"({"DocumentResources": {"StyleSheetSet": [1, 2]}})");
  const std::string text = json::text_of(s);
  EXPECT_EQ(text, R"({"character":[{"id":7,"name":"Strong","attrs":{"aa":[2.5],"faux_bold":true,"zz":1}}],)"
                  R"("paragraph":[{"id":3,"name":"Head","para_attrs":{"align":"Center"},)"
                  R"("char_attrs":{"size_pt":0.10000000149011612}}],)"
                  R"("basic":{"id":0,"name":"Basic Paragraph","para_attrs":{},"char_attrs":{}},)"
                  R"("psd_raw":{"DocumentResources":{"StyleSheetSet":[1,2]}}})");
  // Unknown attribute keys are stored, written and read back unchanged.
  EXPECT_EQ(json::read_text<TextStyles>(text), s);
  EXPECT_EQ(json::read<TextStyles>(json::value_of(s)), s);
}

TEST(TextStyles, Reading) {
  EXPECT_EQ(json::read_text<TextStyles>("{}"), TextStyles{});
  EXPECT_EQ(json::read_text<TextStyles>("[]"), TextStyles{});
  // Null means that nothing is stored, and the unknown "version" key is ignored.
  EXPECT_EQ(json::read_text<TextStyles>(R"({"psd_raw": null, "version": 3})"), TextStyles{});
  auto zero = json::read_text<TextStyles>(R"({"psd_raw": 0})");
  ASSERT_TRUE(zero && zero->psd_raw);
  // Zero is a stored value, so it must stay distinct from null, which leaves the box unset.
  EXPECT_EQ(zero->psd_raw->get(), 0);

  auto named = json::read_text<TextStyles>(R"({"character": [{"name": "A"}], "paragraph": [{"name": "B"}]})");
  ASSERT_TRUE(named);
  // A missing id reads as 0 and missing attributes as an empty object, not as null.
  EXPECT_EQ(named->character, (std::vector<CharacterStyleDef>{{0, "A", JsonBox::object()}}));
  EXPECT_EQ(named->paragraph,
            (std::vector<ParagraphStyleDef>{{0, "B", JsonBox::object(), JsonBox::object()}}));

  // Array forms end early into defaults.
  auto arrays = json::read_text<TextStyles>(R"([[[3, "C"]], [[4, "P", {"align": "Right"}]]])");
  ASSERT_TRUE(arrays);
  EXPECT_EQ(arrays->character[0], char_def(3, "C"));
  EXPECT_EQ(arrays->paragraph[0], para_def(4, "P", R"({"align": "Right"})"));
  EXPECT_EQ(arrays->basic, TextStyles{}.basic);

  struct Case {
    const char* text;
    const char* error;
  };
  // An attribute field must be a map, although its contents are not checked at this stage. A
  // character definition has three positions and a paragraph definition four, so one more element
  // is refused. The sheet itself also has four.
  const Case cases[] = {
      {R"("styles")", R"(invalid type: string "styles", expected struct TextStyles)"},
      {"null", "invalid type: null, expected struct TextStyles"},
      {R"({"character": {}})", "invalid type: map, expected a sequence"},
      {R"({"paragraph": null})", "invalid type: null, expected a sequence"},
      {R"({"character": [5]})", "invalid type: integer `5`, expected struct CharacterStyleDef"},
      {R"({"paragraph": [true]})", "invalid type: boolean `true`, expected struct ParagraphStyleDef"},
      {R"({"basic": "Basic"})", R"(invalid type: string "Basic", expected struct ParagraphStyleDef)"},
      {R"({"character": [{"id": -1}]})", "invalid value: integer `-1`, expected u32"},
      {R"({"character": [{"id": 4294967296}]})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"character": [{"id": 1.0}]})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"character": [{"name": 1}]})", "invalid type: integer `1`, expected a string"},
      {R"({"character": [{"attrs": []}]})", "invalid type: sequence, expected a map"},
      {R"({"paragraph": [{"char_attrs": null}]})", "invalid type: null, expected a map"},
      {R"({"basic": {"para_attrs": "x"}})", R"(invalid type: string "x", expected a map)"},
      {R"({"character": [[1, "A", {}, 4]]})", "invalid length 4, expected fewer elements in array"},
      {R"({"paragraph": [[1, "A", {}, {}, 5]]})", "invalid length 5, expected fewer elements in array"},
      {R"([[], [], {}, null, 1])", "invalid length 5, expected fewer elements in array"},
      {R"({"character": [], "character": []})", "duplicate field `character`"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.text;
}

TEST(TextStyles, CopiesAreDeepAndTheWalkVisitsStoredNumbers) {
  TextStyles a;
  a.character = {char_def(1, "One", R"({"size_pt": 9})")};
  a.psd_raw = box(R"({"k": [1]})");
  // Edits go to the copy alone, one in a definition's box and one in the optional box. Boxes that
  // shared storage would change the first sheet too.
  TextStyles b = a;
  b.character[0].attrs.get()["size_pt"] = 10;
  b.psd_raw->get()["k"].push_back(2);
  EXPECT_EQ(a.character[0].attrs.get(), json::Value::parse(R"({"size_pt": 9})"));
  EXPECT_EQ(a.psd_raw->get(), json::Value::parse(R"({"k": [1]})"));
  EXPECT_NE(a, b);

  json::FloatWalk clean;
  json::walk(clean, a);
  EXPECT_FALSE(clean.failed());

  // Numbers parsed from text are always finite; one placed in memory is caught with its path.
  b.paragraph = {para_def(2, "P")};
  // The value is set directly in memory because JSON text has no spelling for NaN. The expected
  // path gives the list index in brackets and the member names after dots.
  b.paragraph[0].char_attrs.get()["tracking"] = std::numeric_limits<double>::quiet_NaN();
  json::FloatWalk spoiled;
  json::walk(spoiled, b);
  EXPECT_EQ(spoiled.failure_path(), "paragraph[0].char_attrs.tracking");
}

}  // namespace
}  // namespace ostrel::doc::text_styles

namespace ostrel::doc::text_styles {
namespace {

// Member names of free-form style JSON appear in key paths as JSON strings, quotes trimmed.
TEST(TextStyleJson, FloatWalkWritesMemberNamesAsJsonStrings) {
  json::Value v = json::Value::object();
  v["a\"b"]["size"] = std::numeric_limits<double>::quiet_NaN();
  json::FloatWalk w;
  json::Codec<JsonBox>::walk(w, JsonBox(v));
  // The quote inside the first name appears with a backslash before it, as in a JSON string, but
  // without surrounding quotes. The doubled backslash in the literal stands for a single one.
  EXPECT_EQ(w.failure_path(), "a\\\"b.size");
}

}  // namespace
}  // namespace ostrel::doc::text_styles
