/*
 * Pins down how adjustment settings travel between JSON parameters and the typed `adj::Adjustment`
 * values. JSON text goes through `json` and `from_params`, optionally on top of a base adjustment
 * and under a document colour mode, and the typed result is compared field by field; `to_params`
 * is checked as the way back. The expected values double as the unit table: JSON uses 0..255
 * levels and percentages where the structs hold fractions. Later tests cover the eyedroppers,
 * which start from the same JSON, turn a sampled colour into Levels or Curves settings, and refuse
 * bad samples with exact messages.
 */
#include "adjust_params.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "eyedropper.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/testing/temp_folder.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/file_access.hpp"
#include "param_reader.hpp"
#include "tone_params.hpp"

namespace ostrel::cmds::adjust_params {
namespace {

using base::json::Value;
using color::ColorMode;
namespace adj = doc::adjust;

Value json(std::string_view text) {
  return Value::parse(text);
}

// A failure is recorded with the parser's own message, and a default Adjustment is returned so
// that the calling test can go on. The streamed expression tests `out` again because `error()` may
// be called only on a failed result.
adj::Adjustment read(std::string_view kind, std::string_view params, const adj::Adjustment* base = nullptr,
                     ColorMode mode = ColorMode::Rgb) {
  auto out = from_params(kind, json(params), base, mode);
  EXPECT_TRUE(out) << kind << " " << params << ": " << (out ? "" : out.error().message());
  return out ? *out : adj::Adjustment();
}

// Narrows the result of `read` to one kind. When another kind comes back, the null check records
// it and a default `K` is returned, so comparisons that follow may fail as well; the first
// reported failure is the one to look at.
template <class K>
K read_as(std::string_view kind, std::string_view params, const adj::Adjustment* base = nullptr,
          ColorMode mode = ColorMode::Rgb) {
  const adj::Adjustment a = read(kind, params, base, mode);
  const K* k = a.get_if<K>();
  EXPECT_NE(k, nullptr) << kind;
  return k ? *k : K{};
}

// Kept at namespace scope because the table below holds `string_view`s into it; a temporary string
// in its place would leave them dangling. Three rows share it: a name alone, a name beside a blank
// path, and a name beside a built-in look.
const std::string FILE_NAME_ALONE =
    "invalid parameters for `colorLookup`: `fileName` names the table text given in `data`, and no `data` is given; "
    "to read a table from a file, give its path in `file`";

TEST(AdjustParams, RefusedParametersNameTheKeyAndTheLabel) {
  struct Case {
    std::string_view kind, params, message;
  };
  // The rows also fix the order of checks. Kind `nope` with `[1]` reports the params type, so that
  // test comes before the kind lookup. Kinds are case-sensitive: `Levels` is unknown, `levels` is
  // not. Curve points out of range are refused, as with input 256, while plain numbers are clamped
  // elsewhere. A bad list under `gray` in curves is reported as `points`, since both keys address
  // the composite curve.
  const Case cases[] = {
      {"Levels", "{}", "invalid parameters for `adjustment`: unknown adjustment kind `Levels`"},
      {"nope", "[1]", "invalid parameters for `nope adjustment`: params must be an object"},
      {"brightnessContrast", R"({"brightness": "10"})",
       "invalid parameters for `brightnessContrast adjustment`: `brightness` must be a number"},
      {"brightnessContrast", R"({"legacy": 1})",
       "invalid parameters for `brightnessContrast adjustment`: `legacy` must be true or false"},
      {"hueSaturation", R"({"reds": 3})", "invalid parameters for `hueSaturation adjustment`: `reds` must be an object"},
      {"hueSaturation", R"({"reds": {"range": [1, 2, 3]}})",
       "invalid parameters for `hueSaturation adjustment`: `range` must be an array of 4 numbers"},
      {"hueSaturation", R"({"greens": {"lightness": true}})",
       "invalid parameters for `hueSaturation adjustment`: `lightness` must be a number"},
      {"colorBalance", R"({"shadows": [1, "2", 3]})",
       "invalid parameters for `colorBalance adjustment`: `shadows` must be a number"},
      {"colorBalance", R"({"midtones": [1, 2, 3, 4]})",
       "invalid parameters for `colorBalance adjustment`: `midtones` must be an array of 3 numbers"},
      {"blackWhite", R"({"tintColor": "#fff"})",
       R"(invalid parameters for `blackWhite adjustment`: `tintColor` must be "#rrggbb" or [r, g, b] in 0..1)"},
      {"photoFilter", R"({"filter": "Sepia"})", "invalid parameters for `photoFilter adjustment`: unknown filter `Sepia`"},
      {"photoFilter", R"({"filter": 3})", "invalid parameters for `photoFilter adjustment`: `filter` must be a preset id"},
      {"photoFilter", R"({"color": [0.1, 0.2]})",
       R"(invalid parameters for `photoFilter adjustment`: `color` must be "#rrggbb" or [r, g, b] in 0..1)"},
      {"gradientMap", R"({"stops": [[0, "#000000"]]})",
       "invalid parameters for `gradientMap adjustment`: `stops` must be an array of 2..=64 [location 0..1, colour] pairs"},
      {"gradientMap", R"({"stops": [[0, "#000000"], ["1", "#ffffff"]]})",
       "invalid parameters for `gradientMap adjustment`: `stops` must be an array of 2..=64 [location 0..1, colour] pairs"},
      {"gradientMap", R"({"stops": [[0, "#000000"], [1, "white"]]})",
       R"(invalid parameters for `gradientMap adjustment`: `stops` must be "#rrggbb" or [r, g, b] in 0..1)"},
      {"levels", R"({"red": {"gamma": "x"}})", "invalid parameters for `levels adjustment`: `gamma` must be a number"},
      {"levels", R"({"gray": 1})", "invalid parameters for `levels adjustment`: `gray` must be an object"},
      {"curves", R"({"points": [[0, 0]]})",
       "invalid parameters for `curves adjustment`: `points` must be an array of 2..=19 [input, output] pairs in 0..255"},
      {"curves", R"({"gray": [[0, 0, 1], [255, 255]]})",
       "invalid parameters for `curves adjustment`: `points` must be an array of 2..=19 [input, output] pairs in 0..255"},
      {"curves", R"({"red": [[0, 0], [256, 255]]})",
       "invalid parameters for `curves adjustment`: `red` must be an array of 2..=19 [input, output] pairs in 0..255"},
      {"curves", R"({"blue": [0, 1, 2]})",
       "invalid parameters for `curves adjustment`: `blue` must be 256 output levels in 0..255 (a pencil-drawn map) or "
       "[input, output] pairs"},
      {"curves", R"({"smooth": "x"})", "invalid parameters for `curves adjustment`: `smooth` must be a number"},
      {"colorLookup", R"({"lut": "TealOrange"})",
       "invalid parameters for `colorLookup`: unknown look `TealOrange` (built-ins: warm, cool, tealOrange, "
       "bleachBypass, fadedFilm, dayForNight, monoContrast, crossProcess)"},
      {"colorLookup", R"({"interpolation": "nearest"})",
       R"(invalid parameters for `colorLookup`: `interpolation` must be "trilinear" or "tetrahedral", not `nearest`)"},
      {"colorLookup", R"({"dither": "yes"})", "invalid parameters for `colorLookup`: `dither` must be true or false"},
      {"colorLookup", R"({"fileName": 2, "data": ""})", "invalid parameters for `colorLookup`: `fileName` must be a string"},
      // A file named where only "file" reads one would load nothing.
      {"colorLookup", R"({"fileName": "look.cube"})", FILE_NAME_ALONE},
      {"colorLookup", R"({"fileName": "look.cube", "file": ""})", FILE_NAME_ALONE},
      {"colorLookup", R"({"fileName": "look.cube", "lut": "warm", "dither": true})", FILE_NAME_ALONE},
      {"colorLookup", R"({"file": "/nonexistent/looks/x.cube"})",
       "invalid parameters for `colorLookup`: can't read /nonexistent/looks/x.cube"},
      // A device is never read: it would not end.
      {"colorLookup", R"({"file": "/dev/zero"})", "invalid parameters for `colorLookup`: can't read /dev/zero"},
      {"colorLookup", R"({"file": "/tmp"})", "invalid parameters for `colorLookup`: can't read /tmp"},
      {"colorLookup",
       R"({"data": "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 2 2 2\nLUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n"})",
       "invalid parameters for `colorLookup`: `lut.cube` declares DOMAIN_MIN [0.0, 0.0, 0.0] / DOMAIN_MAX [2.0, 2.0, "
       "2.0]: Color Lookup applies the plain 0..1 domain, so the look would shift; honouring a custom domain is not "
       "supported yet"},
      {"selectiveColor", R"({"method": "Absolute"})",
       R"(invalid parameters for `selectiveColor`: `method` must be "relative" or "absolute", not `Absolute`)"},
      {"selectiveColor", R"({"reds": [1, 2, 3]})",
       "invalid parameters for `selectiveColor`: `reds` must be an array of 4 numbers [c, m, y, k]"},
      {"selectiveColor", R"({"blues": [1, 2, "3", 4]})", "invalid parameters for `selectiveColor`: `blues` must be a number"},
      {"selectiveColor", R"({"colors": "neutral"})",
       "invalid parameters for `selectiveColor`: unknown range `neutral` (ranges: reds, yellows, greens, cyans, blues, "
       "magentas, whites, neutrals, blacks)"},
  };
  for (const Case& c : cases) {
    auto out = from_params(c.kind, json(c.params), nullptr, ColorMode::Rgb);
    // ASSERT rather than EXPECT: if the parameters were accepted there would be no error to read
    // on the next line.
    ASSERT_FALSE(out) << c.kind << " " << c.params;
    // The whole text is compared, so rewording a message in the reader means changing its row
    // here.
    EXPECT_EQ(out.error().message(), c.message) << c.params;
  }
}

TEST(AdjustParams, ReadersClampAndTreatNullAsMissing) {
  const Value params = json(R"({"big": 1e9, "nothing": null, "s": "10"})");
  const Reader r("x", params);
  // 1e9 is cut to the upper bound 150 and is not an error.
  EXPECT_EQ(*r.num("big", 0, -150, 150), 150.0f);
  EXPECT_EQ(*r.num("nothing", 500, -150, 150), 150.0f);  // defaults are clamped too
  EXPECT_EQ(*r.boolean("nothing", true), true);
  // A null object is a success that holds a null pointer, so callers must test both the result and
  // the pointer inside it.
  EXPECT_EQ(*r.object("nothing"), nullptr);
  // The dereference matters: the read itself succeeds and what it holds is empty. The next check
  // has no `*`, because there the read fails: the string "10" is not converted to a number.
  EXPECT_FALSE(*r.numbers("nothing", 3));
  EXPECT_FALSE(r.num("s", 0, 0, 100));

  struct ColorCase {
    std::string_view value;
    std::optional<Rgb> rgb;
  };
  // Hex text may have no `#` or several, and characters after the sixth digit are ignored, but the
  // six digits must be there and valid: `#fff` and `#ff80g0` fail. Array components are clamped,
  // so [1.5, -2, 0.5] gives 1, 0, 0.5, and a fourth component is dropped.
  const ColorCase colors[] = {
      {R"("FF8000")", Rgb{1.0f, 128 / 255.0f, 0}},     {R"("##ff8000")", Rgb{1.0f, 128 / 255.0f, 0}},
      {R"("#ff8000zz")", Rgb{1.0f, 128 / 255.0f, 0}},  {R"("#fff")", std::nullopt},
      {R"("#ff80g0")", std::nullopt},                  {"[1.5, -2, 0.5]", Rgb{1, 0, 0.5f}},
      {"[0.1, 0.2, 0.3, 0.9]", Rgb{0.1f, 0.2f, 0.3f}}, {"[0.1, 0.2]", std::nullopt},
      {R"([0.1, "0.2", 0.3])", std::nullopt},          {"7", std::nullopt},
  };
  for (const ColorCase& c : colors) {
    auto rgb = color_of("l", "k", json(c.value));
    // A failed read is mapped to nullopt so that one comparison serves both the accepted and the
    // refused rows.
    EXPECT_EQ(rgb ? std::optional(*rgb) : std::nullopt, c.rgb) << c.value;
  }

  using adj::ToneSpace;
  // `red` outranks `lightness`, so the pair stays RGB; `lightness` alone selects Lab.
  EXPECT_EQ(space_of(json(R"({"lightness": 10, "red": {}})"), std::nullopt, ColorMode::Rgb), ToneSpace::Rgb);
  EXPECT_EQ(space_of(json(R"({"lightness": 10})"), std::nullopt, ColorMode::Rgb), ToneSpace::Lab);
  // A null key does not count as naming a space: `cyan` with a value would select CMYK, but here
  // the document's RGB stands.
  EXPECT_EQ(space_of(json(R"({"cyan": null})"), std::nullopt, ColorMode::Rgb), ToneSpace::Rgb);
  // With no telling key, the space the adjustment already has comes before the document mode.
  EXPECT_EQ(space_of(json("{}"), ToneSpace::Lab, ColorMode::Rgb), ToneSpace::Lab);
  // `gray` belongs to no particular space, so the document mode decides.
  EXPECT_EQ(space_of(json(R"({"gray": {}})"), std::nullopt, ColorMode::Cmyk), ToneSpace::Cmyk);
  // Unlike `lightness`, the key `b` wins over `red`.
  EXPECT_EQ(space_of(json(R"({"b": {}, "red": {}})"), std::nullopt, ColorMode::Rgb), ToneSpace::Lab);

  // Backslashes split the path too, whatever the platform; `std::filesystem::path` would keep this
  // whole string as one name on POSIX.
  EXPECT_EQ(base_name(R"(C:\looks\warm.cube)"), "warm.cube");
  EXPECT_EQ(base_name("/tmp/looks/warm.cube"), "warm.cube");
  EXPECT_EQ(base_name("warm.cube"), "warm.cube");
}

TEST(AdjustParams, SimpleKindsReadTheirKeys) {
  // The contrast range depends on `legacy`: -80 is cut to -50 in the modern mode and kept in the
  // legacy one.
  EXPECT_EQ(read_as<adj::BrightnessContrast>("brightnessContrast", R"({"contrast": -80})").contrast, -50.0f);
  EXPECT_EQ(read_as<adj::BrightnessContrast>("brightnessContrast", R"({"contrast": -80, "legacy": true})").contrast,
            -80.0f);
  // The base carries `legacy`, so changing the brightness alone must leave -70 as it is. If the
  // flag were not taken from the base before clamping, the contrast would turn into -50.
  const adj::Adjustment bc = adj::BrightnessContrast{10, -70, true};
  EXPECT_EQ(read_as<adj::BrightnessContrast>("brightnessContrast", R"({"brightness": 20})", &bc),
            (adj::BrightnessContrast{20, -70, true}));
  // Null parameters act like an empty object, which gives the defaults: no exposure, no offset,
  // gamma 1.
  EXPECT_EQ(read_as<adj::Exposure>("exposure", "null"), (adj::Exposure{0, 0, 1}));

  // Turning colorize on without a saturation gives 25, since 0 would show no colour.
  const auto colorize = read_as<adj::HueSaturation>("hueSaturation", R"({"colorize": true})");
  EXPECT_EQ(std::tuple(colorize.hue, colorize.saturation, colorize.lightness), std::tuple(0.0f, 25.0f, 0.0f));
  adj::HueSaturation plain;
  plain.saturation = 60;
  plain.hue = -90;
  const adj::Adjustment plain60 = plain;
  // Switching an existing adjustment to colorize converts its hue from a signed shift to an angle,
  // so -90 becomes 270. A saturation of 60 carries over, while the 10 tried next comes out as 25.
  const auto recoloured = read_as<adj::HueSaturation>("hueSaturation", R"({"colorize": true})", &plain60);
  EXPECT_EQ(std::tuple(recoloured.hue, recoloured.saturation), std::tuple(270.0f, 60.0f));
  plain.saturation = 10;
  const adj::Adjustment plain10 = plain;
  EXPECT_EQ(read_as<adj::HueSaturation>("hueSaturation", R"({"colorize": true})", &plain10).saturation, 25.0f);
  // The hue of a range is clamped, not wrapped: 400 becomes 180. The four bounds arrive out of
  // order, and the reader is expected to store what `canonical_bounds` makes of them.
  const auto ranged = read_as<adj::HueSaturation>("hueSaturation", R"({"reds": {"range": [50, 10, 20, 30], "hue": 400}})");
  adj::HueRange expected{180, 0, 0, {50, 10, 20, 30}};
  expected.bounds = expected.canonical_bounds();
  EXPECT_EQ(ranged.ranges[0], expected);
  // Naming `reds` leaves the neighbouring range at its default.
  EXPECT_EQ(ranged.ranges[1], adj::default_hue_ranges()[1]);

  const auto balance = read_as<adj::ColorBalance>("colorBalance", R"({"shadows": [150, -20, 0]})");
  EXPECT_EQ(balance.shadows, (std::array<float, 3>{100, -20, 0}));
  EXPECT_TRUE(balance.preserve_luminosity);

  // A tint colour alone does not switch the tint on; `tint` must be true.
  EXPECT_FALSE(read_as<adj::BlackWhite>("blackWhite", R"({"tintColor": "#ff0000"})").tint);
  // With no colour given, the tint falls back to this default, the same one the writer shows as
  // #e1d3b3.
  EXPECT_EQ(read_as<adj::BlackWhite>("blackWhite", R"({"tint": true})").tint, (Rgb{0.882f, 0.827f, 0.702f}));
  EXPECT_EQ(read_as<adj::BlackWhite>("blackWhite", R"({"reds": 400})").weights[0], 300.0f);

  // An explicit colour beats the preset, even though both keys are valid.
  EXPECT_EQ(read_as<adj::PhotoFilter>("photoFilter", R"({"filter": "sepia", "color": [0, 0, 1]})").color, (Rgb{0, 0, 1}));
  EXPECT_EQ(read_as<adj::PhotoFilter>("photoFilter", R"({"filter": "sepia"})").color,
            (Rgb{172 / 255.0f, 122 / 255.0f, 51 / 255.0f}));
  // Density is a percentage: 140 is cut to 100 and stored as 1.0.
  EXPECT_EQ(read_as<adj::PhotoFilter>("photoFilter", R"({"density": 140})").density, 1.0f);

  using Row = std::array<float, 4>;
  // Switching to monochrome without a `gray` row fills row 0 with the 40/40/20 mix. The other two
  // rows stay at identity.
  const auto mono = read_as<adj::ChannelMixer>("channelMixer", R"({"monochrome": true})");
  EXPECT_EQ(mono.matrix, (std::array<Row, 3>{Row{0.4f, 0.4f, 0.2f, 0}, Row{0, 1, 0, 0}, Row{0, 0, 1, 0}}));
  // Here null is not the same as missing: a `gray` key that is present but null holds back the
  // 40/40/20 mix, and row 0 keeps its identity values.
  EXPECT_EQ(read_as<adj::ChannelMixer>("channelMixer", R"({"monochrome": true, "gray": null})").matrix[0],
            (Row{1, 0, 0, 0}));
  // In monochrome, `gray` wins over `red` for row 0. The constant 250 is cut to 200 percent,
  // stored as 2.
  EXPECT_EQ(read_as<adj::ChannelMixer>("channelMixer", R"({"red": [0, 1, 0, 0], "gray": [100, 0, 0, 250]})").matrix[0],
            (Row{1, 0, 0, 2}));

  // 2.5 rounds up to 3, and 1 is raised to 2, the fewest levels accepted.
  EXPECT_EQ(read_as<adj::Posterize>("posterize", R"({"levels": 2.5})").levels, 3u);
  EXPECT_EQ(read_as<adj::Posterize>("posterize", R"({"levels": 1})").levels, 2u);
  // Level 0 is raised to 1, so the stored threshold stays above zero.
  EXPECT_EQ(read_as<adj::Threshold>("threshold", R"({"level": 0})").level, 1 / 255.0f);
  EXPECT_EQ(read_as<adj::Threshold>("threshold", "{}").level, 128 / 255.0f);

  // Both stop forms are mixed on purpose: a [location, colour] pair and an object. The location -3
  // is clamped to 0, and the stops are sorted afterwards, so the red one given second comes out
  // first.
  const auto map = read_as<adj::GradientMap>(
      "gradientMap", R"({"stops": [[1, "#ffffff"], {"location": -3, "color": [1, 0, 0]}], "reverse": true})");
  EXPECT_EQ(map.stops, (std::vector<std::pair<float, Rgb>>{{0, {1, 0, 0}}, {1, {1, 1, 1}}}));
  EXPECT_TRUE(map.reverse);
  // One more than the limit of 64. Each stop is valid in itself, so only the count can cause the
  // refusal.
  Value many = Value::array();
  for (int i = 0; i < 65; ++i) many.push_back(Value::array({0.5, "#000000"}));
  EXPECT_FALSE(from_params("gradientMap", Value{{"stops", many}}));
  // `invert` has no settings, and unknown keys are ignored, not refused.
  EXPECT_EQ(read("invert", R"({"anything": 1})"), adj::Adjustment(adj::Invert{}));
}

TEST(AdjustParams, LevelsChannelsFollowTheToneSpace) {
  // Input white must stay at least 2 levels above input black, so 100 is raised to 200 + 2 = 202.
  // The outputs have no such rule: black at 255 and white at 0 is kept, which inverts the tones.
  const auto crossed = read_as<adj::Levels>("levels", R"({"inBlack": 200, "inWhite": 100, "outBlack": 255, "outWhite": 0})");
  EXPECT_EQ(crossed.master, (adj::LevelsChannel{200 / 255.0f, 202 / 255.0f, 1, 1, 0}));
  // Input black stops at 253, which leaves room for white at 255 under the same 2-level gap.
  EXPECT_EQ(read_as<adj::Levels>("levels", R"({"inBlack": 300})").master.in_black, 253 / 255.0f);

  // In Lab the top-level keys address the lightness channel, index 0, and the master stays
  // neutral. The same JSON in an RGB document sets the master instead, as checked below.
  const auto lab = read_as<adj::Levels>("levels", R"({"gamma": 1.5})", nullptr, ColorMode::Lab);
  EXPECT_EQ(lab.space, adj::ToneSpace::Lab);
  EXPECT_EQ(lab.master, adj::LevelsChannel{});
  EXPECT_EQ(lab.per_channel[0].gamma, 1.5f);
  EXPECT_EQ(read_as<adj::Levels>("levels", R"({"gamma": 1.5})").master.gamma, 1.5f);

  // The `black` key alone selects CMYK, although the mode passed here is RGB.
  const auto cmyk = read_as<adj::Levels>("levels", R"({"black": {"outWhite": 200}})");
  EXPECT_EQ(cmyk.space, adj::ToneSpace::Cmyk);
  EXPECT_EQ(cmyk.black.out_white, 200 / 255.0f);
  EXPECT_EQ(read_as<adj::Levels>("levels", R"({"cyan": {"gamma": 2}})").per_channel[0].gamma, 2.0f);

  // Switching an RGB layer to Lab resets the colour channels and keeps the composite.
  adj::Levels rgb;
  rgb.master.gamma = 2;
  rgb.per_channel[1].gamma = 3;
  const adj::Adjustment base = rgb;
  // `lightness` moves the RGB base to Lab. The reset has to come before the new key is applied, or
  // the output black of 10 written to channel 0 would be lost.
  const auto switched = read_as<adj::Levels>("levels", R"({"lightness": {"outBlack": 10}})", &base);
  EXPECT_EQ(switched.space, adj::ToneSpace::Lab);
  EXPECT_EQ(switched.master.gamma, 2.0f);
  EXPECT_EQ(switched.per_channel[1], adj::LevelsChannel{});
  EXPECT_EQ(switched.per_channel[0].out_black, 10 / 255.0f);
}

TEST(AdjustParams, CurvesFormsAndPencil) {
  using P = adj::CurvePoint;
  const auto three = read_as<adj::Curves>("curves", R"({"points": [[0, 0], [128, 140], [255, 255]]})");
  EXPECT_EQ(three.master, (std::vector<P>{{0, 0}, {128 / 255.0f, 140 / 255.0f}, {1, 1}}));
  EXPECT_EQ(three.per_channel[0], (std::vector<P>{{0, 0}, {1, 1}}));
  // The black curve is left empty outside CMYK.
  EXPECT_TRUE(three.black.empty());
  // Inputs 0 and 0.3 count as the same level, so one of the two points is dropped and three given
  // points leave two.
  EXPECT_EQ(read_as<adj::Curves>("curves", R"({"points": [[0, 0], [0.3, 10], [255, 255]]})").master.size(), 2u);
  Value twenty = Value::array();
  // Inputs run 0, 13, ... 247, all within 0..255, so it is the count of 20, one over the limit,
  // that gets refused.
  for (int i = 0; i < 20; ++i) twenty.push_back(Value::array({i * 13, i * 13}));
  EXPECT_FALSE(from_params("curves", Value{{"points", twenty}}));

  // A drawn map without pencil is fitted to at most 16 points that follow it.
  Value drawn = Value::array();
  // A power curve sampled at the 256 levels; a flat list of that length is read as a drawn map,
  // not as points.
  for (int i = 0; i < 256; ++i) drawn.push_back(std::round(255.0 * std::pow(i / 255.0, 2.2)));
  const auto fitted = read_as<adj::Curves>("curves", Value{{"points", drawn}}.dump());
  EXPECT_GE(fitted.master.size(), 3u);
  EXPECT_LE(fitted.master.size(), 16u);
  EXPECT_FALSE(fitted.pencil);

  // With `pencil` and no map, the existing curve is sampled at 256 levels. The straight default
  // gives output 200 at input 200.
  const auto pencil = read_as<adj::Curves>("curves", R"({"pencil": true})");
  ASSERT_EQ(pencil.master.size(), 256u);
  EXPECT_EQ(pencil.master[200], (P{200 / 255.0f, 200 / 255.0f}));
  EXPECT_TRUE(pencil.black.empty());
  // Smoothing moves a step of a drawn curve but never its ends.
  Value step = Value::array();
  // The jump lies between inputs 127 and 128, so those are the two values that must move towards
  // each other.
  for (int i = 0; i < 256; ++i) step.push_back(i < 128 ? 0 : 255);
  const auto smooth = read_as<adj::Curves>("curves", Value{{"pencil", true}, {"smooth", 2}, {"red", step}}.dump());
  EXPECT_GT(smooth.per_channel[0][127].output, 0.0f);
  EXPECT_LT(smooth.per_channel[0][128].output, 1.0f);
  EXPECT_EQ(smooth.per_channel[0][0].output, 0.0f);
  EXPECT_EQ(smooth.per_channel[0][255].output, 1.0f);

  // "points" wins over "gray"; in Lab the composite keys address the lightness curve.
  EXPECT_EQ(read_as<adj::Curves>("curves", R"({"points": [[0, 10], [255, 255]], "gray": [[0, 20], [255, 255]]})")
                .master[0]
                .output,
            10 / 255.0f);
  const auto lab = read_as<adj::Curves>("curves", R"({"points": [[0, 10], [255, 255]]})", nullptr, ColorMode::Lab);
  EXPECT_EQ(lab.per_channel[0][0].output, 10 / 255.0f);
  // The composite curve stays straight, because the points went to lightness.
  EXPECT_EQ(lab.master, (std::vector<P>{{0, 0}, {1, 1}}));

  // Even in CMYK, a black curve that was not given is stored as empty; giving `black` fills it.
  EXPECT_TRUE(read_as<adj::Curves>("curves", "{}", nullptr, ColorMode::Cmyk).black.empty());
  EXPECT_EQ(read_as<adj::Curves>("curves", R"({"black": [[0, 20], [255, 255]]})").black.size(), 2u);
}

TEST(AdjustParams, ColorLookupTablesAndSelectiveColorRows) {
  const auto teal = read_as<adj::ColorLookup>("colorLookup", R"({"lut": "tealOrange"})");
  // The stored name is the display name, not the key used to ask for the look.
  EXPECT_EQ(teal.name, "Teal & Orange");
  EXPECT_EQ(teal.size, 33u);
  ASSERT_TRUE(teal.lut);
  // Three floats for each grid node: 33 * 33 * 33 * 3 = 107811.
  EXPECT_EQ(teal.lut->size(), 33u * 33u * 33u * 3u);
  const adj::Adjustment base = teal;
  // With a base and no table key, the look stays in place and just the flag changes.
  const auto dithered = read_as<adj::ColorLookup>("colorLookup", R"({"dither": true})", &base);
  EXPECT_EQ(dithered.lut, teal.lut);  // shared, not copied
  EXPECT_TRUE(dithered.dither);
  for (std::string_view none : {R"({"lut": "none"})", R"({"lut": ""})"}) {
    const auto removed = read_as<adj::ColorLookup>("colorLookup", none, &base);
    // Name, table and size are cleared together; a size left behind without a table would describe
    // data that is gone.
    EXPECT_EQ(std::tuple(removed.name, removed.lut == nullptr, removed.size), std::tuple("", true, 0u));
  }
  // The smallest cube: size 2 needs 2 * 2 * 2 = 8 rows, with red changing fastest. Each node maps
  // to itself, so this look changes no colours.
  const std::string cube = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
  // Text given without a file name is called `lut.cube`; a given name is cut to its last part.
  EXPECT_EQ(read_as<adj::ColorLookup>("colorLookup", Value{{"data", cube}}.dump()).name, "lut.cube");
  EXPECT_EQ(read_as<adj::ColorLookup>("colorLookup", Value{{"data", cube}, {"fileName", "looks/film.cube"}}.dump()).name,
            "film.cube");
  // When the two keys disagree, the boolean beats the word.
  const auto interp =
      read_as<adj::ColorLookup>("colorLookup", R"({"interpolation": "tetrahedral", "tetrahedral": false})");
  EXPECT_FALSE(interp.tetrahedral);

  // A file wins over a built-in look, and is named by its base name.
  const ::ostrel::test_support::TempFolder folder("ostrel-adjust-params");
  const auto path = folder.path() / "adjust_params_test_look.cube";
  // The stream is a temporary: it is flushed and closed at the end of this statement. A named
  // stream could still hold the text in its buffer when the reader opens the file.
  std::ofstream(path) << cube;
  const auto loaded = read_as<adj::ColorLookup>("colorLookup", Value{{"lut", "warm"}, {"file", path.string()}}.dump());
  EXPECT_EQ(loaded.name, "adjust_params_test_look.cube");
  // Size 2 comes from the file; the built-in look checked above has size 33.
  EXPECT_EQ(loaded.size, 2u);
  // Beside "file", "fileName" names nothing that is read.
  EXPECT_EQ(read_as<adj::ColorLookup>("colorLookup", Value{{"fileName", "other.cube"}, {"file", path.string()}}.dump()).name,
            "adjust_params_test_look.cube");
  {
    // A confined session reads tables only where its policy allows.
    const engine::file_access::Scope confined(std::make_shared<const engine::file_access::PolicyFn>(
        [](const std::filesystem::path&, engine::file_access::Access) -> std::expected<void, std::string> {
          return std::unexpected("outside the allowed folders");
        }));
    auto refused = from_params("colorLookup", Value{{"file", path.string()}}, nullptr, ColorMode::Rgb);
    ASSERT_FALSE(refused);
    // The policy's reason is passed on after the path, without the `invalid parameters` prefix,
    // since the parameters themselves are well formed.
    EXPECT_EQ(refused.error().message(),
              "reading `" + path.string() + "` is not allowed: outside the allowed folders");
  }

  // The boolean `relative` beats the word in `method`.
  const auto absolute = read_as<adj::SelectiveColor>("selectiveColor", R"({"method": "absolute", "relative": true})");
  EXPECT_TRUE(absolute.relative);
  // An ink amount without `colors` has no range to go to and changes nothing. With `neutrals` it
  // lands in row 7, the place of that name in the range order reds, yellows, greens, cyans, blues,
  // magentas, whites, neutrals, blacks.
  EXPECT_EQ(read_as<adj::SelectiveColor>("selectiveColor", R"({"cyan": 20})"), (adj::SelectiveColor{true, {}}));
  EXPECT_EQ(read_as<adj::SelectiveColor>("selectiveColor", R"({"colors": "neutrals", "cyan": 20})").adjustments[7][0],
            20.0f);
  EXPECT_EQ(read_as<adj::SelectiveColor>("selectiveColor", R"({"reds": [150, -150, 0, 5]})").adjustments[0],
            (std::array<float, 4>{100, -100, 0, 5}));
  // Whole rows are applied first and the single ink keys after them, so `black` replaces the 4 and
  // leaves 1, 2, 3 alone.
  EXPECT_EQ(read_as<adj::SelectiveColor>("selectiveColor", R"({"reds": [1, 2, 3, 4], "colors": "reds", "black": 50})")
                .adjustments[0],
            (std::array<float, 4>{1, 2, 3, 50}));
}

TEST(AdjustParams, WrittenBackInReaderUnits) {
  adj::Levels levels;
  levels.master.in_black = 0.333f;
  // The writer rounds to two decimals: 0.333 * 255 is 84.915, which becomes 84.92. It is held as a
  // float and then widened, hence the long tail of digits. Keys come out in alphabetical order.
  EXPECT_EQ(to_params(levels).dump(),
            R"({"blue":{"gamma":1.0,"inBlack":0.0,"inWhite":255.0,"outBlack":0.0,"outWhite":255.0},"gamma":1.0,)"
            R"("green":{"gamma":1.0,"inBlack":0.0,"inWhite":255.0,"outBlack":0.0,"outWhite":255.0},"inBlack":)"
            R"(84.91999816894531,"inWhite":255.0,"outBlack":0.0,"outWhite":255.0,"red":{"gamma":1.0,"inBlack":0.0,)"
            R"("inWhite":255.0,"outBlack":0.0,"outWhite":255.0}})");
  // For Lab the top-level keys are written from lightness, matching how they are read. Gamma is
  // therefore 1.5 and not the master's 2, and `inBlack` is 0 although the master still holds
  // 0.333.
  levels.space = adj::ToneSpace::Lab;
  levels.master.gamma = 2;
  levels.per_channel[0].gamma = 1.5f;
  const Value lab = to_params(levels);
  EXPECT_EQ(lab["gamma"], 1.5);
  EXPECT_EQ(lab["inBlack"], 0.0);
  EXPECT_TRUE(lab.contains("lightness") && !lab.contains("red"));
  levels.space = adj::ToneSpace::Cmyk;
  EXPECT_TRUE(to_params(levels).contains("black"));

  adj::Curves curves;
  curves.space = adj::ToneSpace::Cmyk;
  const Value c = to_params(curves);
  // In CMYK a black curve is written, here a straight line, even though none was set.
  EXPECT_EQ(c["black"].dump(), "[[0.0,0.0],[255.0,255.0]]");
  EXPECT_EQ(c["points"].dump(), "[[0.0,0.0],[255.0,255.0]]");
  // `pencil` is written only for drawn curves.
  EXPECT_FALSE(c.contains("pencil"));
  curves.pencil = true;
  curves.space = adj::ToneSpace::Rgb;
  const Value drawn = to_params(curves);
  EXPECT_EQ(drawn["pencil"], true);
  // The curve still has its default points, but under `pencil` it is written as 256 plain levels,
  // so input 17 gives 17.
  ASSERT_EQ(drawn["red"].size(), 256u);
  EXPECT_EQ(drawn["red"][17], 17.0);

  struct Case {
    adj::Adjustment adjustment;
    std::string_view json;
  };
  adj::HueSaturation hs;
  // Some rows show more than a change of units. The tint colour is written even when the tint is
  // off. NaN becomes null, as JSON has no such number. A threshold of 0.5 is 127.5 levels and is
  // written as 128. In monochrome, row 0 appears under both `gray` and `red`. Kinds without
  // settings, and unsupported ones, give an empty object.
  const Case cases[] = {
      {adj::BlackWhite{{40, 60, 40, 60, 20, 80}, std::nullopt},
       R"({"blues":20.0,"cyans":60.0,"greens":40.0,"magentas":80.0,"reds":40.0,"tint":false,"tintColor":"#e1d3b3","yellows":60.0})"},
      {adj::BlackWhite{{}, Rgb{1, 0.5f, 0}},
       R"({"blues":0.0,"cyans":0.0,"greens":0.0,"magentas":0.0,"reds":0.0,"tint":true,"tintColor":"#ff8000","yellows":0.0})"},
      {adj::PhotoFilter{{1, 0, 0}, 0.333f, false},
       R"({"color":"#ff0000","density":33.29999923706055,"preserveLuminosity":false})"},
      {adj::Threshold{0.5f}, R"({"level":128.0})"},
      {adj::ChannelMixer{{{{0.4f, 0.4f, 0.2f, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}, true},
       R"({"blue":[0.0,0.0,100.0,0.0],"gray":[40.0,40.0,20.0,0.0],"green":[0.0,100.0,0.0,0.0],"monochrome":true,"red":[40.0,40.0,20.0,0.0]})"},
      {adj::BrightnessContrast{1.2f, NAN, false},
       R"({"brightness":1.2000000476837158,"contrast":null,"legacy":false})"},
      {adj::ColorLookup{"x", nullptr, 0, true, false}, R"({"dither":false,"interpolation":"tetrahedral"})"},
      {adj::GradientMap{{{0, {0, 0, 0}}, {1, {1, 1, 1}}}, false, true},
       R"({"dither":true,"reverse":false,"stops":[[0.0,"#000000"],[1.0,"#ffffff"]]})"},
      {adj::Invert{}, "{}"},
      {adj::Unsupported{"blwh", {1}}, "{}"},
      {adj::Posterize{5}, R"({"levels":5})"},
  };
  for (const Case& k : cases) EXPECT_EQ(to_params(k.adjustment).dump(), k.json);
  // Bounds below zero are written as negative degrees, so the reds run from -45 to 45 across the
  // zero point.
  EXPECT_EQ(to_params(hs)["reds"].dump(), R"({"hue":0.0,"lightness":0.0,"range":[-45.0,-15.0,15.0,45.0],"saturation":0.0})");
}

// Reading back what was written gives the same adjustment, for every kind with settings.
TEST(AdjustParams, WrittenParametersReadBackToTheSameAdjustment) {
  // Values here survive two-decimal rounding. An input black of 0.333 would not: it is written as
  // 84.92, and 84.92 / 255 is about 0.33302.
  const char* const cases[][2] = {
      {"brightnessContrast", R"({"brightness": 20, "contrast": -70, "legacy": true})"},
      {"levels", R"({"inBlack": 10, "gamma": 1.25, "green": {"outWhite": 200}})"},
      {"levels", R"({"cyan": {"inWhite": 180}, "black": {"gamma": 0.5}})"},
      {"curves", R"({"points": [[0, 0], [64, 80], [255, 255]], "blue": [[0, 20], [255, 240]]})"},
      {"curves", R"({"pencil": true, "red": [[0, 0], [128, 100], [255, 255]]})"},
      {"exposure", R"({"exposure": 1.5, "offset": -0.1, "gamma": 0.8})"},
      {"hueSaturation", R"({"hue": 30, "colorize": false, "greens": {"hue": 10, "range": [70, 100, 140, 170]}})"},
      {"colorBalance", R"({"midtones": [10, -20, 30], "preserveLuminosity": false})"},
      {"blackWhite", R"({"tint": true, "tintColor": "#336699", "reds": 50})"},
      {"photoFilter", R"({"filter": "cyan", "density": 40})"},
      {"channelMixer", R"({"monochrome": true, "gray": [30, 50, 20, 0]})"},
      {"posterize", R"({"levels": 7})"},
      {"threshold", R"({"level": 99})"},
      {"gradientMap", R"({"stops": [[0, "#102030"], [0.5, "#ffffff"], [1, "#000000"]], "dither": true})"},
      {"selectiveColor", R"({"method": "absolute", "whites": [1, 2, 3, 4]})"},
  };
  for (const auto& [kind, params] : cases) {
    const adj::Adjustment first = read(kind, params);
    const Value written = to_params(first);
    // The second read gets no base, so a setting missing from the written form would fall back to
    // its default and break the equality.
    EXPECT_EQ(read(kind, written.dump()), first) << kind << " " << written.dump();
  }
}

TEST(AdjustParams, UserKeysSkipTheSteeringKeys) {
  // `layer`, `coalesce` and names that start with two underscores are left out. A single
  // underscore is an ordinary key, and a value that is not an object has no keys.
  EXPECT_EQ(user_keys(json(R"({"layer": 3, "gamma": 1.5, "__kind": "levels", "coalesce": "x"})")),
            std::set<std::string>{"gamma"});
  EXPECT_TRUE(user_keys(json(R"({"layer": 3})")).empty());
  EXPECT_EQ(user_keys(json(R"({"_": 1})")), std::set<std::string>{"_"});
  EXPECT_TRUE(user_keys(json(R"({"__": 1})")).empty());
  EXPECT_TRUE(user_keys(json("null")).empty());
  EXPECT_TRUE(user_keys(json("[1]")).empty());
}

TEST(AdjustEyedroppers, LevelsPoints) {
  // Unwraps the eyedropper's result, with a neutral Levels in place of a failed one so that the
  // remaining checks still run.
  const auto levels_of = [](std::string_view params, Point point, Rgb color, ColorMode mode = ColorMode::Rgb) {
    auto out = levels_eyedropper(json(params), point, color, mode);
    EXPECT_TRUE(out) << (out ? "" : out.error().message());
    return out ? *out->get_if<adj::Levels>() : adj::Levels{};
  };
  // Each channel takes its own component of the sample as input white. For red that is 0.8, or
  // level 204, below the existing input black of 250, so black is pushed down to 202 to keep the
  // 2-level gap.
  const auto white = levels_of(R"({"red": {"inBlack": 250}})", Point::White, {0.8f, 0.6f, 0.4f});
  EXPECT_EQ(white.per_channel[0].in_white, 0.8f);
  EXPECT_EQ(white.per_channel[0].in_black, 0.8f - 2 / 255.0f);
  EXPECT_EQ(white.per_channel[2].in_white, 0.4f);
  EXPECT_EQ(white.master, adj::LevelsChannel{});
  // At the extremes the gap limits the picked point itself: black sampled at 255 stops at 253, and
  // white sampled at 0 stops at 2.
  const auto black = levels_of("{}", Point::Black, {1, 1, 1});
  EXPECT_EQ(black.per_channel[1].in_black, 253 / 255.0f);
  EXPECT_EQ(black.per_channel[1].in_white, 1.0f);
  const auto dark = levels_of("{}", Point::White, {0, 0, 0});
  EXPECT_EQ(std::tuple(dark.per_channel[0].in_white, dark.per_channel[0].in_black), std::tuple(2 / 255.0f, 0.0f));
  // Grayscale documents use the master channel. The expected 0.6 is the plain mean of the
  // components; a luma-weighted sum would give about 0.558.
  EXPECT_FLOAT_EQ(levels_of("{}", Point::Black, {0.3f, 0.6f, 0.9f}, ColorMode::Grayscale).master.in_black, 0.6f);

  // Each gamma brings its channel to the sample's luma, 0.2126 * 0.6 + 0.7152 * 0.5 + 0.0722 * 0.4
  // = 0.514. Since x^(1/gamma) must equal 0.514, gamma is ln(x) / ln(0.514): for red -0.511 /
  // -0.665 = 0.768.
  const auto gray = levels_of("{}", Point::Gray, {0.6f, 0.5f, 0.4f});
  EXPECT_NEAR(gray.per_channel[0].gamma, 0.768f, 0.002f);
  EXPECT_NEAR(gray.per_channel[1].gamma, 1.042f, 0.002f);
  EXPECT_NEAR(gray.per_channel[2].gamma, 1.377f, 0.002f);
  // No gamma can move 0 or 1, so channels sampled there keep the value they had: 2 for red, the
  // default 1 for blue.
  const auto edge = levels_of(R"({"red": {"gamma": 2}})", Point::Gray, {0, 0.5f, 1});
  EXPECT_EQ(edge.per_channel[0].gamma, 2.0f);
  EXPECT_EQ(edge.per_channel[2].gamma, 1.0f);

  struct Refusal {
    std::string_view params;
    Point point;
    Rgb color;
    ColorMode mode;
    std::string_view message;
  };
  // The document mode and the space of the given settings are refused separately: a CMYK document
  // fails with empty parameters, and a `cyan` key fails in an RGB document.
  const Refusal refusals[] = {
      {"{}", Point::Gray, {0.5f, 0.5f, 0.5f}, ColorMode::Grayscale,
       "invalid parameters for `levels eyedropper`: Neutral Gray is unavailable for Grayscale documents"},
      {"{}", Point::Black, {0.5f, 0.5f, 0.5f}, ColorMode::Cmyk,
       "invalid parameters for `levels eyedropper`: only RGB and Grayscale documents are supported"},
      {R"({"cyan": {"gamma": 2}})", Point::Black, {0.5f, 0.5f, 0.5f}, ColorMode::Rgb,
       "invalid parameters for `levels eyedropper`: only RGB channel Levels are supported"},
      {"{}", Point::Black, {NAN, 0.5f, 0.5f}, ColorMode::Rgb,
       "invalid parameters for `levels eyedropper`: sample components must be finite"},
  };
  for (const Refusal& r : refusals) {
    auto out = levels_eyedropper(json(r.params), r.point, r.color, r.mode);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), r.message);
  }
}

TEST(AdjustEyedroppers, CurvesPoints) {
  using P = adj::CurvePoint;
  const auto curves_of = [](std::string_view params, Point point, Rgb color) {
    auto out = curves_eyedropper(json(params), point, color, ColorMode::Rgb);
    EXPECT_TRUE(out) << (out ? "" : out.error().message());
    return out ? *out->get_if<adj::Curves>() : adj::Curves{};
  };
  const auto black = curves_of("{}", Point::Black, {0.2f, 0.2f, 0.2f});
  // The start of the curve moves to input 0.2 with output 0, so tones up to the sample turn black.
  // The white end and the composite curve do not move.
  EXPECT_EQ(black.per_channel[0], (std::vector<P>{{0.2f, 0}, {1, 1}}));
  EXPECT_EQ(black.master, (std::vector<P>{{0, 0}, {1, 1}}));

  // Squeezing would merge the two inner points: the inputs stay and the far end is pinned.
  std::vector<P> tight{{0, 0}, {0.5f, 0.5f}, {0.502f, 0.6f}, {1, 1}};
  move_curve_endpoint(tight, false, 0.5f);
  EXPECT_EQ(tight, (std::vector<P>{{0, 1}, {0.5f, 1}, {0.502f, 0.6f}, {1, 1}}));

  const auto gray = curves_of("{}", Point::Gray, {0.6f, 0.5f, 0.4f});
  // The same luma target as for Levels, about 0.514. The point below is compared exactly, so
  // regrouping these terms could change the last bit and fail the test.
  const float luma = 0.2126f * 0.6f + 0.7152f * 0.5f + 0.0722f * 0.4f;
  EXPECT_EQ(gray.per_channel[0].size(), 3u);
  EXPECT_EQ(gray.per_channel[0][1], (P{0.6f, luma}));

  // A full channel curve replaces its nearest interior point instead of growing.
  Value full = Value::array();
  // Inputs run 0, 14, ... 252, which fills the limit of 19. The red sample 0.6 is level 153, and
  // the nearest point is at 154.
  for (int i = 0; i < 19; ++i) full.push_back(Value::array({i * 14, i * 14}));
  const auto nineteen = curves_of(Value{{"red", full}}.dump(), Point::Gray, {0.6f, 0.5f, 0.4f});
  EXPECT_EQ(nineteen.per_channel[0].size(), 19u);

  // Picking a point on a drawn curve turns it back into a fitted curve of at most 16 points, with
  // the pencil flag off.
  const auto undrawn = curves_of(R"({"pencil": true, "smooth": 3})", Point::White, {0.9f, 0.9f, 0.9f});
  EXPECT_FALSE(undrawn.pencil);
  EXPECT_LE(undrawn.per_channel[0].size(), 16u);
}

TEST(AdjustEyedroppers, SampleParameter) {
  // The document has no layers, so a valid position reaches the transparent-pixel refusal in the
  // last row. Valid x runs 0..9 and y 0..7.
  doc::Document document("d", 10, 8, ColorMode::Rgb, color::SampleType::U8);
  struct Case {
    std::string_view eyedropper, message;
  };
  // Unlike most parameters, a null `color` counts as given: it is refused for its form, not as
  // missing. Position 10 is just past the right edge of a 10-pixel width. Size 3.0 is refused
  // although 3 is in the list, so the size must be written as an integer.
  const Case cases[] = {
      {"3", R"(invalid parameters for `eyedropper`: `eyedropper.point` must be "black", "gray" or "white")"},
      {R"({"point": "grey", "color": [0, 0, 0]})",
       R"(invalid parameters for `eyedropper`: `eyedropper.point` must be "black", "gray" or "white")"},
      {R"({"point": "black"})", "invalid parameters for `eyedropper`: `eyedropper` needs `at` [x, y] or `color` [r, g, b]"},
      {R"({"point": "black", "color": null})", "invalid parameters for `eyedropper`: `eyedropper.color` must be [r, g, b] in 0..1"},
      {R"({"point": "black", "at": [1]})", "invalid parameters for `eyedropper`: `eyedropper.at` must be [x, y] in document pixels"},
      {R"({"point": "gray", "at": [-1, 5]})", "invalid parameters for `eyedropper`: `eyedropper.at` is outside the image"},
      {R"({"point": "gray", "at": [10, 0]})", "invalid parameters for `eyedropper`: `eyedropper.at` is outside the image"},
      {R"({"point": "black", "at": [3, 3], "size": 7})",
       R"(invalid parameters for `eyedropper`: `size` = 7 must be "point" or one of [1, 3, 5, 11, 31, 51, 101])"},
      {R"({"point": "black", "at": [3, 3], "size": 3.0})",
       R"(invalid parameters for `eyedropper`: `size` = 3.0 must be "point" or one of [1, 3, 5, 11, 31, 51, 101])"},
      {R"({"point": "black", "at": [3, 3], "size": "point"})",
       "invalid parameters for `eyedropper`: the sampled pixel is transparent"},
  };
  for (const Case& c : cases) {
    auto out = eyedropper_sample(document, std::nullopt, json(c.eyedropper));
    ASSERT_FALSE(out) << c.eyedropper;
    EXPECT_EQ(out.error().message(), c.message);
  }
  auto given = eyedropper_sample(document, std::nullopt, json(R"({"point": "black", "color": [2, 0, 0]})"));
  // Stops the test before the dereference if the sample was refused.
  ASSERT_TRUE(given);
  EXPECT_EQ(given->color, (Rgb{2, 0, 0}));  // the appliers clamp
}

}  // namespace
}  // namespace ostrel::cmds::adjust_params
