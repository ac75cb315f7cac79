/*
 * Tests the JSON form of Adjustment in both directions: the exact text written, the other forms a
 * reader accepts, the error messages, and the path reported for a number that is not finite. Text
 * goes through json::parse() to a value and from there to json::read<Adjustment>(), which the
 * helpers read() and error_of() wrap. The tests are mostly tables of rows run by one loop at the
 * end. Text and messages are compared as whole strings, so a change of wording, key order or
 * number format in the codecs breaks rows here.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/adjust/json.hpp"

namespace ostrel::doc::adjust {
namespace {

namespace json = base::json;
// Used only to spoil values for the float walk. NaN is unequal to itself, so it cannot stand in a
// row that checks a value with ==.
constexpr float QUIET_NAN = std::numeric_limits<float>::quiet_NaN();
// Infinity does equal itself, so it can also be an expected value, as in the Exposure row with
// 1e39.
constexpr float INF = std::numeric_limits<float>::infinity();

// Reads the way the manifest does: from a parsed value, a repeated key keeping its last value.
json::Result<Adjustment> read(std::string_view text) {
  auto v = json::parse(text);
  // Passes a syntax error on through the same result type as a read error, so error_of() shows the
  // message of either.
  if (!v) return std::unexpected(v.error());
  return json::read<Adjustment>(*v);
}

// Gives "ok" for text that reads without error, so an error row that is wrongly accepted fails
// with a plain mismatch and error() is not called on a good result.
std::string error_of(std::string_view text) {
  auto r = read(text);
  return r ? std::string("ok") : r.error().message();
}

// The keys of a kind's body, in writer order.
std::vector<std::string> body_keys(const Adjustment& a) {
  // A writer that ignores the values sent to it and keeps just the keys found at one nesting
  // level.
  struct BodyKeys final : json::Writer {
    std::vector<std::string> keys;
    // Counts open arrays as well as objects, so the keys of records inside a list lie deeper than
    // those of the body.
    int depth = 0;
    void null() override {}
    void boolean(bool) override {}
    void i64(std::int64_t) override {}
    void u64(std::uint64_t) override {}
    void f64(double) override {}
    void f32(float) override {}
    void string(std::string_view) override {}
    void begin_array() override { ++depth; }
    void end_array() override { --depth; }
    void begin_object() override { ++depth; }
    void key(std::string_view k) override {
      // The outer object is depth 1 and holds the kind's name; the body is depth 2. In
      // HueSaturation the "ranges" array opens depth 3 and each range depth 4, so the "hue" of a
      // range is not collected while the "hue" of the body is.
      if (depth == 2) keys.emplace_back(k);
    }
    void end_object() override { --depth; }
    void value(const json::Value&) override {}
  } w;
  json::write(w, a);
  return w.keys;
}

// Channel values are listed as in_black, in_white, gamma, out_black, out_white. Channel 0 and most
// of black keep their defaults, so the expected text in the layout test also pins those defaults.
Levels sample_levels() {
  Levels l;
  l.master = {0.1f, 0.9f, 1.2f, 0, 1};
  l.per_channel[1].gamma = 0.5f;
  l.per_channel[2] = {0.2f, 1, 1, 0, 0.8f};
  l.space = ToneSpace::Cmyk;
  l.black.out_black = 0.1f;
  return l;
}

// Only channel 1 has points. Channels 0 and 2 and the black curve stay empty, which shows in the
// expected text as [] and not as missing keys.
Curves sample_curves() {
  Curves c;
  c.master = {{0, 0}, {0.5f, 0.6f}, {1, 1}};
  c.per_channel[1] = {{0, 0.1f}, {1, 0.9f}};
  c.space = ToneSpace::Lab;
  return c;
}

// Unlike sample_curves(), this one has the pencil flag set and a black curve. Its master points
// come from curve_map(), and it is used only for reading back, where no expected text has to be
// spelled out.
Curves drawn_curves() {
  Curves c;
  const std::vector<float> levels{0.2f, 0.4f};
  c.master = curve_map(levels);
  c.space = ToneSpace::Cmyk;
  c.black = {{0, 0}, {1, 0.5f}};
  c.pencil = true;
  return c;
}

// Range 0 is left at its default because the layout test searches for exactly that range in the
// text. The edits to ranges 2 and 5 are covered by the read-back test.
HueSaturation sample_hue_saturation() {
  HueSaturation h{15, 0.5f, -3, true};
  h.ranges[2].hue = 10;
  h.ranges[5].bounds = {250, 280, 310, 340};
  return h;
}

// Fills the first and the last of the nine rows, so an index that is off by one at either end
// shows up on reading back.
SelectiveColor sample_selective_color() {
  SelectiveColor s{true};
  s.adjustments[0] = {10, -20, 30, -40};
  s.adjustments[8] = {0, 0, 0, 100};
  return s;
}

// Each call builds a new table behind the shared pointer. A value read back has yet another table,
// so the equality checks hold only if the contents are compared and not the pointers.
ColorLookup sample_look() {
  return {"Film", std::make_shared<const std::vector<float>>(std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}), 2,
          true, true};
}

// The same six numbers as the weights array in the test below, as the writer prints them; change
// both together.
constexpr std::string_view WEIGHTS = "[40.0,60.0,40.0,60.0,20.0,80.0]";

// Each row is used twice: its value must give exactly the text, and the text must give back an
// equal value. HueSaturation and SelectiveColor, whose fixed arrays make long text, are checked in
// parts after the loop.
TEST(AdjustJson, WritesEveryKindInItsFixedLayout) {
  const std::array<float, 6> weights{40, 60, 40, 60, 20, 80};
  struct Case {
    Adjustment value;
    std::string text;
  };
  // Floats keep a decimal point even when whole, so 10 is written as 10.0, while integer fields
  // such as Posterize levels are written as 4. A kind without a body is a bare string, and an
  // absent tint or table is written as null. Keys follow the fixed order shown in each row.
  const Case cases[] = {
      {BrightnessContrast{10, -5.5f, true},
       R"({"BrightnessContrast":{"brightness":10.0,"contrast":-5.5,"legacy":true}})"},
      {sample_levels(),
       R"({"Levels":{"master":{"in_black":0.1,"in_white":0.9,"gamma":1.2,"out_black":0.0,"out_white":1.0},)"
       R"("per_channel":[{"in_black":0.0,"in_white":1.0,"gamma":1.0,"out_black":0.0,"out_white":1.0},)"
       R"({"in_black":0.0,"in_white":1.0,"gamma":0.5,"out_black":0.0,"out_white":1.0},)"
       R"({"in_black":0.2,"in_white":1.0,"gamma":1.0,"out_black":0.0,"out_white":0.8}],"space":"Cmyk",)"
       R"("black":{"in_black":0.0,"in_white":1.0,"gamma":1.0,"out_black":0.1,"out_white":1.0}}})"},
      {sample_curves(),
       R"({"Curves":{"master":[{"input":0.0,"output":0.0},{"input":0.5,"output":0.6},{"input":1.0,"output":1.0}],)"
       R"("per_channel":[[],[{"input":0.0,"output":0.1},{"input":1.0,"output":0.9}],[]],"space":"Lab","black":[],)"
       R"("pencil":false}})"},
      {Exposure{1.5f, -0.25f, 2}, R"({"Exposure":{"exposure":1.5,"offset":-0.25,"gamma":2.0}})"},
      {Vibrance{20, -10}, R"({"Vibrance":{"vibrance":20.0,"saturation":-10.0}})"},
      {ColorBalance{{10, 0, -10}, {1, 2, 3}, {-100, 100, 0}, true},
       R"({"ColorBalance":{"shadows":[10.0,0.0,-10.0],"midtones":[1.0,2.0,3.0],"highlights":[-100.0,100.0,0.0],)"
       R"("preserve_luminosity":true}})"},
      {BlackWhite{weights, std::nullopt},
       R"({"BlackWhite":{"weights":)" + std::string(WEIGHTS) + R"(,"tint":null}})"},
      {BlackWhite{weights, Rgb{1, 0.5f, 0.25f}},
       R"({"BlackWhite":{"weights":)" + std::string(WEIGHTS) + R"(,"tint":[1.0,0.5,0.25]}})"},
      {PhotoFilter{{0.9f, 0.5f, 0.1f}, 0.25f, true},
       R"({"PhotoFilter":{"color":[0.9,0.5,0.1],"density":0.25,"preserve_luminosity":true}})"},
      {ChannelMixer{{{{1, 0, 0, 0}, {0, 0.5f, 0.5f, 0}, {0, 0, 1, -0.1f}}}, false},
       R"({"ChannelMixer":{"matrix":[[1.0,0.0,0.0,0.0],[0.0,0.5,0.5,0.0],[0.0,0.0,1.0,-0.1]],"monochrome":false}})"},
      {ColorLookup{"Film", nullptr, 17, false, false},
       R"({"ColorLookup":{"name":"Film","lut":null,"size":17,"tetrahedral":false,"dither":false}})"},
      // The table is written in full whatever the size says.
      {sample_look(),
       R"({"ColorLookup":{"name":"Film","lut":[0.1,0.2,0.3,0.4],"size":2,"tetrahedral":true,"dither":true}})"},
      {Invert{}, R"("Invert")"},
      {Posterize{4}, R"({"Posterize":{"levels":4}})"},
      {Threshold{0.5f}, R"({"Threshold":{"level":0.5}})"},
      {GradientMap{}, R"({"GradientMap":{"stops":[],"reverse":false,"dither":false}})"},
      {GradientMap{{{0, {0, 0, 0}}, {0.5f, {1, 0, 0}}}, true, true},
       R"({"GradientMap":{"stops":[[0.0,[0.0,0.0,0.0]],[0.5,[1.0,0.0,0.0]]],"reverse":true,"dither":true}})"},
      {Unsupported{"blwh", {0, 127, 255}}, R"({"Unsupported":{"psd_key":"blwh","raw":[0,127,255]}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::text_of(c.value), c.text);
    auto back = read(c.text);
    // ASSERT ends the test here on a failed read, because the next line dereferences the result.
    ASSERT_TRUE(back) << c.text << ": " << back.error().message();
    EXPECT_EQ(*back, c.value) << c.text;
  }

  // Pins the order of the body's keys without spelling out the six ranges.
  EXPECT_EQ(body_keys(sample_hue_saturation()),
            (std::vector<std::string>{"hue", "saturation", "lightness", "colorize", "ranges"}));
  const std::string hue_saturation = json::text_of(Adjustment(sample_hue_saturation()));
  // Matches the key together with the first range and the comma after it, which fixes the key
  // order inside a range and the default bounds of range 0.
  EXPECT_NE(hue_saturation.find(
                R"("ranges":[{"hue":0.0,"saturation":0.0,"lightness":0.0,"bounds":[-45.0,-15.0,15.0,45.0]},)"),
            std::string::npos)
      << hue_saturation;
  EXPECT_EQ(body_keys(sample_selective_color()), (std::vector<std::string>{"relative", "adjustments"}));
  const std::string selective = json::text_of(Adjustment(sample_selective_color()));
  // Row 0 directly after the key shows that the rows are written as plain arrays of four, in index
  // order.
  EXPECT_NE(selective.find(R"("adjustments":[[10.0,-20.0,30.0,-40.0],)"), std::string::npos) << selective;
}

TEST(AdjustJson, EveryKindReadsBackEqual) {
  // Several numbers have no exact binary form, such as 0.59, 9.99 and 1/255, so a loss in writing
  // or narrowing would show as an unequal value. The last sample has an empty key and no bytes,
  // which must also survive.
  const std::vector<Adjustment> samples{
      BrightnessContrast{-150, 100, false},
      sample_levels(),
      sample_curves(),
      drawn_curves(),
      Exposure{-20, 0.5f, 9.99f},
      Vibrance{0.1f, 0.2f},
      sample_hue_saturation(),
      ColorBalance{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, false},
      BlackWhite{{1, 2, 3, 4, 5, 6}, Rgb{0.3f, 0.2f, 0.1f}},
      PhotoFilter{{1, 0, 0}, 1, false},
      ChannelMixer{{{{0.3f, 0.59f, 0.11f, 0}, {}, {}}}, true},
      sample_look(),
      Invert{},
      Posterize{255},
      Threshold{1.0f / 255.0f},
      GradientMap{{{0.25f, {0.1f, 0.2f, 0.3f}}}, false, true},
      sample_selective_color(),
      Unsupported{"", {}},
  };
  for (const auto& a : samples) {
    // As text (shortest floats) and as a runtime value (widened floats).
    for (const json::Value& written : {*json::parse(json::text_of(a)), json::value_of(a)}) {
      // Both routes must narrow to the same float. For 0.1f the text holds 0.1, while the runtime
      // value holds the widened float, about 0.10000000149; each becomes 0.1f again.
      auto back = json::read<Adjustment>(written);
      ASSERT_TRUE(back) << json::text_of(a) << ": " << back.error().message();
      EXPECT_EQ(*back, a) << json::text_of(a);
    }
  }
}

// Covers forms the writer does not produce but the reader takes: unit kinds as a map, records by
// position, integers for floats, missing optional keys, unknown keys and repeated keys.
TEST(AdjustJson, ReadsTheOtherAcceptedForms) {
  // The default channel, written with integers where the writer would put 0.0 and 1.0; float
  // fields take both.
  const std::string identity = R"({"in_black":0,"in_white":1,"gamma":1,"out_black":0,"out_white":1})";
  // A channel by position. The third number is gamma, so this equals the default channel with
  // gamma 0.5, which is what levels.master holds below.
  const std::string half = "[0, 1, 0.5, 0, 1]";
  Levels levels;
  levels.master.gamma = 0.5f;
  Levels cmyk = levels;
  cmyk.space = ToneSpace::Cmyk;
  // Its ranges are not set here, so the row that leaves out "ranges" matches only if the reader
  // fills in the same defaults.
  HueSaturation colorize{120, 25, 0, true};
  Curves curves;
  // Two identical points on purpose: the reader must keep both, without merging points that share
  // an input.
  curves.master = {{0.25f, 0.5f}, {0.25f, 0.5f}};
  Curves lab = curves;
  lab.space = ToneSpace::Lab;
  // Two numbers with a size of 33: the reader does not check the table length against the size.
  ColorLookup look{"Odd", std::make_shared<const std::vector<float>>(std::vector<float>{1, 2}), 33, false,
                   false};

  struct Case {
    std::string text;
    Adjustment want;
  };
  // A body given as an array may stop early once the required fields are there: Levels with two
  // elements has master and per_channel, and space and black take defaults. A tone space may be a
  // string or a map with one key, so {"Cmyk": null} and {"Lab": {}} are both read. With
  // "brightness" given as 1 and later as 3, the result is 3. The value 4294967295 is the largest
  // that fits the levels field.
  const Case cases[] = {
      {R"("Invert")", Invert{}},
      {R"({"Invert": null})", Invert{}},
      {R"({"Invert": {}})", Invert{}},
      // Optional keys left out take their defaults; the numbers of a record may be given by position.
      {R"({"Levels": {"master": )" + half + R"(, "per_channel": [)" + identity + "," + identity + "," +
           identity + "]}}",
       levels},
      {R"({"Levels": [)" + half + ", [" + half + "," + half + "," + half + R"(]]})",
       Levels{levels.master, {levels.master, levels.master, levels.master}}},
      {R"({"Levels": [)" + half + ", [" + identity + "," + identity + "," + identity +
           R"(], {"Cmyk": null}]})",
       cmyk},
      {R"({"Curves": [[[0.25, 0.5], {"input": 0.25, "output": 0.5}], [[], [], []]]})", curves},
      {R"({"Curves": {"master": [[0.25, 0.5], [0.25, 0.5]], "per_channel": [[], [], []], "space": {"Lab": {}}}})",
       lab},
      {R"({"HueSaturation": {"hue": 120, "saturation": 25, "lightness": 0, "colorize": true}})", colorize},
      {R"({"BlackWhite": {"weights": [1, 2, 3, 4, 5, 6]}})", BlackWhite{{1, 2, 3, 4, 5, 6}, std::nullopt}},
      {R"({"BlackWhite": [[1, 2, 3, 4, 5, 6], null]})", BlackWhite{{1, 2, 3, 4, 5, 6}, std::nullopt}},
      // A table whose length does not fit the size is taken as it stands.
      {R"({"ColorLookup": {"name": "Odd", "lut": [1, 2], "size": 33}})", look},
      {R"({"ColorLookup": ["Odd", [1, 2], 33]})", look},
      {R"({"ColorLookup": {"name": "Odd", "size": 33}})", ColorLookup{"Odd", nullptr, 33, false, false}},
      {R"({"GradientMap": {"stops": [[1, [0, 0.5, 1]]], "reverse": true}})",
       GradientMap{{{1, {0, 0.5f, 1}}}, true, false}},
      {R"({"Exposure": [1, 0.5, 2]})", Exposure{1, 0.5f, 2}},
      {R"({"Exposure": {"exposure": 1e39, "offset": -1e39, "gamma": 1e-50}})", Exposure{INF, -INF, 0}},
      // Keys that are not the kind's are skipped with any value.
      {R"({"Posterize": {"levels": 4294967295, "note": [1, {"x": null}], "Levels": {}, "levels2": "x"}})",
       Posterize{4294967295u}},
      {R"({"BrightnessContrast": {"brightness": 1, "contrast": 2, "legacy": false, "brightness": 3}})",
       BrightnessContrast{3, 2, false}},
      {R"({"Unsupported": ["mixr", []]})", Unsupported{"mixr", {}}},
  };
  for (const auto& c : cases) {
    auto r = read(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message();
    // In the Exposure row, 1e39 is beyond the largest float, about 3.4e38, and reads as infinity,
    // while 1e-50 is below the smallest and reads as 0. Reading does not refuse such numbers; the
    // float walk finds the infinities.
    EXPECT_EQ(*r, c.want) << c.text;
  }
  // Checks the defaults against default_hue_ranges() itself, by position this time, with the fifth
  // element left out.
  EXPECT_EQ(read(R"({"HueSaturation": [0, 0, 0, false]})")->get_if<HueSaturation>()->ranges,
            default_hue_ranges());
}

// Where a body has several faults, the rows also fix which one is reported. Elements are read from
// left to right and inner values before the outer length is judged, so [[0, 0, 0]] as ranges
// reports the short range, not that there is one range instead of six.
TEST(AdjustJson, ReadingErrors) {
  // A valid channel by position. Placed where a list of channels belongs, its first number is
  // reported as not being a LevelsChannel.
  const std::string five = "[0, 1, 1, 0, 1]";
  // Three valid channels, so the tone space rows get past the first two elements and fail on the
  // third.
  const std::string per_channel = "[" + five + "," + five + "," + five + "]";
  struct Case {
    std::string text;
    std::string message;
  };
  // Too few and too many elements give different messages. A short array names the type and its
  // full field count, counting optional fields too: Levels with none says 4 elements although 2
  // are enough. A long array says how many elements were expected in sequence: Threshold with 2
  // says 1 element. The surplus is noticed only after the known elements are read, so ["a", 0, 1,
  // 2] for Exposure reports the string.
  const Case cases[] = {
      // The kind.
      {"5", "invalid type: integer `5`, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
      {R"({"Exposure": [0, 0, 1], "Vibrance": [0, 0]})",
       "invalid value: map, expected map with a single key"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"levels": {}})",
       "unknown variant `levels`, expected one of `BrightnessContrast`, `Levels`, `Curves`, `Exposure`, "
       "`Vibrance`, "
       "`HueSaturation`, `ColorBalance`, `BlackWhite`, `PhotoFilter`, `ChannelMixer`, `ColorLookup`, "
       "`Invert`, "
       "`Posterize`, `Threshold`, `GradientMap`, `SelectiveColor`, `Unsupported`"},
      {R"(" Invert")",
       "unknown variant ` Invert`, expected one of `BrightnessContrast`, `Levels`, `Curves`, "
       "`Exposure`, `Vibrance`, `HueSaturation`, `ColorBalance`, `BlackWhite`, `PhotoFilter`, "
       "`ChannelMixer`, `ColorLookup`, `Invert`, `Posterize`, `Threshold`, `GradientMap`, "
       "`SelectiveColor`, `Unsupported`"},
      {R"({"Invert": 0})", "invalid type: integer `0`, expected unit"},
      {R"({"Invert": []})", "invalid type: sequence, expected unit"},
      {R"({"Invert": {"x": 1}})", "invalid type: map, expected unit"},
      {R"("Levels")", "invalid type: unit variant, expected struct variant"},
      {R"({"Exposure": null})", "invalid type: null, expected struct variant"},
      {R"({"Exposure": "x"})", "invalid type: string \"x\", expected struct variant"},
      // Keys of an object body: the first bad one in key order, then the first missing one in field order.
      {R"({"Exposure": {"offset": "x", "gamma": "y", "exposure": 1}})",
       "invalid type: string \"y\", expected f32"},
      {R"({"Exposure": {"gamma": true}})", "invalid type: boolean `true`, expected f32"},
      {R"({"Exposure": {"gamma": 1}})", "missing field `exposure`"},
      {R"({"Levels": {"master": [0, 1, 1, 0, 1]}})", "missing field `per_channel`"},
      {R"({"BlackWhite": {"tint": null}})", "missing field `weights`"},
      {R"({"ColorLookup": {"name": "x", "lut": null}})", "missing field `size`"},
      // Array bodies.
      {R"({"Curves": [[]]})", "invalid length 1, expected struct variant Adjustment::Curves with 5 elements"},
      {R"({"Levels": []})", "invalid length 0, expected struct variant Adjustment::Levels with 4 elements"},
      {R"({"Posterize": []})",
       "invalid length 0, expected struct variant Adjustment::Posterize with 1 element"},
      {R"({"BlackWhite": [[1, 2, 3, 4, 5, 6]]})",
       "invalid length 1, expected struct variant Adjustment::BlackWhite with 2 elements"},
      {R"({"ColorLookup": ["x"]})",
       "invalid length 1, expected struct variant Adjustment::ColorLookup with 5 elements"},
      {R"({"Threshold": [0.5, 1]})", "invalid length 2, expected 1 element in sequence"},
      {R"({"Exposure": [0, 0, 1, 2, 3]})", "invalid length 5, expected 3 elements in sequence"},
      {R"({"Exposure": ["a", 0, 1, 2]})", "invalid type: string \"a\", expected f32"},
      // Scalars.
      {R"({"Posterize": {"levels": 4.0}})", "invalid type: floating point `4.0`, expected u32"},
      {R"({"Posterize": {"levels": -1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"Posterize": {"levels": 4294967296}})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"ColorLookup": {"name": "x", "lut": null, "size": "33"}})",
       "invalid type: string \"33\", expected u32"},
      {R"({"BrightnessContrast": [0, 0, 1]})", "invalid type: integer `1`, expected a boolean"},
      {R"({"ColorLookup": {"name": 5, "lut": null, "size": 33}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"Threshold": {"level": null}})", "invalid type: null, expected f32"},
      {R"({"Unsupported": {"psd_key": "k", "raw": [0, 256]}})", "invalid value: integer `256`, expected u8"},
      {R"({"Unsupported": {"psd_key": "k", "raw": [-1]}})", "invalid value: integer `-1`, expected u8"},
      {R"({"Unsupported": {"psd_key": "k", "raw": "AAE="}})",
       "invalid type: string \"AAE=\", expected a sequence"},
      // Tone spaces.
      {R"({"Levels": [)" + five + "," + per_channel + R"(, "rgb"]})",
       "unknown variant `rgb`, expected one of `Rgb`, `Cmyk`, `Lab`"},
      {R"({"Levels": [)" + five + "," + per_channel + R"(, {"Rgb": 0}]})",
       "invalid type: integer `0`, expected unit"},
      {R"({"Levels": [)" + five + "," + per_channel + R"(, {"Rgb": null, "Lab": null}]})",
       "invalid value: map, expected map with a single key"},
      // Fixed arrays.
      {R"({"ColorBalance": [1, [0, 0, 0], [0, 0, 0], true]})",
       "invalid type: integer `1`, expected an array of length 3"},
      {R"({"ColorBalance": [[0, 0], [0, 0, 0], [0, 0, 0], true]})",
       "invalid length 2, expected an array of length 3"},
      {R"({"ColorBalance": [[0, 0, 0, 0], [0, 0, 0], [0, 0, 0], true]})",
       "invalid length 4, expected 3 elements in sequence"},
      {R"({"BlackWhite": [[1, 2, 3, 4, 5], null]})", "invalid length 5, expected an array of length 6"},
      {R"({"BlackWhite": [[1, 2, 3, 4, 5, 6], [1, 2]]})", "invalid length 2, expected an array of length 3"},
      {R"({"ChannelMixer": [[[1, 0, 0, 0], [0, 1, 0, 0, 0], [0, 0, 1, 0]], false]})",
       "invalid length 5, expected 4 elements in sequence"},
      {R"({"ChannelMixer": [[[1, 0, 0, 0], [0, 1, 0, 0]], false]})",
       "invalid length 2, expected an array of length 3"},
      {R"({"SelectiveColor": [true, [[0, 0, 0, 0]]]})", "invalid length 1, expected an array of length 9"},
      {R"({"Levels": [)" + five + "," + five + "]}",
       "invalid type: integer `0`, expected struct LevelsChannel"},
      // Nested records.
      {R"({"Levels": [1, []]})", "invalid type: integer `1`, expected struct LevelsChannel"},
      {R"({"Levels": [[0, 1, 1, 0], []]})",
       "invalid length 4, expected struct LevelsChannel with 5 elements"},
      {R"({"Levels": [[0, 1, 1, 0, 1, 9], []]})", "invalid length 6, expected 5 elements in sequence"},
      {R"({"Levels": [{"in_black": 0, "in_white": 1, "out_black": 0, "out_white": 1}, []]})",
       "missing field `gamma`"},
      {R"({"HueSaturation": [0, 0, 0, false, 1]})",
       "invalid type: integer `1`, expected an array of length 6"},
      {R"({"HueSaturation": [0, 0, 0, false, [5, 0, 0, 0, 0, 0]]})",
       "invalid type: integer `5`, expected struct HueRange"},
      {R"({"HueSaturation": [0, 0, 0, false, [[0, 0, 0]]]})",
       "invalid length 3, expected struct HueRange with 4 elements"},
      {R"({"HueSaturation": [0, 0, 0, false, [[0, 0, 0, [1, 2, 3, 4], 5]]]})",
       "invalid length 5, expected 4 elements in sequence"},
      {R"({"HueSaturation": [0, 0, 0, false, [[0, 0, 0, [1, 2, 3, 4, 5]]]]})",
       "invalid length 5, expected 4 elements in sequence"},
      {R"({"HueSaturation": [0, 0, 0, false, [{"hue": 0, "saturation": 0, "lightness": 0}]]})",
       "missing field `bounds`"},
      // Curves and stops.
      {R"({"Curves": [{}, [[], [], []]]})", "invalid type: map, expected a sequence"},
      {R"({"Curves": [[1], [[], [], []]]})", "invalid type: integer `1`, expected struct CurvePoint"},
      {R"({"Curves": [[[0.5]], [[], [], []]]})",
       "invalid length 1, expected struct CurvePoint with 2 elements"},
      {R"({"Curves": [[], [[], [[0, 1, 2]], []]]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"Curves": [[], [[], [], []], "Rgb", [{"input": 0}]]})", "missing field `output`"},
      {R"({"GradientMap": [1, false]})", "invalid type: integer `1`, expected a sequence"},
      {R"({"GradientMap": [[{}], false]})", "invalid type: map, expected a tuple of size 2"},
      {R"({"GradientMap": [[[]], false]})", "invalid length 0, expected a tuple of size 2"},
      {R"({"GradientMap": [[[0.5]], false]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"GradientMap": [[[0.5, [1, 0, 0], 1]], false]})",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"GradientMap": [[[0.5, [1, 0]]], false]})", "invalid length 2, expected an array of length 3"},
      {R"({"ColorLookup": ["x", {}, 2]})", "invalid type: map, expected a sequence"},
      {R"({"ColorLookup": ["x", [0, "1"], 2]})", "invalid type: string \"1\", expected f32"},
  };
  // EXPECT lets the remaining rows run after a mismatch. The integer rows sit just outside the
  // ranges: 4294967296 is one more than a u32 holds, 256 one more than a u8, and -1 is below both.
  // 4.0 is refused for a u32 even though it is whole.
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

// Compares StoredCurveCodec with the general reader and writer for a vector of points: same
// values, same text, and the same errors but for one case.
TEST(AdjustJson, CurvePointListReaders) {
  auto parsed = [](std::string_view text) { return *json::parse(text); };
  // Inputs that go down again and a repeated point show that the list is neither sorted nor
  // stripped of duplicates.
  const std::vector<CurvePoint> want{{0.25f, 0.5f}, {1, 0}, {0.25f, 0.5f}};
  // Mixes both point forms in one list. The object has its keys in reverse order and an extra key,
  // which is skipped.
  const auto good = parsed(R"([[0.25, 0.5], {"output": 0, "input": 1, "x": 2}, [0.25, 0.5]])");
  // Comparing the result directly with a vector is enough: a result that holds an error is unequal
  // to any value.
  EXPECT_EQ(StoredCurveCodec::read(good), want);
  EXPECT_EQ(json::read<std::vector<CurvePoint>>(good), want);
  // An empty list is a valid curve with no points, not an error.
  EXPECT_EQ(StoredCurveCodec::read(parsed("[]")), std::vector<CurvePoint>{});

  // The two readers differ only in how they name a point with surplus values.
  const auto long_point = parsed("[[0, 1, 2]]");
  EXPECT_EQ(StoredCurveCodec::read(long_point).error().message(),
            "invalid length 3, expected 2 elements in sequence");
  EXPECT_EQ(json::read<std::vector<CurvePoint>>(long_point).error().message(),
            "invalid length 3, expected fewer elements in array");
  // A map where the list belongs, a point with one value and a null point. Whole errors are
  // compared here, not just their messages.
  for (std::string_view text : {R"({"input": 0})", "[[0]]", "[null]"}) {
    EXPECT_EQ(StoredCurveCodec::read(parsed(text)).error(),
              json::read<std::vector<CurvePoint>>(parsed(text)).error())
        << text;
  }
  // The loop above shows only that the two readers agree; this fixes what they say.
  EXPECT_EQ(StoredCurveCodec::read(parsed("[[0]]")).error().message(),
            "invalid length 1, expected struct CurvePoint with 2 elements");
  json::TextWriter stored;
  StoredCurveCodec::write(stored, want);
  // Writing through the codec must give the same text as writing the vector, so either reader can
  // take what the other side wrote.
  EXPECT_EQ(stored.text(), json::text_of(want));
}

// Many rows plant two bad numbers to show that the place in the written layout decides which one
// is named, not the order in which they were set.
TEST(AdjustJson, FloatWalkNamesTheFirstNonFiniteValueInWriterOrder) {
  struct Case {
    Adjustment base;
    // Edits a copy of base in place to plant the bad numbers.
    std::function<void(Adjustment&)> spoil;
    std::string path;
  };
  const Case cases[] = {
      {BrightnessContrast{}, [](Adjustment& a) { a.get_if<BrightnessContrast>()->contrast = QUIET_NAN; },
       "adjustment.BrightnessContrast.contrast"},
      {Levels{},
       [](Adjustment& a) {
         // Set first but written last: black follows per_channel in the layout, so the path names
         // the gamma of channel 2.
         a.get_if<Levels>()->black.in_black = INF;
         a.get_if<Levels>()->per_channel[2].gamma = QUIET_NAN;
       },
       "adjustment.Levels.per_channel[2].gamma"},
      {Levels{}, [](Adjustment& a) { a.get_if<Levels>()->black.out_white = -INF; },
       "adjustment.Levels.black.out_white"},
      {sample_curves(),
       [](Adjustment& a) {
         // Three clean points come before the bad one, so the index in the path is 3. The bad
         // black curve set next comes later in the layout and is not named.
         a.get_if<Curves>()->per_channel[0] = {{0, 0}, {0, 0}, {0, 0}, {QUIET_NAN, 0}};
         a.get_if<Curves>()->black = {{QUIET_NAN, QUIET_NAN}};
       },
       "adjustment.Curves.per_channel[0][3].input"},
      {sample_curves(),
       [](Adjustment& a) {
         // Replaces the empty black curve. Point 1 has a good input and a bad output, so the path
         // must end in the second field.
         a.get_if<Curves>()->black = {{0, 0}, {1, INF}};
       },
       "adjustment.Curves.black[1].output"},
      {HueSaturation{}, [](Adjustment& a) { a.get_if<HueSaturation>()->ranges[5].bounds[3] = QUIET_NAN; },
       "adjustment.HueSaturation.ranges[5].bounds[3]"},
      {HueSaturation{},
       [](Adjustment& a) {
         a.get_if<HueSaturation>()->ranges[0].hue = QUIET_NAN;
         // The body's own hue is written before the ranges, so it wins over the hue of range 0.
         a.get_if<HueSaturation>()->hue = INF;
       },
       "adjustment.HueSaturation.hue"},
      {BlackWhite{},
       [](Adjustment& a) {
         // An optional value that is present adds no level of its own to the path: the third
         // component is tint[2], just as in a plain array.
         a.get_if<BlackWhite>()->tint = Rgb{0, 0, QUIET_NAN};
       },
       "adjustment.BlackWhite.tint[2]"},
      {ChannelMixer{}, [](Adjustment& a) { a.get_if<ChannelMixer>()->matrix[1][3] = INF; },
       "adjustment.ChannelMixer.matrix[1][3]"},
      {sample_look(),
       [](Adjustment& a) {
         std::vector<float> table(100, 0.5f);
         // Two bad entries in one long table: the walk must stop at index 77 and not go on to
         // report 90.
         table[77] = QUIET_NAN;
         table[90] = INF;
         // The table is held as const behind a shared pointer, so it is replaced as a whole
         // instead of edited in place.
         a.get_if<ColorLookup>()->lut = std::make_shared<const std::vector<float>>(std::move(table));
       },
       "adjustment.ColorLookup.lut[77]"},
      {GradientMap{},
       [](Adjustment& a) {
         // A stop is written as a pair in an array, so its parts have numbers instead of names:
         // [4][0] is the position of the fifth stop.
         a.get_if<GradientMap>()->stops = {{0, {}}, {0, {}}, {0, {}}, {0, {}}, {QUIET_NAN, {}}};
       },
       "adjustment.GradientMap.stops[4][0]"},
      {GradientMap{},
       [](Adjustment& a) {
         // Here the position is good and the colour is bad: [4][1] is the colour of the fifth stop
         // and [2] its third component.
         a.get_if<GradientMap>()->stops = {{0, {}}, {0, {}}, {0, {}}, {0, {}}, {1, {0, 0, QUIET_NAN}}};
       },
       "adjustment.GradientMap.stops[4][1][2]"},
      {SelectiveColor{}, [](Adjustment& a) { a.get_if<SelectiveColor>()->adjustments[8][0] = QUIET_NAN; },
       "adjustment.SelectiveColor.adjustments[8][0]"},
      {Exposure{},
       [](Adjustment& a) {
         *a.get_if<Exposure>() = *read(R"({"Exposure": [1e39, 0, 1]})")->get_if<Exposure>();
       },
       "adjustment.Exposure.exposure"},
      {Threshold{}, [](Adjustment& a) { a.get_if<Threshold>()->level = INF; }, "adjustment.Threshold.level"},
  };
  auto walk = [](const Adjustment& a) {
    // A new walk object for each call, so a failure from one value cannot carry over to the next.
    json::FloatWalk w;
    // The caller supplies the root of the path. Without this key the paths would not begin with
    // "adjustment".
    w.push_key("adjustment");
    json::walk(w, a);
    return w.failed() ? w.failure_path() : std::string("pass");
  };
  for (const auto& c : cases) {
    // The untouched base must pass first, so that a failure afterwards can come only from spoil().
    EXPECT_EQ(walk(c.base), "pass") << c.path;
    // The rows are const, so spoil() works on a copy.
    Adjustment spoiled = c.base;
    c.spoil(spoiled);
    EXPECT_EQ(walk(spoiled), c.path);
  }
  // Values that hold no bad float must pass: a kind with no body, a default look, and one made of
  // a string and bytes.
  EXPECT_EQ(walk(Invert{}), "pass");
  EXPECT_EQ(walk(ColorLookup{}), "pass");
  EXPECT_EQ(walk(Unsupported{"k", {255}}), "pass");
}

}  // namespace
}  // namespace ostrel::doc::adjust
