// Duotone inks, colour tables, stack modes, remembered encoder settings and channel overlay meaning.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core_json_cases.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/color_indicates.hpp"
#include "ostrel/doc/color_table.hpp"
#include "ostrel/doc/color_table_json.hpp"
#include "ostrel/doc/duotone.hpp"
#include "ostrel/doc/duotone_json.hpp"
#include "ostrel/doc/file_encoding.hpp"
#include "ostrel/doc/file_encoding_json.hpp"
#include "ostrel/doc/stack_mode.hpp"
#include "ostrel/doc/stack_mode_json.hpp"

namespace ostrel::doc {
namespace {

namespace json = base::json;
using adjust::CurvePoint;
using testing::ErrorCase;
using Rgb = std::array<float, 3>;
constexpr float QUIET_NAN = std::numeric_limits<float>::quiet_NaN();

// Builds a duotone with a single ink, replacing the identity curve the constructor gives it, and
// with no raw bytes.
Duotone one_ink(Rgb color, std::vector<CurvePoint> curve) {
  DuotoneInk ink("Ink", color);
  ink.curve = std::move(curve);
  return Duotone{{ink}, nullptr};
}

TEST(CoreDuotone, InkStartsWithTheIdentityCurve) {
  const DuotoneInk ink("Black", {0, 0, 0});
  EXPECT_EQ(ink.name, "Black");
  EXPECT_EQ(ink.curve, (std::vector<CurvePoint>{{0, 0}, {1, 1}}));
}

TEST(CoreDuotone, RenderDarkensPaperByEachInk) {
  // Without inks the paper stays white, whatever the gray value.
  EXPECT_EQ(Duotone{}.render(0.3f), (Rgb{1, 1, 1}));
  EXPECT_EQ(Duotone{}.render(-5), (Rgb{1, 1, 1}));

  const Duotone black{{DuotoneInk("Black", {0, 0, 0})}, nullptr};
  for (float g : {0.0f, 0.25f, 0.5f, 0.8f, 1.0f}) {
    // Worked for g = 0.25: the ink amount is 0.75, the identity curve keeps it as coverage, and
    // the black ink leaves 1 - 0.75 = 0.25 in each channel.
    const float want = 1.0f - 1.0f * (1.0f - g);  // coverage 1 − g over white
    EXPECT_EQ(black.render(g), (Rgb{want, want, want})) << g;
  }
  // Gray is limited to 0..1 first, so -0.5 renders like 0 and 7 like 1.
  EXPECT_EQ(black.render(-0.5f), (Rgb{0, 0, 0}));
  EXPECT_EQ(black.render(7), (Rgb{1, 1, 1}));

  const DuotoneInk red("Red", {1, 0, 0});
  // At gray 0 the red ink covers fully: its own channel stays at 1 and the others drop to 0. A
  // second red ink then has nothing left to change.
  EXPECT_EQ((Duotone{{red}, nullptr}.render(0)), (Rgb{1, 0, 0}));
  EXPECT_EQ((Duotone{{red, red}, nullptr}.render(0)), (Rgb{1, 0, 0}));

  // Ink order does not matter.
  const DuotoneInk cyan("Cyan", {0, 0.6f, 0.9f});
  EXPECT_EQ((Duotone{{red, cyan}, nullptr}.render(0.4f)), (Duotone{{cyan, red}, nullptr}.render(0.4f)));
}

TEST(CoreDuotone, CurveLookup) {
  struct Case {
    const char* what;
    std::vector<CurvePoint> curve;
    float gray;  // ink amount t = 1 − gray; all chosen so that t is exact
    float coverage;
  };
  // On the ramp, gray 0.5 gives t = 0.5 and coverage (0.5 - 0.25) / 0.5 = 0.5. The step holds two
  // points at the same input: t = 0.5 takes the first one's 0.25, and a larger t takes the last
  // one's 0.75.
  const std::vector<CurvePoint> ramp{{0.25f, 0}, {0.75f, 1}};
  const std::vector<CurvePoint> step{{0.5f, 0.25f}, {0.5f, 0.75f}};
  // The lookup has other rules than curve_map_outputs, which sorts its points and turns a single
  // point into the identity. Here one point gives a flat curve and the stored order counts, so the
  // two cannot be swapped for each other. Coverage is clamped after interpolation: the curve from
  // -1 to 3 gives 0 at t = 0 and 1 at t = 1.
  const Case cases[] = {
      {"empty curve is the identity", {}, 0.75f, 0.25f},
      {"one point is flat", {{0.9f, 0.4f}}, 0.0f, 0.4f},
      {"below the ramp", ramp, 1.0f, 0},
      {"at the ramp's start", ramp, 0.75f, 0},
      {"middle of the ramp", ramp, 0.5f, 0.5f},
      {"end of the ramp", ramp, 0.25f, 1},
      {"beyond the ramp", ramp, 0.0f, 1},
      {"two equal inputs, at them", step, 0.5f, 0.25f},
      {"two equal inputs, above them", step, 0.25f, 0.75f},
      {"coverage clamped above", {{0, -1}, {1, 3}}, 0.0f, 1},
      {"coverage clamped below", {{0, -1}, {1, 3}}, 1.0f, 0},
      // Stored order is used as it stands: t 0.5 lies at or below the first input.
      {"unsorted curve", {{0.75f, 1}, {0.25f, 0}}, 0.5f, 1},
  };
  for (const auto& c : cases) {
    // On a black ink the display value is 1 − coverage.
    EXPECT_EQ(one_ink({0, 0, 0}, c.curve).render(c.gray),
              (Rgb{1 - c.coverage, 1 - c.coverage, 1 - c.coverage}))
        << c.what;
  }
  // The grays 0.9, 0.5 and 0.1 give t of about 0.1, 0.5 and 0.9: before the ramp, at its middle
  // and beyond it.
  const Duotone example = one_ink({0, 0, 0}, {{0.2f, 0}, {0.8f, 1}});
  EXPECT_EQ(example.render(0.9f)[0], 1.0f);
  EXPECT_NEAR(example.render(0.5f)[0], 0.5f, 1e-6f);
  EXPECT_EQ(example.render(0.1f)[0], 0.0f);

  // Inputs closer than 0.000001 interpolate with that divisor, not with their own distance.
  const Duotone close = one_ink({0, 0, 0}, {{0.7499999f, 0}, {0.7500001f, 1}});
  // The points lie about 0.00000024 apart and t = 0.75 is midway, so dividing by their own
  // distance would give 0.5. The fixed divisor gives about 0.12, and the two bounds below make
  // sure that e can tell these cases apart.
  const float e = (0.75f - 0.7499999f) * 1.0f / 0.000001f;
  EXPECT_GT(e, 0.1f);
  EXPECT_LT(e, 0.2f);
  EXPECT_EQ(close.render(0.25f)[0], 1.0f - e);
}

TEST(CoreDuotone, EqualityComparesRawBytesByValue) {
  const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
  const Duotone a{{DuotoneInk("Black", {0, 0, 0})}, bytes};
  Duotone b = a;
  // Compares the shared pointers themselves, so it holds only if both values point to the same
  // buffer.
  EXPECT_EQ(b.psd_raw, a.psd_raw);  // shared, not copied
  EXPECT_EQ(a, b);
  // A separate buffer with the same bytes must still compare equal.
  b.psd_raw = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
  EXPECT_EQ(a, b);
  b.psd_raw = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2});
  EXPECT_NE(a, b);
  // Absent bytes differ from present ones.
  b.psd_raw = nullptr;
  EXPECT_NE(a, b);
  Duotone c = a;
  c.inks[0].curve[1].output = 0.5f;
  EXPECT_NE(a, c);
  Duotone nan = a;
  nan.inks[0].color[2] = QUIET_NAN;
  // The copy holds the same NaN, but a NaN is unequal even to itself, which makes the whole value
  // unequal to its copy.
  EXPECT_NE(nan, Duotone(nan));
}

