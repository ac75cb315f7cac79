/*
 * Pins down how a character style travels between JSON text, runtime values and the record, and
 * how records compare. Reads go through two helpers: one reduces the outcome to a bare error
 * message for the tables, the other hands back the record and reports a failed read. A record with
 * its fields moved off their defaults feeds the round trips and the float walk, so a field lost on
 * the way shows up as an inequality. The exact error texts, field order and null handling are part
 * of what is fixed here, so a change to the reader, the writer or the field list can fail several
 * tests at once.
 */
#include "ostrel/doc/text/char_style.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/text/json.hpp"

namespace ostrel::doc::text {
namespace {

namespace json = base::json;
using color::Color;
using color::ColorMode;
// NaN is unequal to everything, itself included, so a record holding it can't be checked with
// EXPECT_EQ; the tests below look at the written text or the failing path instead.
constexpr float QUIET_NAN = std::numeric_limits<float>::quiet_NaN();

// Reads the text the way buffered document content is read (repeated keys refused); a parse error
// loses its position so that tables can compare the message alone.
std::string read_error(std::string_view text) {
  // Returns "ok" for text that reads, which matches no message in the tables, so a case that
  // unexpectedly succeeds fails its comparison with a readable result.
  auto r = json::read_text<CharStyle>(text);
  if (r) return "ok";
  const std::string& m = r.error().message();
  // When the message has no position, find gives npos and substr keeps the whole of it.
  return m.substr(0, m.find(" at line "));
}

// Passes on everything but the keys: a record's fields become the values of an array.
struct FieldValues final : json::Writer {
  // Holds a reference to the target writer, which must outlive this one. Both write to the same
  // output, so calls on either can be mixed as long as the nesting stays valid.
  explicit FieldValues(json::Writer& out) : out(out) {}
  void null() override { out.null(); }
  void boolean(bool b) override { out.boolean(b); }
  void i64(std::int64_t x) override { out.i64(x); }
  void u64(std::uint64_t x) override { out.u64(x); }
  void f64(double x) override { out.f64(x); }
  void f32(float x) override { out.f32(x); }
  void string(std::string_view x) override { out.string(x); }
  void begin_array() override {
    // Arrays count as nesting as well, so the keys of an object inside a list are kept.
    ++depth;
    out.begin_array();
  }
  void end_array() override {
    --depth;
    out.end_array();
  }
  void begin_object() override {
    ++depth;
    out.begin_object();
  }
  void key(std::string_view k) override {
    // Depth 0 means a field of the record itself, whose key is dropped; deeper keys belong to
    // nested objects such as the colour and must stay. For the default record, "color" is dropped
    // but its "mode", "c" and "alpha" go through.
    if (depth > 0) out.key(k);
  }
  void end_object() override {
    --depth;
    out.end_object();
  }
  void value(const json::Value& v) override { out.value(v); }
  json::Writer& out;
  int depth = 0;
};

// EXPECT_TRUE doesn't stop the test, so a failed read is reported with its text and then yields a
// default record. The caller's comparison may still pass in that case, but the test has already
// failed.
CharStyle read_ok(std::string_view text) {
  auto r = json::read_text<CharStyle>(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message());
  return r ? *r : CharStyle{};
}

// Each field differs from its default, so a reader or writer that skips one can't pass a round
// trip by accident. A field added to the record should get a non-default value here too.
CharStyle every_field_set() {
  CharStyle s;
  s.font_family = "Source Serif";
  s.font_style = "Semibold Italic";
  s.postscript_name = "SourceSerif-SemiboldIt";
  s.weight = 600;
  s.italic = true;
  s.size_pt = 10.5f;
  // A four-component mode with four different values shows a dropped or swapped component.
  s.color = Color{ColorMode::Cmyk, {0.1f, 0.2f, 0.3f, 0.4f}, 0.5f};
  s.tracking = -25;
  s.leading_pt = 13.1f;
  s.baseline_shift_pt = -2.5f;
  s.horizontal_scale = 0.9f;
  s.vertical_scale = 1.1f;
  s.underline = true;
  s.strikethrough = true;
  s.faux_bold = true;
  s.faux_italic = true;
  s.kerning = Kerning::Optical;
  // 0.1 has no exact binary form, so this value tests that the written digits lead back to the
  // same float.
  s.kern = 0.1f;
  s.caps = Caps::SmallCaps;
  s.ligatures = false;
  s.discretionary_ligatures = true;
  // The repeated "ss01" with another value shows that the list is neither merged by tag nor
  // sorted.
  s.features = {{"ss01", 1}, {"liga", 0}, {"ss01", 2}};
  // The float walk test spoils the element at index 1, so this list needs at least two.
  s.variations = {{"wght", 612.5f}, {"opsz", 10}};
  s.language = "de-CH";
  s.style_sheet = 7;
  return s;
}

TEST(CharStyle, EmptyObjectReadsAsTheDefaultRecord) {
  const CharStyle d = read_ok("{}");
  EXPECT_EQ(d, CharStyle{});
  EXPECT_EQ(d.font_family, "");
  EXPECT_EQ(d.font_style, "");
  EXPECT_EQ(d.weight, 400);
  EXPECT_EQ(d.size_pt, 12.0f);
  EXPECT_EQ(d.color, (Color{ColorMode::Rgb, {0, 0, 0, 0}, 1.0f}));
  EXPECT_EQ(d.horizontal_scale, 1.0f);
  EXPECT_EQ(d.vertical_scale, 1.0f);
  EXPECT_EQ(d.kerning, Kerning::Metrics);
  EXPECT_EQ(d.caps, Caps::Normal);
  EXPECT_TRUE(d.ligatures);
  EXPECT_FALSE(d.italic || d.underline || d.strikethrough || d.faux_bold || d.faux_italic ||
               d.discretionary_ligatures);
  EXPECT_TRUE(d.features.empty() && d.variations.empty());
  EXPECT_FALSE(d.postscript_name || d.leading_pt || d.language || d.style_sheet);
  // An empty array is the array form with all its fields missing, and so equals the empty object.
  EXPECT_EQ(read_ok("[]"), CharStyle{});
}

TEST(CharStyle, AcceptedForms) {
  // Unknown keys, the camelCase spelling of a field among them, are skipped whatever they hold.
  EXPECT_EQ(read_ok(R"({"fontFamily": "Futura"})"), CharStyle{});
  // Key matching is case-sensitive: "Size_pt" is an unknown key, so the size stays at 12.
  EXPECT_EQ(read_ok(R"({"zz": {"deep": [1, null, "x"]}, "Size_pt": 3})"), CharStyle{});

  // Null is accepted only where a field may be unset; the same null for size_pt is an error in the
  // table below.
  EXPECT_FALSE(read_ok(R"({"leading_pt": null})").leading_pt);
  EXPECT_EQ(read_ok(R"({"leading_pt": 14})").leading_pt, 14.0f);
  EXPECT_EQ(read_ok(R"({"size_pt": 9})").size_pt, 9.0f);
  EXPECT_EQ(read_ok(R"({"size_pt": 0.1})").size_pt, 0.1f);  // the nearest single-precision value
  EXPECT_EQ(read_ok(R"({"weight": 400})").weight, 400);
  // The largest value a u16 holds; 70000 is refused below.
  EXPECT_EQ(read_ok(R"({"weight": 65535})").weight, 65535);
  EXPECT_EQ(read_ok(R"({"caps": "SmallCaps"})").caps, Caps::SmallCaps);
  // A variant may also be written as an object with one key, its name, holding null.
  EXPECT_EQ(read_ok(R"({"caps": {"SmallCaps": null}})").caps, Caps::SmallCaps);
  EXPECT_EQ(read_ok(R"({"kerning": "Off"})").kerning, Kerning::Off);
  EXPECT_EQ(read_ok(R"({"style_sheet": null})").style_sheet, std::nullopt);
  // The largest u32 is read as an ordinary link, not as a marker for none; one more is refused
  // below.
  EXPECT_EQ(read_ok(R"({"style_sheet": 4294967295})").style_sheet, 4294967295u);
  EXPECT_EQ(read_ok(R"({"postscript_name": "X-Bold", "language": null})").postscript_name, "X-Bold");

  // Feature and variation elements as objects or as two-element arrays; order and repeats kept.
  const CharStyle f = read_ok(
      R"({"features": [["liga", 0], {"value": 3, "tag": "ss01", "note": "x"}, ["liga", 1]],
          "variations": [["wght", 700.5], {"axis": "wdth", "value": 75}]})");
  EXPECT_EQ(f.features, (std::vector<FontFeature>{{"liga", 0}, {"ss01", 3}, {"liga", 1}}));
  EXPECT_EQ(f.variations, (std::vector<FontVariation>{{"wght", 700.5f}, {"wdth", 75}}));

