/*
 * Checks the functions that treat a style record as a JSON attribute object: validating one,
 * applying it to a record, writing a record out as one, and listing how two records differ. The
 * link in style_sheet is not an attribute: it is ignored on the way in and absent on the way out.
 * Values pass through their written JSON form, which decides how NaN, infinity and unset optionals
 * behave. The last test joins the parts by diffing each applied result against its starting
 * record.
 */
#include "ostrel/doc/text/style_attrs.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/text/json.hpp"

namespace ostrel::doc::text_styles {
namespace {

namespace json = base::json;
using text::CharStyle;
using text::ParagraphStyle;
constexpr float QUIET_NAN = std::numeric_limits<float>::quiet_NaN();

json::Value attrs(std::string_view text) {
  return json::Value::parse(text);
}

// The style type is a template parameter, so both instances share one signature and can sit in the
// same table as function pointers.
template <class S>
std::string validate_error(std::string_view text) {
  auto r = validate<S>(attrs(text));
  return r ? "ok" : r.error().message();
}

// Keys are returned in iteration order, not sorted here. The expected lists are alphabetical, so a
// comparison also checks the order in which the object holds its keys.
std::vector<std::string> keys_of(const json::Value& o) {
  std::vector<std::string> keys;
  for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
  return keys;
}

// The language is left unset on purpose for its users: one test expects a null for it in the
// object, and another sets it to "fr" and expects a difference.
CharStyle sample_char() {
  CharStyle s;
  s.font_family = "Inter";
  s.size_pt = 11;
  s.color = color::Color{color::ColorMode::Rgb, {0.2f, 0.4f, 0.6f, 0}, 1};
  s.features = {{"tnum", 1}};
  s.style_sheet = 3;
  return s;
}

TEST(StyleAttrs, ValidateChecksKeysBeforeValues) {
  struct Case {
    std::string (*validate)(std::string_view);
    const char* attrs;
    const char* result;
  };
  // The key check covers the whole object first: with a bad size_pt and an unknown "zz", the error
  // names "zz". Of two unknown keys the alphabetically first is named, "alpha" before "zeta",
  // whatever their order in the text. Null is valid for leading_pt, which is optional, but not for
  // size_pt. 70000 is above the u16 limit of 65535.
  const Case cases[] = {
      {validate_error<CharStyle>, "{}", "ok"},
      {validate_error<ParagraphStyle>, "{}", "ok"},
      // The link is skipped together with its value, whatever that is.
      {validate_error<CharStyle>, R"({"style_sheet": "anything"})", "ok"},
      {validate_error<ParagraphStyle>, R"({"style_sheet": [1, 2]})", "ok"},
      {validate_error<CharStyle>, R"({"size_pt": 9, "leading_pt": null, "caps": "AllCaps"})", "ok"},
      {validate_error<CharStyle>, R"({"fontSize": 12})", R"(unknown style attribute "fontSize")"},
      {validate_error<CharStyle>, R"({"zeta": 1, "alpha": 2})", R"(unknown style attribute "alpha")"},
      {validate_error<CharStyle>, R"({"size_pt": "big", "zz": 1})", R"(unknown style attribute "zz")"},
      {validate_error<CharStyle>, R"({"a\"b\\c\td": 1})", R"(unknown style attribute "a\"b\\c\td")"},
      {validate_error<CharStyle>, R"({"size_pt": "big"})", R"(invalid type: string "big", expected f32)"},
      {validate_error<CharStyle>, R"({"size_pt": null})", "invalid type: null, expected f32"},
      {validate_error<CharStyle>, R"({"weight": 70000})", "invalid value: integer `70000`, expected u16"},
      {validate_error<CharStyle>, R"({"caps": "small"})",
       "unknown variant `small`, expected one of `Normal`, `SmallCaps`, `AllCaps`"},
      // Paragraph keys are not character attributes, and the other way round.
      {validate_error<CharStyle>, R"({"align": "Center"})", R"(unknown style attribute "align")"},
      {validate_error<ParagraphStyle>, R"({"size_pt": 12})", R"(unknown style attribute "size_pt")"},
      {validate_error<ParagraphStyle>, R"({"align": "Center", "hyphenate": true})", "ok"},
      {validate_error<ParagraphStyle>, R"({"hyphenate": 1})",
       "invalid type: integer `1`, expected a boolean"},
      // An attribute object is an object.
      {validate_error<CharStyle>, "[]", "invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.validate(c.attrs), c.result) << c.attrs;
}

TEST(StyleAttrs, ApplyReplacesWholeValuesAndKeepsTheLink) {
  const CharStyle s = sample_char();

  // The 9 is dropped and the record keeps its link 3, so the result equals the input.
  EXPECT_EQ(apply_attrs(s, attrs(R"({"style_sheet": 9})")), s);
  EXPECT_EQ(apply_attrs(s, attrs("{}")), s);

  auto sized = apply_attrs(s, attrs(R"({"size_pt": 9})"));
  ASSERT_TRUE(sized);
  CharStyle expected = s;
  expected.size_pt = 9;
  EXPECT_EQ(*sized, expected);

  CharStyle led = s;
  led.leading_pt = 14;
  // A null clears an optional field, while a missing key leaves it alone. The 14 set above must
  // therefore be gone, not kept.
  auto automatic = apply_attrs(led, attrs(R"({"leading_pt": null})"));
  ASSERT_TRUE(automatic);
  EXPECT_FALSE(automatic->leading_pt);

  auto refused = apply_attrs(s, attrs(R"({"size_pt": null})"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "invalid type: null, expected f32");

  // Lists and colours are replaced as a whole, never merged.
  CharStyle two = s;
  two.features = {{"liga", 1}, {"ss02", 1}};
  auto one = apply_attrs(two, attrs(R"({"features": [{"tag": "liga", "value": 0}]})"));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->features, (std::vector<text::FontFeature>{{"liga", 0}}));
  // The colour is read from the given object alone. The current colour does not fill in the
  // missing components, so the whole call is refused.
  auto partial_colour = apply_attrs(s, attrs(R"({"color": {"mode": "Rgb"}})"));
  ASSERT_FALSE(partial_colour);
  EXPECT_EQ(partial_colour.error().message(), "missing field `c`");

  ParagraphStyle p;
  p.style_sheet = 4;
  // Even an explicit null does not clear the link: the expected record below still has 4.
  auto centred = apply_attrs(p, attrs(R"({"align": "Center", "style_sheet": null, "auto_leading": 1.5})"));
  ASSERT_TRUE(centred);
  EXPECT_EQ(*centred, (ParagraphStyle{text::TextAlign::Center, 0, 0, 0, 0, 0, 1.5f, text::TextDirection::Auto,
                                      false, 4u}));
}

TEST(StyleAttrs, NonFiniteFloatsOfTheStyleItself) {
  CharStyle s;
  // The NaN is written as null, which a plain float refuses on reading, so even an empty attribute
  // object fails. Supplying tracking replaces that null before the record is read back, and the
  // same style then succeeds.
  s.tracking = QUIET_NAN;
  auto r = apply_attrs(s, attrs("{}"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid type: null, expected f32");
  auto fixed = apply_attrs(s, attrs(R"({"tracking": 0})"));
  ASSERT_TRUE(fixed);
  EXPECT_EQ(*fixed, CharStyle{});

  // An optional float that is not finite becomes unset.
  CharStyle lead;
  // Infinity also becomes null, but leading_pt is optional and reads null as unset, so the call
  // succeeds and the value is lost without an error.
  lead.leading_pt = std::numeric_limits<float>::infinity();
  auto unset = apply_attrs(lead, attrs("{}"));
  ASSERT_TRUE(unset);
  EXPECT_FALSE(unset->leading_pt);
}

TEST(StyleAttrs, ObjectHoldsEveryAttributeButTheLink) {
  const std::vector<std::string> char_keys{"baseline_shift_pt",
                                           "caps",
                                           "color",
                                           "discretionary_ligatures",
                                           "faux_bold",
                                           "faux_italic",
                                           "features",
                                           "font_family",
                                           "font_style",
                                           "horizontal_scale",
                                           "italic",
                                           "kern",
                                           "kerning",
                                           "language",
                                           "leading_pt",
                                           "ligatures",
                                           "postscript_name",
                                           "size_pt",
                                           "strikethrough",
                                           "tracking",
                                           "underline",
                                           "variations",
                                           "vertical_scale",
                                           "weight"};
  EXPECT_EQ(keys_of(object(CharStyle{})), char_keys);
  EXPECT_EQ(keys_of(object(sample_char())), char_keys);
  const json::Value o = object(sample_char());
  // An unset optional is listed as null instead of being left out, so the key list is the same for
  // a default record and a filled one.
  EXPECT_TRUE(o["language"].is_null());
  EXPECT_EQ(o["size_pt"], 11.0);

  const std::vector<std::string> para_keys{"align",          "auto_leading",         "direction",
                                           "end_indent_pt",  "first_line_indent_pt", "hyphenate",
                                           "space_after_pt", "space_before_pt",      "start_indent_pt"};
  ParagraphStyle linked;
  linked.style_sheet = 2;
  EXPECT_EQ(keys_of(object(linked)), para_keys);
}

TEST(StyleAttrs, DiffListsTheWrittenValuesThatDiffer) {
  const CharStyle a = sample_char();
  EXPECT_EQ(diff_attrs(a, a), json::Value::object());

  CharStyle relinked = a;
  relinked.style_sheet = 8;
  EXPECT_EQ(diff_attrs(a, relinked), json::Value::object());

  CharStyle bigger = a;
  bigger.size_pt = 0.1f;
  // The result holds the first argument's values where they differ from the second's, so swapping
  // the arguments gives 11.0 instead. The long decimal is the single-precision 0.1 widened to
  // double.
  EXPECT_EQ(diff_attrs(bigger, a), attrs(R"({"size_pt": 0.10000000149011612})"));
  EXPECT_EQ(diff_attrs(a, bigger), attrs(R"({"size_pt": 11.0})"));

  CharStyle recoloured = a;
  // Changing one component lists the whole colour under "color", matching the way apply_attrs
  // replaces it as a unit.
  recoloured.color.c[3] = 0.5f;
  recoloured.language = "fr";
  EXPECT_EQ(keys_of(diff_attrs(recoloured, a)), (std::vector<std::string>{"color", "language"}));

  // Compared as written: NaN against NaN and 0 against -0 are no difference.
  CharStyle nan1 = a, nan2 = a;
  nan1.kern = QUIET_NAN;
  nan2.kern = QUIET_NAN;
  nan1.baseline_shift_pt = -0.0f;
  EXPECT_NE(nan1, nan2);
  EXPECT_EQ(diff_attrs(nan1, nan2), json::Value::object());

  ParagraphStyle p, q;
  q.direction = text::TextDirection::Rtl;
  q.style_sheet = 1;
  EXPECT_EQ(diff_attrs(q, p), attrs(R"({"direction": "Rtl"})"));
}

// The diff may name fewer keys than were applied, so this checks for a subset and not for
// equality: applying size_pt 11 to the sample, which already has 11, changes nothing. A key
// outside the applied object would mean that applying disturbed another field. One object carries
// a style_sheet of 1, and every result must still keep its own link.
TEST(StyleAttrs, ApplyingValidAttributesDiffsToTheirKeysOnly) {
  CharStyle linked = sample_char();
  CharStyle busy = sample_char();
  busy.leading_pt = 15;
  busy.variations = {{"wght", 650}};
  busy.caps = text::Caps::AllCaps;
  const std::vector<CharStyle> styles{CharStyle{}, linked, busy};
  const std::vector<const char*> objects{
      "{}",
      R"({"size_pt": 11})",
      R"({"leading_pt": null, "size_pt": 30, "style_sheet": 1})",
      R"({"features": [], "variations": [["wdth", 80]], "caps": {"SmallCaps": null}})",
      R"({"color": {"mode": "Lab", "c": [0.5, 0.5, 0.5, 0], "alpha": 0.25}, "font_family": "Mono"})",
  };
  for (const auto* text : objects) {
    const json::Value m = attrs(text);
    // Validation comes first because the loop relies on its promise: an object that validates can
    // be applied to each of these styles.
    ASSERT_TRUE(validate<CharStyle>(m)) << text;
    for (const CharStyle& r : styles) {
      auto applied = apply_attrs(r, m);
      ASSERT_TRUE(applied) << text;
      EXPECT_EQ(applied->style_sheet, r.style_sheet);
      for (const auto& key : keys_of(diff_attrs(*applied, r)))
        EXPECT_TRUE(m.contains(key)) << key << " " << text;
    }
  }
}

}  // namespace
}  // namespace ostrel::doc::text_styles