TEST(CoreDuotone, JsonForm) {
  DuotoneInk ink("Warm", {1, 0.5f, 0.1f});
  ink.curve = {{0, 0}, {0.5f, 0.25f}, {1, 1}};
  const Duotone d{{ink},
                  std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0, 255})};
  // Raw bytes are written as a plain array of numbers, and whole floats keep their ".0".
  const std::string text =
      R"({"inks":[{"name":"Warm","color":[1.0,0.5,0.1],"curve":[{"input":0.0,"output":0.0},)"
      R"({"input":0.5,"output":0.25},{"input":1.0,"output":1.0}]}],"psd_raw":[0,255]})";
  EXPECT_EQ(json::text_of(d), text);
  // Reading back from the indented layout shows that whitespace does not affect the result.
  auto back = json::read_text<Duotone>(json::text_of(d, json::Layout::Pretty));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, d);

  // Only `inks` is required: a missing psd_raw reads as null and the unknown key is ignored.
  // Writing puts the null back explicitly, so the text does not return to its short form.
  auto bare = json::read_text<Duotone>(R"({"inks": [], "note": 1})");
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_EQ(*bare, Duotone{});
  EXPECT_EQ(json::text_of(*bare), R"({"inks":[],"psd_raw":null})");
  auto null_raw = json::read_text<Duotone>(R"({"inks": [], "psd_raw": null})");
  ASSERT_TRUE(null_raw);
  EXPECT_EQ(null_raw->psd_raw, nullptr);
  EXPECT_EQ(json::text_of(std::optional<Duotone>()), "null");

  // All three fields of an ink are required, although the constructor can fill in a curve. Bytes
  // must come as an array of numbers up to 255; a string is refused whatever it contains.
  const ErrorCase bad[] = {
      {R"({"psd_raw": null})", "missing field `inks`"},
      {R"({"inks": [{"name": "A", "color": [0, 0, 0]}]})", "missing field `curve`"},
      {R"({"inks": [{"name": "A", "curve": []}]})", "missing field `color`"},
      {R"({"inks": [{"color": [0, 0, 0], "curve": []}]})", "missing field `name`"},
      {R"({"inks": [], "inks": []})", "duplicate field `inks`"},
      {R"({"inks": [{"name": "A", "color": [0, 0], "curve": []}]})",
       "invalid length 2, expected an array of length 3"},
      {R"({"inks": [{"name": "A", "color": [0, 0, 0], "curve": [{"input": 0}]}]})", "missing field `output`"},
      {R"({"inks": [], "psd_raw": [1, 256]})", "invalid value: integer `256`, expected u8"},
      {R"({"inks": [], "psd_raw": "AAEC"})", "invalid type: string \"AAEC\", expected a sequence"},
      {R"({"inks": ["Black"]})", "invalid type: string \"Black\", expected struct DuotoneInk"},
      {R"("Black")", "invalid type: string \"Black\", expected struct Duotone"},
  };
  testing::expect_read_errors<Duotone>(bad);
}

