/*
 * Pins the JSON form of ParagraphStyle: its defaults, the spellings a read accepts, the exact
 * message of each refusal and the text written back. The helpers turn a read result into either a
 * plain record or a bare message, so the tests can compare simple values. Written text is compared
 * literally, which makes key order and number formatting part of what is checked. The last test
 * covers how unusual floats behave in comparison, in text and in the float walk.
 */
#include "ostrel/doc/text/paragraph_style.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/text/json.hpp"

namespace ostrel::doc::text {
namespace {

namespace json = base::json;

// Cuts the message at " at line " so that the expected strings carry no position. If that marker
// is absent, find gives npos and substr keeps the whole message. A successful read gives "ok", so
// input accepted by mistake shows up as a mismatch.
std::string read_error(std::string_view text) {
  auto r = json::read_text<ParagraphStyle>(text);
  if (r) return "ok";
  const std::string& m = r.error().message();
  return m.substr(0, m.find(" at line "));
}

// EXPECT_TRUE records a failure without stopping the test, so a failed read must still return
// something: the default record, never a dereferenced error.
ParagraphStyle read_ok(std::string_view text) {
  auto r = json::read_text<ParagraphStyle>(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message());
  return r ? *r : ParagraphStyle{};
}

TEST(ParagraphStyle, DefaultRecordAndItsForms) {
  const ParagraphStyle d;
  EXPECT_EQ(d.align, TextAlign::Left);
  EXPECT_EQ(d.auto_leading, 1.2f);
  EXPECT_EQ(d.direction, TextDirection::Auto);
  EXPECT_FALSE(d.hyphenate);
  EXPECT_FALSE(d.style_sheet);
  EXPECT_EQ(read_ok("{}"), d);
  EXPECT_EQ(read_ok("[]"), d);

  EXPECT_EQ(json::text_of(d),
            R"({"align":"Left","first_line_indent_pt":0.0,"start_indent_pt":0.0,"end_indent_pt":0.0,)"
            R"("space_before_pt":0.0,"space_after_pt":0.0,"auto_leading":1.2,"direction":"Auto",)"
            R"("hyphenate":false})");
  // The runtime value widens the single-precision 1.2 and reads back as the same value.
  const json::Value v = json::value_of(d);
  EXPECT_EQ(v["auto_leading"].get<double>(), static_cast<double>(1.2f));
  // The record has ten fields; the unset link is left out, which leaves nine.
  EXPECT_EQ(v.size(), 9u);
  EXPECT_EQ(json::read<ParagraphStyle>(v), d);
}

TEST(ParagraphStyle, AcceptedForms) {
  EXPECT_EQ(read_ok(R"({"auto_leading": 2})").auto_leading, 2.0f);
  EXPECT_EQ(read_ok(R"({"align": "JustifyAll"})").align, TextAlign::JustifyAll);
  // A variant may also be spelled as a map with one key, the variant's name, and a null value.
  EXPECT_EQ(read_ok(R"({"align": {"Center": null}})").align, TextAlign::Center);
  EXPECT_EQ(read_ok(R"({"direction": "Rtl"})").direction, TextDirection::Rtl);
  EXPECT_FALSE(read_ok(R"({"style_sheet": null})").style_sheet);
  // The unknown key "hyphenation" is ignored when a whole record is read, whereas validate refuses
  // unknown keys in an attribute object.
  EXPECT_TRUE(read_ok(R"({"hyphenate": true, "hyphenation": "on"})").hyphenate);

  // The array form is positional, so it follows the field order of the record: the five lengths
  // after align take 1 to 5, and the link comes last as 9. Reordering fields would break it.
  const ParagraphStyle a = read_ok(R"(["Right", 1, 2, 3, 4, 5, 1.5, "Ltr", true, 9])");
  EXPECT_EQ(a, (ParagraphStyle{TextAlign::Right, 1, 2, 3, 4, 5, 1.5f, TextDirection::Ltr, true, 9u}));
}

TEST(ParagraphStyle, TheLinkIsWrittenOnlyWhenSet) {
  ParagraphStyle s = read_ok(R"({"style_sheet": 7})");
  EXPECT_EQ(s.style_sheet, 7u);
  EXPECT_EQ(json::value_of(s)["style_sheet"], 7);
  EXPECT_TRUE(json::text_of(s).ends_with(R"("hyphenate":false,"style_sheet":7})"));
  EXPECT_EQ(json::read_text<ParagraphStyle>(json::text_of(s)), s);

  s.style_sheet.reset();
  EXPECT_FALSE(json::value_of(s).contains("style_sheet"));
  EXPECT_EQ(json::text_of(s).find("style_sheet"), std::string::npos);
}

TEST(ParagraphStyle, ReadErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A float field takes an integer, but the u32 link refuses even 3.0, and 3e0 is reported in the
  // same normalised form. 4294967296 is one more than the largest u32. Eleven array elements are
  // one too many for ten fields.
  const Case cases[] = {
      {R"({"align": "justify"})",
       "unknown variant `justify`, expected one of `Left`, `Center`, `Right`, `JustifyLeft`, "
       "`JustifyCenter`, "
       "`JustifyRight`, `JustifyAll`"},
      {R"({"direction": "ltr"})", "unknown variant `ltr`, expected one of `Auto`, `Ltr`, `Rtl`"},
      {R"({"align": 0})", "invalid type: integer `0`, expected string or map"},
      {R"({"align": {}})", "invalid value: map, expected map with a single key"},
      {R"({"direction": {"Ltr": null, "Rtl": null}})", "invalid value: map, expected map with a single key"},
      {R"({"hyphenate": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"first_line_indent_pt": "1pt"})", R"(invalid type: string "1pt", expected f32)"},
      {R"({"auto_leading": null})", "invalid type: null, expected f32"},
      {R"({"style_sheet": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"style_sheet": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"style_sheet": 3.0})", "invalid type: floating point `3.0`, expected u32"},
      {R"({"style_sheet": 3e0})", "invalid type: floating point `3.0`, expected u32"},
      {R"({"style_sheet": "3"})", R"(invalid type: string "3", expected u32)"},
      {"true", "invalid type: boolean `true`, expected struct ParagraphStyle"},
      {R"(["Left", 0, 0, 0, 0, 0, 1.2, "Auto", false, null, 0])",
       "invalid length 11, expected fewer elements in array"},
      {R"({"hyphenate": true, "hyphenate": false})", "duplicate field `hyphenate`"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.text;
}

TEST(ParagraphStyle, EqualityComparesNumbersAsNumbers) {
  ParagraphStyle a, b;
  a.start_indent_pt = 0.0f;
  b.start_indent_pt = -0.0f;
  EXPECT_EQ(a, b);
  a.space_after_pt = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NE(a, a);
  b = ParagraphStyle{};
  // A link to id 0 is a set link and must differ from having none.
  b.style_sheet = 0;
  EXPECT_NE(ParagraphStyle{}, b);

  // A non-finite number is written as null and walked with its key.
  EXPECT_NE(json::text_of(a).find(R"("space_after_pt":null)"), std::string::npos);
  json::FloatWalk w;
  json::walk(w, a);
  EXPECT_EQ(w.failure_path(), "space_after_pt");
}

}  // namespace
}  // namespace ostrel::doc::text
