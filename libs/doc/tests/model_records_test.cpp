/*
 * Checks the records a layer can carry: effects, text runs, smart objects with their filters, and
 * artboards. Equality is field by field, with raw payloads compared by their bytes and not by
 * address. Stored text runs may disagree with the text, so char_runs and paragraph_runs fit them
 * to it when read. The JSON tests pin down both directions, the exact text written and the exact
 * error message for input that does not fit, because saved data depends on these forms.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core_json_cases.hpp"
#include "model_samples.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/artboard_json.hpp"
#include "ostrel/doc/effects_container.hpp"
#include "ostrel/doc/smart_object_json.hpp"
#include "ostrel/doc/text_layer.hpp"

namespace ostrel::doc {
namespace {

using namespace model_samples;
namespace json = base::json;

// Calls differ in opacity alone, so an inequality between two results can only come from that
// field.
effects::Effect overlay(float opacity = 1) {
  return effects::Effect::make<effects::EffectKind::ColorOverlay>(
      effects::ColorOverlay{effects::FxCommon{true, color::blend::BlendMode::Normal, opacity}, rgb(1, 0, 0)});
}

TEST(ModelEffects, EqualityIsFieldByFieldWithPayloadsByBytes) {
  Effects a;
  a.items = {overlay()};
  a.psd_raw = share_bytes({1, 2, 3});
  Effects b = a;
  b.psd_raw = share_bytes({1, 2, 3});  // another buffer, the same bytes
  EXPECT_EQ(a, b);
  b.enabled = false;
  EXPECT_NE(a, b);
  // Going back to the equal state before each change makes every inequality depend on one field.
  b = a;
  b.psd_raw.reset();
  EXPECT_NE(a, b);
  b = a;
  // A reference at the origin is not the same as having none.
  b.reference = geom::Point{0, 0};
  EXPECT_NE(a, b);
  b = a;
  b.items[0] = overlay(0.5f);
  EXPECT_NE(a, b);

  Effects nan = a;
  // NaN is unequal to itself, so effects holding one differ even from their own copy. Code that
  // uses equality to detect changes will see a change each time.
  nan.items = {overlay(std::numeric_limits<float>::quiet_NaN())};
  const Effects nan_copy = nan;
  EXPECT_NE(nan, nan_copy);
}

TEST(ModelEffects, CopySharesTheRawBytesAndOwnsTheItems) {
  Effects source;
  source.items = {overlay()};
  source.psd_raw = share_bytes({9, 9});
  Effects copy = source;
  EXPECT_EQ(copy.psd_raw.get(), source.psd_raw.get());
  // The items are copied in depth, so an edit through common() stays in the copy.
  copy.items[0].common()->opacity = 0.25f;
  EXPECT_EQ(source.items[0].common()->opacity, 1.0f);
  // Replaces the source's pointer and not the bytes behind it, so the copy still holds the old
  // buffer.
  source.psd_raw = share_bytes({7});
  EXPECT_EQ(*copy.psd_raw, (std::vector<std::uint8_t>{9, 9}));
}

TEST(ModelEffects, ReferenceMovesWithTheLayer) {
  Effects e;
  e.reference = geom::Point{10.5, 20};
  e.translate(3, -4);
  // 10.5 + 3 is 13.5 and 20 - 4 is 16. Without a reference there is nothing to move, and none is
  // created.
  EXPECT_EQ(e.reference, (geom::Point{13.5, 16}));
  Effects none;
  none.translate(3, -4);
  EXPECT_FALSE(none.reference);
}

TEST(ModelEffects, DebugFormNamesTheFourFields) {
  Effects e;
  EXPECT_EQ(e.debug_string(), "Effects { enabled: true, items: [], psd_raw: None, reference: None }");
  e.enabled = false;
  e.psd_raw = share_bytes({1, 255});
  e.reference = geom::Point{10.5, 20};
  e.items = {overlay()};
  // Whole numbers in the reference keep a decimal, so 20 prints as 20.0.
  EXPECT_EQ(e.debug_string(), "Effects { enabled: false, items: [" + overlay().debug_string() +
                                  "], psd_raw: Some([1, 255]), reference: Some((10.5, 20.0)) }");
}

// Runs as (length, style tag); the tag is kept in the style's font family.
using Runs = std::vector<std::pair<std::uint64_t, std::string>>;

// The base family is set on the layer itself, so it shows up in a result exactly when no stored
// run supplied the style.
TextLayer text_with(std::string text, const Runs& chars, const Runs& paras = {}) {
  TextLayer t;
  t.text = std::move(text);
  t.font_family = "base";
  for (const auto& [len, tag] : chars) {
    text::CharStyle s;
    s.font_family = tag;
    t.runs.push_back({len, s});
  }
  for (const auto& [len, tag] : paras) {
    text::ParagraphStyle s;
    // The tag's first character becomes the style sheet number, so "P" is stored as 80; para_tags
    // turns it back into a letter.
    s.style_sheet = static_cast<std::uint32_t>(tag[0]);
    t.paragraphs.push_back({len, s});
  }
  return t;
}

Runs char_tags(const TextLayer& t) {
  Runs out;
  for (const auto& r : t.char_runs()) out.emplace_back(r.len, r.style.font_family);
  return out;
}

Runs para_tags(const TextLayer& t) {
  Runs out;
  for (const auto& r : t.paragraph_runs()) {
    // A dash stands for a run without a style sheet, as when the layer has no stored paragraphs.
    out.emplace_back(r.len,
                     r.style.style_sheet ? std::string(1, static_cast<char>(*r.style.style_sheet)) : "-");
  }
  return out;
}

TEST(ModelTextLayer, CharacterRunsCoverTheTextExactly) {
  constexpr std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* text;
    Runs stored;
    Runs expected;
  };
  // Lengths count bytes, and the result adds up to the text's length. Runs of length zero are
  // dropped, the last run is cut or stretched to the end (10 becomes 3 for five bytes after a run
  // of 2), and runs past the end are ignored. A run ending inside a character is extended to its
  // end, so 2 becomes 3 before the é is split. Empty text still gives one run of length zero, and
  // the largest 64-bit length must not wrap around.
  const Case cases[] = {
      {"ab\ncd", {{2, "A"}, {10, "B"}}, {{2, "A"}, {3, "B"}}},
      {"ab\ncd", {{0, "A"}, {3, "B"}}, {{5, "B"}}},
      {"ab\ncd", {}, {{5, "base"}}},
      {"", {}, {{0, "base"}}},
      {"", {{4, "A"}, {1, "B"}}, {{0, "A"}}},
      {"abcdef", {{10, "A"}, {2, "B"}}, {{6, "A"}}},
      {"abcdef", {{1, "A"}, {2, "B"}}, {{1, "A"}, {5, "B"}}},
      {"a\xC3\xA9z", {{2, "A"}, {1, "B"}, {1, "C"}}, {{3, "A"}, {1, "B"}}},  // é is two bytes
      {"abc", {{0, "A"}, {0, "B"}}, {{3, "base"}}},
      {"abc", {{1, "A"}, {huge, "B"}, {1, "C"}}, {{1, "A"}, {2, "B"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(char_tags(text_with(c.text, c.stored)), c.expected) << c.text;
  }
}

TEST(ModelTextLayer, ParagraphRunsKeepTheEmptyLastParagraph) {
  struct Case {
    const char* text;
    Runs stored;
    Runs expected;
  };
  // An extra last run survives, with length zero, when the text ends in a line break and the runs
  // before it add up to exactly the text. Its stored length may be 0 or 1, but a 2 is dropped. In
  // the final case the huge run in between pushes the total past the text, so the last run is
  // dropped and the sum must not wrap around.
  const Case cases[] = {
      {"", {}, {{0, "-"}}},
      {"ab", {}, {{2, "-"}}},
      {"x\r", {{2, "P"}, {1, "Q"}}, {{2, "P"}, {0, "Q"}}},
      {"x\r", {{2, "P"}}, {{2, "P"}}},
      {"x", {{1, "P"}, {0, "Q"}}, {{1, "P"}}},
      {"ab\n", {{3, "P"}, {0, "Q"}}, {{3, "P"}, {0, "Q"}}},
      {"ab\n", {{3, "P"}, {2, "Q"}}, {{3, "P"}}},
      {"ab\n", {{2, "P"}, {1, "Q"}}, {{2, "P"}, {1, "Q"}}},  // the runs before the last fall short
      {"ab\n", {{3, "P"}, {std::numeric_limits<std::uint64_t>::max(), "R"}, {0, "Q"}}, {{3, "P"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(para_tags(text_with(c.text, {}, c.stored)), c.expected) << c.text;
  }
}

TEST(ModelTextLayer, SummaryFollowsTheFirstRun) {
  TextLayer t = text_with("abc", {});
  t.size_pt = 9;
  // Without runs there is nothing to take over, so the layer's own font and size stay as they are.
  t.sync_summary();
  EXPECT_EQ(t.font_family, "base");
  EXPECT_EQ(t.size_pt, 9.0f);
  t = text_with("abc", {{1, "Serif"}, {2, "Sans"}});
  t.runs[0].style.size_pt = 31;
  t.runs[0].style.color = rgb(0, 0, 1);
  t.sync_summary();
  // Family, size and colour come from the first run; the second run has no say.
  EXPECT_EQ(t.font_family, "Serif");
  EXPECT_EQ(t.size_pt, 31.0f);
  EXPECT_EQ(t.color, rgb(0, 0, 1));
  const text::CharStyle base = t.base_char_style();
  EXPECT_EQ(base.font_family, "Serif");
  // The base style takes its font from the summary, while the fields the summary does not hold get
  // their defaults.
  EXPECT_EQ(base.weight, 400);
  EXPECT_TRUE(base.ligatures);
  EXPECT_FALSE(base.leading_pt || base.style_sheet || base.postscript_name);
}

TEST(ModelTextLayer, CopySharesCacheTilesAndRawData) {
  const TextLayer source = text_content();
  TextLayer copy = source;
  EXPECT_EQ(copy, source);
  EXPECT_EQ(copy.psd_raw.get(), source.psd_raw.get());
  EXPECT_EQ(copy.cache->tiles().begin()->second, source.cache->tiles().begin()->second);
  // Another buffer with the same bytes leaves the layers equal.
  copy.psd_raw = share_bytes(*source.psd_raw);
  EXPECT_EQ(copy, source);
  copy.runs[0].len = 4;
  EXPECT_NE(copy, source);
}

TEST(ModelSmartObject, CopyKeepsEverythingAndSharesThePayloads) {
  const SmartObject source = smart_content(42);
  SmartObject copy = source;
  EXPECT_EQ(copy, source);
  EXPECT_EQ(copy.source.embedded()->blob.get(), source.source.embedded()->blob.get());
  EXPECT_EQ(copy.psd_raw.get(), source.psd_raw.get());
  // The filter parameters are owned by the copy, so a new key does not appear in the source.
  copy.smart_filters[0].params.get()["radius"] = 4;
  EXPECT_TRUE(source.smart_filters[0].params.get().empty());
  EXPECT_NE(copy, source);

  copy = source;
  // The same file name and bytes in a new buffer compare equal, while a linked source differs from
  // an embedded one by its kind.
  copy.source = SmartSource::Embedded{"photo.jpg", share_bytes(*source.source.embedded()->blob)};
  EXPECT_EQ(copy, source);
  copy.source = SmartSource::Linked{""};
  EXPECT_NE(copy, source);
}

TEST(ModelSmartFilter, ReadsTheObjectAndArrayForms) {
  // The unknown key "note" is skipped and not refused, so data with extra fields can still be
  // read.
  const auto r = json::read_text<SmartFilter>(
      R"({"command":"filter.blur.gaussianBlur","params":{},"blend":"Normal","opacity":1,"visible":true,"note":1})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->command, "filter.blur.gaussianBlur");
  EXPECT_EQ(r->params.get(), json::Value::object());
  EXPECT_EQ(r->blend, color::blend::BlendMode::Normal);
  EXPECT_EQ(r->opacity, 1.0f);
  EXPECT_TRUE(r->visible);

  // The array form gives the same five values by position, in the order in which the object form
  // is written.
  const auto a = json::read_text<SmartFilter>(R"(["filter.blur.gaussianBlur",{},"Normal",1,true])");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, *r);

  const auto list = json::read_text<std::vector<SmartFilter>>("[]");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

TEST(ModelSmartFilter, RefusesWhatDoesNotFit) {
  // Missing and repeated fields are errors, and an array must have exactly five elements, with one
  // message for too few and another for too many. A number is not taken as a boolean.
  const testing::ErrorCase cases[] = {
      {R"({"command":"f","params":{},"blend":"Normal","opacity":1})", "missing field `visible`"},
      {R"({"params":{},"blend":"Normal","opacity":1,"visible":true})", "missing field `command`"},
      {R"({"command":"f","command":"g","params":{},"blend":"Normal","opacity":1,"visible":true})",
       "duplicate field `command`"},
      {R"(["f",{},"Normal",1])", "invalid length 4, expected struct SmartFilter with 5 elements"},
      {R"(["f",{},"Normal",1,true,0])", "invalid length 6, expected fewer elements in array"},
      {R"("filter")", "invalid type: string \"filter\", expected struct SmartFilter"},
      {R"({"command":"f","params":{},"blend":"Normal","opacity":1,"visible":1})",
       "invalid type: integer `1`, expected a boolean"},
  };
  testing::expect_read_errors<SmartFilter>(cases);
  const auto blend = json::read_text<SmartFilter>(
      R"({"command":"f","params":{},"blend":"normal","opacity":1,"visible":true})");
  ASSERT_FALSE(blend);
  // Variant names are case-sensitive. Only the start of the message is compared, as the list of
  // names goes on.
  EXPECT_TRUE(blend.error().message().starts_with(
      "unknown variant `normal`, expected one of `PassThrough`, `Normal`"))
      << blend.error().message();
}

TEST(ModelSmartFilter, WritesTheFiveKeysInOrderAndReadsBack) {
  SmartFilter f;
  f.command = "filter.noise.addNoise";
  f.params = text_styles::JsonBox(json::Value{{"amount", 12.5}, {"mono", true}});
  f.blend = color::blend::BlendMode::Screen;
  // Written as 0.1, the short form that reads back to the same float, and not with the digits it
  // would have as a double.
  f.opacity = 0.1f;
  f.visible = false;
  const std::string text = json::text_of(f);
  EXPECT_EQ(text,
            R"({"command":"filter.noise.addNoise","params":{"amount":12.5,"mono":true},"blend":"Screen",)"
            R"("opacity":0.1,"visible":false})");
  const auto back = json::read_text<SmartFilter>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, f);

  f.opacity = std::numeric_limits<float>::infinity();
  // JSON has no infinity, so writing fails and the failure names the field.
  EXPECT_EQ(testing::walk_failure(f), "opacity");
}

TEST(ModelArtboard, ReadsWithTheDefaultPresetAndRoundTrips) {
  const auto without =
      json::read_text<Artboard>(R"({"rect":{"x0":100,"y0":50,"x1":1100,"y1":850},"background":"black"})");
  const auto with_empty = json::read_text<Artboard>(
      R"({"rect":{"x0":100,"y0":50,"x1":1100,"y1":850},"background":"black","preset":""})");
  ASSERT_TRUE(without && with_empty);
  // The preset is the one field that may be left out, and then equals an empty string.
  EXPECT_EQ(without->preset, "");
  EXPECT_EQ(*without, *with_empty);
  EXPECT_EQ(without->background, ArtboardBackground(ArtboardBackground::Black{}));

  const Artboard custom{{0, 0, 10, 10}, ArtboardBackground(rgb(0.5f, 0.25f, 1, 0.75f)), "iPhone"};
  const std::string text = json::text_of(custom);
  // A custom colour is written with four components even in Rgb, where the last is 0.0, and its
  // alpha of 0.75 stands apart from them.
  EXPECT_EQ(text, R"({"rect":{"x0":0,"y0":0,"x1":10,"y1":10},"background":{"custom":{"mode":"Rgb",)"
                  R"("c":[0.5,0.25,1.0,0.0],"alpha":0.75}},"preset":"iPhone"})");
  const auto back = json::read_text<Artboard>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, custom);
  // The backgrounds without data are written as bare strings.
  for (const char* name : {"white", "black", "transparent"}) {
    const auto b = json::read_text<ArtboardBackground>("\"" + std::string(name) + "\"");
    ASSERT_TRUE(b) << name;
    EXPECT_EQ(json::text_of(*b), "\"" + std::string(name) + "\"");
  }
  // The object form with a null value is accepted as well, though writing does not produce it.
  EXPECT_TRUE(json::read_text<ArtboardBackground>(R"({"transparent":null})"));

  Artboard nan = custom;
  nan.background = ArtboardBackground(rgb(0, std::numeric_limits<float>::quiet_NaN(), 0));
  // The path leads through the variant to the array index, here the second component.
  EXPECT_EQ(testing::walk_failure(nan), "background.custom.c[1]");
}

TEST(ModelArtboard, RefusesWhatDoesNotFit) {
  // Both rect and background are required, unlike the preset. Names are case-sensitive, so "White"
  // is refused, and a repeated key is an error and does not override the first value.
  const testing::ErrorCase cases[] = {
      {R"({"background":"white"})", "missing field `rect`"},
      {R"({"rect":{"x0":0,"y0":0,"x1":1,"y1":1}})", "missing field `background`"},
      {R"({"rect":{"x0":0,"y0":0,"x1":1,"y1":1},"background":"grey"})",
       "unknown variant `grey`, expected one of `white`, `black`, `transparent`, `custom`"},
      {R"({"rect":{"x0":0,"y0":0,"x1":1,"y1":1},"background":"White"})",
       "unknown variant `White`, expected one of `white`, `black`, `transparent`, `custom`"},
      {R"({"rect":{"x0":0,"y0":0,"x1":1,"y1":1},"background":"white","background":"black"})",
       "duplicate field `background`"},
      {R"(5)", "invalid type: integer `5`, expected struct Artboard"},
  };
  testing::expect_read_errors<Artboard>(cases);
}

TEST(ModelArtboard, DebugFormShowsTheThreeFields) {
  // Quotes inside the preset are escaped, so the value's end stays clear in the output.
  EXPECT_EQ((Artboard{{1, 2, 3, 4}, ArtboardBackground::Transparent{}, "Web \"1\""}).debug_string(),
            "Artboard { rect: Rect { x0: 1, y0: 2, x1: 3, y1: 4 }, background: Transparent, preset: \"Web "
            "\\\"1\\\"\" }");
  EXPECT_EQ(ArtboardBackground(rgb(1, 0, 0)).debug_string(), "Custom(" + rgb(1, 0, 0).debug_string() + ")");
}

}  // namespace
}  // namespace ostrel::doc