TEST(CoreDuotone, WalkPaths) {
  DuotoneInk a("A", {0, 0, 0}), b("B", {1, 1, 1});
  const Duotone d{{a, b}, nullptr};
  // An empty path means that no non-finite number was found.
  EXPECT_EQ(testing::walk_failure(d), "");
  Duotone x = d;
  x.inks[1].color[2] = QUIET_NAN;
  // The path names the failing element with zero-based indices, in the form a message can show
  // directly.
  EXPECT_EQ(testing::walk_failure(x), "inks[1].color[2]");
  // Starting again from d removes the NaN, so the next path can come only from the infinity.
  x = d;
  x.inks[0].curve[1].output = INFINITY;
  EXPECT_EQ(testing::walk_failure(x), "inks[0].curve[1].output");
}

TEST(CoreColorTable, JsonForm) {
  // The transparent entry is an index into the colours, here 1 for {255, 128, 1}; without one the
  // field is still written, as null.
  const ColorTable t{{{0, 0, 0}, {255, 128, 1}}, 1};
  EXPECT_EQ(json::text_of(t), R"({"colors":[[0,0,0],[255,128,1]],"transparent":1})");
  EXPECT_EQ(json::text_of(ColorTable{{{9, 9, 9}}, std::nullopt}),
            R"({"colors":[[9,9,9]],"transparent":null})");
  auto back = json::read_text<ColorTable>(json::text_of(t));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, t);
  // Three spellings of one value: the index left out, the index given as null, and a bare array in
  // field order that stops after the colours.
  for (const char* text : {R"({"colors": [[1, 2, 3]]})", R"({"colors": [[1, 2, 3]], "transparent": null})",
                           R"([[[1, 2, 3]]])"}) {
    auto r = json::read_text<ColorTable>(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, (ColorTable{{{1, 2, 3}}, std::nullopt})) << text;
  }
  // Neither the entry count nor the transparent index is checked here.
  auto loose = json::read_text<ColorTable>(R"({"colors": [], "transparent": 200})");
  ASSERT_TRUE(loose);
  // Index 200 is accepted although the table is empty, so code that uses the index to look up a
  // colour cannot rely on the reader for its range.
  EXPECT_EQ(loose->transparent, 200);

  // The bare array form may leave out the index but not the colours, so "[]" fails with length 0.
  const ErrorCase bad[] = {
      {R"({"transparent": 1})", "missing field `colors`"},
      {R"({"colors": [[0, 0, 256]]})", "invalid value: integer `256`, expected u8"},
      {R"({"colors": [[0, 0, -1]]})", "invalid value: integer `-1`, expected u8"},
      {R"({"colors": [], "transparent": 256})", "invalid value: integer `256`, expected u8"},
      {R"({"colors": [[0, 0]]})", "invalid length 2, expected an array of length 3"},
      {R"({"colors": [], "colors": []})", "duplicate field `colors`"},
      {"[]", "invalid length 0, expected struct ColorTable with 2 elements"},
      {"true", "invalid type: boolean `true`, expected struct ColorTable"},
  };
  testing::expect_read_errors<ColorTable>(bad);

  // Index 0 is a real entry and must not be confused with having no transparent colour.
  EXPECT_NE((ColorTable{{{1, 2, 3}}, 0}), (ColorTable{{{1, 2, 3}}, std::nullopt}));
  EXPECT_NE((ColorTable{{{1, 2, 3}}, 0}), (ColorTable{{{1, 2, 4}}, 0}));
}