  // The array form lists the fields in declaration order; missing ones take their defaults.
  const CharStyle a = read_ok(R"(["Helvetica", "Bold", null, 700])");
  EXPECT_EQ(a.font_family, "Helvetica");
  EXPECT_EQ(a.font_style, "Bold");
  EXPECT_EQ(a.weight, 700);
  EXPECT_EQ(a.size_pt, 12.0f);
}

TEST(CharStyle, ReadErrors) {
  struct Case {
    const char* text;
    const char* error;
  };
  // "Invalid type" is reported when the kind of value is wrong and "invalid value" when an integer
  // has the right kind but doesn't fit: 70000 for a u16 is the second, 400.0 the first, even
  // though it is a whole number. The style's own fields all have defaults, so "missing field"
  // appears just for the parts inside it: the colour, a feature or a variation.
  const Case cases[] = {
      {R"("Helvetica")", R"(invalid type: string "Helvetica", expected struct CharStyle)"},
      {"12", "invalid type: integer `12`, expected struct CharStyle"},
      {R"({"size_pt": null})", "invalid type: null, expected f32"},
      {R"({"tracking": "wide"})", R"(invalid type: string "wide", expected f32)"},
      {R"({"weight": 400.0})", "invalid type: floating point `400.0`, expected u16"},
      {R"({"weight": 4e2})", "invalid type: floating point `400.0`, expected u16"},
      {R"({"weight": 70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"weight": -1})", "invalid value: integer `-1`, expected u16"},
      {R"({"weight": null})", "invalid type: null, expected u16"},
      {R"({"italic": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"font_family": null})", "invalid type: null, expected a string"},
      {R"({"postscript_name": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"style_sheet": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"style_sheet": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"style_sheet": 7.0})", "invalid type: floating point `7.0`, expected u32"},
      {R"({"caps": "smallcaps"})",
       "unknown variant `smallcaps`, expected one of `Normal`, `SmallCaps`, `AllCaps`"},
      {R"({"caps": {"allcaps": null}})",
       "unknown variant `allcaps`, expected one of `Normal`, `SmallCaps`, `AllCaps`"},
      {R"({"kerning": "Auto"})", "unknown variant `Auto`, expected one of `Metrics`, `Optical`, `Off`"},
      {R"({"caps": {}})", "invalid value: map, expected map with a single key"},
      {R"({"caps": {"Normal": null, "AllCaps": null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"caps": 2})", "invalid type: integer `2`, expected string or map"},
      {R"({"caps": {"SmallCaps": true}})", "invalid type: boolean `true`, expected unit"},
      {R"({"color": {"mode": "Rgb", "c": [0, 0, 0, 0]}})", "missing field `alpha`"},
      {R"({"color": {"mode": "RGB", "c": [0, 0, 0, 0], "alpha": 1}})",
       "unknown variant `RGB`, expected one of `Bitmap`, `Grayscale`, `Indexed`, `Rgb`, `Cmyk`, `Lab`, "
       "`Multichannel`, `Duotone`"},
      {R"({"features": {}})", "invalid type: map, expected a sequence"},
      {R"({"features": ["liga"]})", R"(invalid type: string "liga", expected struct FontFeature)"},
      {R"({"features": [{"tag": "liga"}]})", "missing field `value`"},
      {R"({"features": [{}]})", "missing field `tag`"},
      {R"({"features": [{"tag": "liga", "value": 1.5}]})",
       "invalid type: floating point `1.5`, expected u16"},
      {R"({"features": [{"tag": "liga", "value": 65536}]})", "invalid value: integer `65536`, expected u16"},
      {R"({"features": [{"tag": 4, "value": 1}]})", "invalid type: integer `4`, expected a string"},
      {R"({"features": [["liga"]]})", "invalid length 1, expected struct FontFeature with 2 elements"},
      {R"({"features": [[]]})", "invalid length 0, expected struct FontFeature with 2 elements"},
      {R"({"features": [["liga", 1, 2]]})", "invalid length 3, expected fewer elements in array"},
      {R"({"variations": null})", "invalid type: null, expected a sequence"},
      {R"({"variations": [3]})", "invalid type: integer `3`, expected struct FontVariation"},
      {R"({"variations": [{"value": 100}]})", "missing field `axis`"},
      {R"({"variations": [{"axis": "wght"}]})", "missing field `value`"},
      {R"({"variations": [["wght"]]})", "invalid length 1, expected struct FontVariation with 2 elements"},
      {R"({"variations": [{"axis": "wght", "value": null}]})", "invalid type: null, expected f32"},
      // Buffered document content keeps repeated keys, and a repeated field is refused.
      {R"({"size_pt": 10, "size_pt": 11})", "duplicate field `size_pt`"},
      {R"({"features": [{"tag": "a", "tag": "b", "value": 1}]})", "duplicate field `tag`"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.text;

  // The default record's 24 written values and its link make a full array form; one more is too many.
  json::ValueWriter out;
  // The array is opened on the target and not through the wrapper, so the wrapper's depth stays 0
  // and the record's own keys are dropped. Opened through the wrapper, depth would be 1 and the
  // keys would reach an array, where they have no place.
  out.begin_array();
  FieldValues fields(out);
  json::write_fields(fields, CharStyle{});
  // An unset link isn't written, so the 25th value is added by hand; being last, it must read back
  // as style_sheet.
  out.u64(3);
  out.end_array();
  json::Value values = out.take();
  EXPECT_EQ(json::read<CharStyle>(values)->style_sheet, 3u);
  // Even a null counts towards the length: 24 values, the link and this make 26.
  values.push_back(nullptr);
  EXPECT_EQ(read_error(json::to_text(values, json::Layout::Compact)),
            "invalid length 26, expected fewer elements in array");
}

TEST(CharStyle, WritesFieldsInDeclarationOrderAndLeavesAnUnsetLinkOut) {
  // Unset optional fields such as leading_pt appear as null, while the unset style_sheet has no
  // key at all. Floats keep a decimal point even when whole, as in 12.0, while the integer weight
  // is written as 400.
  const std::string expected_default =
      R"({"font_family":"","font_style":"","postscript_name":null,"weight":400,"italic":false,)"
      R"("size_pt":12.0,"color":{"mode":"Rgb","c":[0.0,0.0,0.0,0.0],"alpha":1.0},"tracking":0.0,)"
      R"("leading_pt":null,"baseline_shift_pt":0.0,"horizontal_scale":1.0,"vertical_scale":1.0,)"
      R"("underline":false,"strikethrough":false,"faux_bold":false,"faux_italic":false,)"
      R"("kerning":"Metrics","kern":0.0,"caps":"Normal","ligatures":true,"discretionary_ligatures":false,)"
      R"("features":[],"variations":[],"language":null})";
  EXPECT_EQ(json::text_of(CharStyle{}), expected_default);

  CharStyle linked;
  linked.style_sheet = 7;
  const std::string text = json::text_of(linked);
  // Once set, the link comes after language, which keeps it at the end of the array form as well.
  EXPECT_TRUE(text.ends_with(R"("language":null,"style_sheet":7})")) << text;

  for (const CharStyle& s : {CharStyle{}, linked, every_field_set()}) {
    EXPECT_EQ(json::read_text<CharStyle>(json::text_of(s)), s);
    EXPECT_EQ(json::read_text<CharStyle>(json::text_of(s, json::Layout::Pretty)), s);
  }
}

TEST(CharStyle, RuntimeValueSortsKeysWidensFloatsAndReadsBack) {
  const CharStyle s = every_field_set();
  const json::Value v = json::value_of(s);
  EXPECT_EQ(v.begin().key(), "baseline_shift_pt");
  // Widening keeps the float's exact value, which is slightly off the double 0.1; comparing with
  // plain 0.1 would fail.
  EXPECT_EQ(v["kern"].get<double>(), static_cast<double>(0.1f));
  EXPECT_EQ(v["features"][1], json::Value::parse(R"({"tag": "liga", "value": 0})"));
  EXPECT_EQ(v["style_sheet"], 7);
  EXPECT_EQ(json::read<CharStyle>(v), s);
  // The runtime value leaves the unset link out just as the text does, so callers must test for
  // the key before using it.
  EXPECT_FALSE(json::value_of(CharStyle{}).contains("style_sheet"));
}

TEST(CharStyle, NonFiniteFloatsAreWrittenAsNullAndNotReadBack) {
  CharStyle s;
  s.tracking = QUIET_NAN;
  // One NaN field is enough to make the record unequal to itself.
  EXPECT_NE(s, s);
  const std::string text = json::text_of(s);
  EXPECT_NE(text.find(R"("tracking":null)"), std::string::npos);
  auto back = json::read_text<CharStyle>(text);
  // ASSERT stops the test here, because error() below has meaning only after a failed read.
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error().message(), "invalid type: null, expected f32");

  // An infinite automatic leading is written as null too and so reads back as automatic.
  CharStyle lead;
  // The infinity is lost on the way: it becomes null, and null reads as an unset leading, so the
  // result equals the default record instead of failing as tracking did.
  lead.leading_pt = std::numeric_limits<float>::infinity();
  EXPECT_EQ(json::read_text<CharStyle>(json::text_of(lead)), CharStyle{});
}

TEST(CharStyle, EqualityComparesFloatsAsNumbersAndListsInOrder) {
  CharStyle a, b;
  a.baseline_shift_pt = 0.0f;
  // Negative zero equals zero as a number although its bits differ, so a bytewise comparison would
  // break this test.
  b.baseline_shift_pt = -0.0f;
  EXPECT_EQ(a, b);
  a.color.c[1] = -0.0f;
  EXPECT_EQ(a, b);

  a.features = {{"liga", 1}, {"ss01", 1}};
  b.features = {{"ss01", 1}, {"liga", 1}};
  EXPECT_NE(a, b);
  b.features = a.features;
  EXPECT_EQ(a, b);

  // Both leadings are set, so the NaNs inside are compared and differ. Below, a set leading of 12
  // differs from an unset one without any number being compared.
  a.leading_pt = QUIET_NAN;
  b.leading_pt = QUIET_NAN;
  EXPECT_NE(a, b);
  a.leading_pt = 12;
  b.leading_pt.reset();
  EXPECT_NE(a, b);

  EXPECT_NE((FontVariation{"wght", QUIET_NAN}), (FontVariation{"wght", QUIET_NAN}));
  EXPECT_EQ((FontVariation{"wght", 0.0f}), (FontVariation{"wght", -0.0f}));
}

TEST(CharStyle, FloatWalkNamesTheFirstNonFiniteField) {
  struct Case {
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*spoil)(CharStyle&);
    const char* path;
  };
  const Case cases[] = {
      {[](CharStyle& s) { s.size_pt = QUIET_NAN; }, "size_pt"},
      {[](CharStyle& s) { s.color.c[2] = QUIET_NAN; }, "color.c[2]"},
      {[](CharStyle& s) { s.leading_pt = -std::numeric_limits<float>::infinity(); }, "leading_pt"},
      {[](CharStyle& s) { s.variations[1].value = QUIET_NAN; }, "variations[1].value"},
      // Writer order: the colour comes before the kern amount.
      {[](CharStyle& s) {
         s.kern = QUIET_NAN;
         s.color.alpha = QUIET_NAN;
       },
       "color.alpha"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one case's bad value from being found first in the next.
    CharStyle s = every_field_set();
    c.spoil(s);
    json::FloatWalk w;
    json::walk(w, s);
    EXPECT_TRUE(w.failed()) << c.path;
    // The path joins members with dots and puts list positions in brackets, counted from 0: the
    // third colour component is "color.c[2]".
    EXPECT_EQ(w.failure_path(), c.path);
  }
  json::FloatWalk ok;
  json::walk(ok, every_field_set());
  EXPECT_FALSE(ok.failed());
}

}  // namespace
}  // namespace ostrel::doc::text