TEST(CoreStackMode, NamesIndicesAndDebugText) {
  // The debug text wraps a present mode in Some(...), unlike the JSON form, which has the bare
  // name or null.
  EXPECT_EQ(stack_mode_debug_string(std::nullopt), "None");
  EXPECT_EQ(stack_mode_debug_string(StackMode::Median), "Some(Median)");
  EXPECT_EQ(stack_mode_debug_string(StackMode::StandardDeviation), "Some(StandardDeviation)");
  EXPECT_EQ(json::text_of(StackMode::Variance), R"("Variance")");
  EXPECT_EQ(json::text_of(std::optional<StackMode>()), "null");

  using Index = json::StackModeOrIndexCodec;
  struct Case {
    const char* text;
    std::optional<StackMode> want;
  };
  // A number picks a mode by its place in the alphabetical list of 11 names: 0 is Entropy, 4 is
  // Median and 10 is Variance. A mode inserted between them would change the meaning of stored
  // numbers. The one-key object with a null value is accepted as another spelling of the name.
  const Case good[] = {
      {"null", std::nullopt},
      {R"("Entropy")", StackMode::Entropy},
      {"0", StackMode::Entropy},
      {"4", StackMode::Median},
      {"10", StackMode::Variance},
      {R"({"Mean": null})", StackMode::Mean},
      {R"("Summation")", StackMode::Summation},
  };
  for (const auto& c : good) {
    // The parse result is dereferenced unchecked, so each text in these tables has to be
    // well-formed JSON.
    auto r = Index::read(*json::parse(c.text));
    ASSERT_TRUE(r) << c.text << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.text;
  }
  // The upper limit is tested one past the last index. A negative number is refused by type and
  // not by range, and 1.0 fails although its value is whole.
  const ErrorCase bad[] = {
      {"11", "invalid value: integer `11`, expected variant index 0 <= i < 11"},
      {"-1", "invalid type: integer `-1`, expected variant identifier"},
      {R"("median")",
       "unknown variant `median`, expected one of `Entropy`, `Kurtosis`, `Maximum`, `Mean`, `Median`, "
       "`Minimum`, "
       "`Range`, `Skewness`, `StandardDeviation`, `Summation`, `Variance`"},
      {"1.0", "invalid type: floating point `1.0`, expected string or map"},
  };
  for (const auto& c : bad) {
    auto r = Index::read(*json::parse(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.error);
  }
  // The plain form takes names only.
  auto plain = json::read_text<std::optional<StackMode>>("4");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message(), "invalid type: integer `4`, expected string or map");
  json::TextWriter written;
  // Writing through this codec produces the name, so numbers are a form that is read but not
  // written back.
  Index::write(written, StackMode::Range);
  EXPECT_EQ(written.text(), R"("Range")");
}

TEST(CoreFileEncoding, WritesOnlyPresentValues) {
  struct Case {
    FileEncoding value;
    const char* text;
  };
  // Presence decides what is written, not truth: a webpLossless of false appears in the text,
  // while an unset one leaves no key.
  const Case cases[] = {
      {{}, "{}"},
      {{std::nullopt, true, std::nullopt}, R"({"webpLossless":true})"},
      {{90, std::nullopt, std::nullopt}, R"({"jpegQuality":90})"},
      {{90, false, 75}, R"({"jpegQuality":90,"webpLossless":false,"webpQuality":75})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json::text_of(c.value), c.text);
    auto back = json::read_text<FileEncoding>(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(*back, c.value) << c.text;
  }
  // An explicit null reads like a missing key.
  auto nulls = json::read_text<FileEncoding>(R"({"jpegQuality": null, "webpLossless": null, "x": 3})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(*nulls, FileEncoding{});

  // The value 101.5 is refused for being a fraction and 300 for not fitting in eight bits; 1 does
  // not pass for true.
  const ErrorCase bad[] = {
      {R"({"jpegQuality": 101.5})", "invalid type: floating point `101.5`, expected u8"},
      {R"({"webpQuality": 300})", "invalid value: integer `300`, expected u8"},
      {R"({"webpLossless": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"webpLossless": true, "webpLossless": true})", "duplicate field `webpLossless`"},
      {"null", "invalid type: null, expected struct FileEncoding"},
  };
  testing::expect_read_errors<FileEncoding>(bad);
}

TEST(CoreColorIndicates, JsonNames) {
  EXPECT_EQ(json::text_of(ColorIndicates::MaskedAreas), R"("maskedAreas")");
  EXPECT_EQ(json::text_of(ColorIndicates::SelectedAreas), R"("selectedAreas")");
  auto r = json::read_text<ColorIndicates>(R"("selectedAreas")");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, ColorIndicates::SelectedAreas);
  // The names start with a small letter and are matched with case, so the enumerator's own
  // spelling is refused. There is no numeric form here, in contrast to the stack mode codec above.
  const ErrorCase bad[] = {
      {R"("MaskedAreas")", "unknown variant `MaskedAreas`, expected `maskedAreas` or `selectedAreas`"},
      {"0", "invalid type: integer `0`, expected string or map"},
  };
  testing::expect_read_errors<ColorIndicates>(bad);
}

}  // namespace
}  // namespace ostrel::doc
