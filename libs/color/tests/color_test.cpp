/*
 * Checks the colour type and its conversions: Lab, CMYK and grey channels to and from RGB, changes
 * of mode, debug text and JSON. The first tests hold the Lab functions to fixed numbers; the tests
 * of Color then use those same free functions as their yardstick, so a wrong conversion shows up
 * first at the lower level. Exact comparison is used where two routes must run the same
 * arithmetic, and a tolerance where rounding may differ. The JSON tests read accepted and refused
 * shapes, then write values out and walk their floats.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "cmyk_space_probe.hpp"
#include "ostrel/color/color.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/color/json.hpp"

namespace ostrel::color {
namespace {

using convert::cmyk_to_rgb;
using convert::lab_to_srgb;
using convert::rgb_to_cmyk;
using convert::srgb_to_lab;

// Compares channel by channel with one absolute tolerance, and names the channel index on failure
// because the arrays themselves are not printed.
void expect_near3(const std::array<float, 3>& got, const std::array<double, 3>& want, double tol) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << "channel " << i;
}

// Reference values computed from the same formulas in double precision.
TEST(Lab, SrgbToLab) {
  struct Case {
    std::array<float, 3> rgb;
    std::array<double, 3> lab;
  };
  // The references for white and mid grey are not quite neutral (a is -0.000346 for white), so
  // even exact code would fail a check against zero tighter than that.
  const Case cases[] = {
      {{1, 1, 1}, {100.0, -0.000346, 0.000081}},
      {{0, 0, 0}, {0, 0, 0}},
      {{0.2f, 0.4f, 0.6f}, {41.520601, -4.573681, -33.493840}},
      {{1, 0, 0}, {54.291681, 80.812477, 69.885195}},
      {{0.5f, 0.5f, 0.5f}, {53.388965, -0.000207, 0.000048}},
      // Linear segments of both the sRGB curve and the Lab function.
      {{0.01f, 0.02f, 0.03f}, {1.285109, -0.427879, -1.218014}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rgb[0] << " " << c.rgb[1] << " " << c.rgb[2]);
    // The tolerance is absolute on the Lab scale, where L runs to 100, so 0.002 is a very small
    // part of the range.
    expect_near3(srgb_to_lab(c.rgb[0], c.rgb[1], c.rgb[2]), c.lab, 0.002);
  }
  auto white = srgb_to_lab(1, 1, 1);
  // White gets a second, tighter check: L within 0.0001, but a and b within 0.001, which leaves
  // room for the -0.000346 seen in the table.
  EXPECT_NEAR(white[0], 100.0f, 0.0001f);
  EXPECT_NEAR(white[1], 0.0f, 0.001f);
  EXPECT_NEAR(white[2], 0.0f, 0.001f);
  expect_near3(srgb_to_lab(0, 0, 0), {0, 0, 0}, 0.0001);
  // Inputs are not clamped.
  EXPECT_GT(srgb_to_lab(1.5f, 1.5f, 1.5f)[0], 100.0f);
}

TEST(Lab, LabToSrgbClampsBeforeEncoding) {
  struct Case {
    std::array<float, 3> lab;
    std::array<double, 3> rgb;
  };
  // The third row has only green and blue at the ceiling: red stays at 0.994662, which shows that
  // each channel is clamped by itself.
  const Case cases[] = {
      {{50, 0, 0}, {0.466326, 0.466327, 0.466327}},
      {{50, 20, -30}, {0.521130, 0.423666, 0.668514}},
      {{100, -0.5f, -0.5f}, {0.994662, 1.0, 1.0}},
      {{5, 10, -10}, {0.103312, 0.042554, 0.120992}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lab[0] << " " << c.lab[1] << " " << c.lab[2]);
    expect_near3(lab_to_srgb(c.lab[0], c.lab[1], c.lab[2]), c.rgb, 0.0001);
  }
  // Red and blue are clamped to 1 before encoding, which gives 1.055 - 0.055 in single precision.
  auto vivid = lab_to_srgb(100, 127, -128);
  // The exact checks pin the single-precision result of the encoding at 1, which need not be 1.0f
  // to the last bit; EXPECT_FLOAT_EQ then allows the few units of rounding between the two.
  EXPECT_EQ(vivid[0], 1.055f - 0.055f);
  EXPECT_EQ(vivid[2], 1.055f - 0.055f);
  EXPECT_FLOAT_EQ(vivid[0], 1.0f);
  EXPECT_NEAR(vivid[1], 0.457637f, 0.0001f);
  // With L 0 and b 100 the Z term falls below zero, which makes linear blue negative; clamping
  // first gives exactly 0 where the power curve would have no real value.
  auto below = lab_to_srgb(0, 0, 100);
  EXPECT_EQ(below[2], 0.0f);
}

TEST(Color, ToRgbByMode) {
  // Only the first channel counts in a grey mode: the 9s are filler that must not reach the
  // result.
  EXPECT_EQ((Color{ColorMode::Grayscale, {0.25f, 9, 9, 9}, 1}.to_rgb()),
            (std::array<float, 3>{0.25f, 0.25f, 0.25f}));
  // Duotone spreads its first channel like grey, and 1.5 passes through because to_rgb does not
  // clamp here.
  EXPECT_EQ((Color{ColorMode::Duotone, {1.5f, 0, 0, 0}, 1}.to_rgb()),
            (std::array<float, 3>{1.5f, 1.5f, 1.5f}));
  // Multichannel hands over its first three channels as they are, negative and above 1 included,
  // and drops the fourth (7).
  EXPECT_EQ((Color{ColorMode::Multichannel, {-0.5f, 0.5f, 2, 7}, 1}.to_rgb()),
            (std::array<float, 3>{-0.5f, 0.5f, 2}));
  // Lab channels are denormalised: c = (1, 0.5, 0.5) is L 100, a -0.5, b -0.5.
  EXPECT_EQ((Color{ColorMode::Lab, {1, 0.5f, 0.5f, 0}, 1}.to_rgb()), lab_to_srgb(100, -0.5f, -0.5f));
  EXPECT_EQ((Color{ColorMode::Cmyk, {0.1f, 0.2f, 0.3f, 0.4f}, 1}.to_rgb()),
            cmyk_to_rgb(0.1f, 0.2f, 0.3f, 0.4f));
}

TEST(Color, InModeClassRules) {
  // Indexed, Rgb and Multichannel form one class: a request for another mode of the class returns
  // the colour whole, still marked Indexed.
  const Color indexed{ColorMode::Indexed, {0.1f, 0.2f, 0.3f, 0}, 0.5f};
  EXPECT_EQ(indexed.in_mode(ColorMode::Rgb), indexed);
  EXPECT_EQ(indexed.in_mode(ColorMode::Multichannel), indexed);

  const Color grey{ColorMode::Grayscale, {0.4f, 0, 0, 0}, 0.25f};
  // Grey to Duotone does change the mode, unlike the RGB class above. The value goes through the
  // grey weights, which add up to 1, so 0.4 returns only to within rounding; the unused channels
  // must be zero.
  Color duo = grey.in_mode(ColorMode::Duotone);
  EXPECT_EQ(duo.mode, ColorMode::Duotone);
  EXPECT_NEAR(duo.c[0], 0.4f, 1e-6f);
  EXPECT_EQ(duo.c[1], 0.0f);
  EXPECT_EQ(duo.c[2], 0.0f);
  EXPECT_EQ(duo.c[3], 0.0f);
  EXPECT_EQ(duo.alpha, 0.25f);

  const Color lab{ColorMode::Lab, {0.5f, 0.5f, 0.5f, 0}, 0.75f};
  // A colour from outside the RGB class that is asked for Indexed comes out marked Rgb, so callers
  // can't rely on getting the mode they asked for.
  Color as_indexed = lab.in_mode(ColorMode::Indexed);
  EXPECT_EQ(as_indexed.mode, ColorMode::Rgb);
  EXPECT_EQ(as_indexed.c[3], 0.0f);
  EXPECT_EQ(as_indexed.alpha, 0.75f);
  auto rgb = lab.to_rgb();
  EXPECT_EQ(as_indexed.c[0], rgb[0]);

  // Grey weights, applied to the RGB of any mode.
  const Color red{ColorMode::Rgb, {1, 0, 0, 0}, 1};
  // Bitmap takes the plain grey value without a threshold: pure red gives 0.299, not 0 or 1.
  EXPECT_EQ(red.in_mode(ColorMode::Bitmap), (Color{ColorMode::Bitmap, {0.299f, 0, 0, 0}, 1}));
  EXPECT_EQ((Color{ColorMode::Rgb, {0.2f, 0.4f, 0.6f, 0}, 1}.in_mode(ColorMode::Grayscale).c[0]),
            0.299f * 0.2f + 0.587f * 0.4f + 0.114f * 0.6f);

  Color red_lab = red.in_mode(ColorMode::Lab);
  // Lab is stored scaled to about 0..1: L / 100 and (a + 128) / 255. For red, L 54.29 becomes
  // 0.543 and a 80.81 becomes 208.81 / 255 = 0.819. This is the inverse of the scaling that to_rgb
  // undoes.
  auto l = srgb_to_lab(1, 0, 0);
  EXPECT_EQ(
      red_lab,
      (Color{ColorMode::Lab, {l[0] / 100.0f, (l[1] + 128.0f) / 255.0f, (l[2] + 128.0f) / 255.0f, 0}, 1}));

  Color red_cmyk = red.in_mode(ColorMode::Cmyk);
  EXPECT_EQ(red_cmyk.mode, ColorMode::Cmyk);
  EXPECT_EQ(red_cmyk.c, rgb_to_cmyk(1, 0, 0));

  // The same mode is returned untouched, out-of-range channels included.
  const Color odd{ColorMode::Cmyk, {2, -1, 0.5f, 0.5f}, 0.1f};
  EXPECT_EQ(odd.in_mode(ColorMode::Cmyk), odd);
}

// Floats print in their shortest form but keep at least one decimal: 1 gives 1.0, and 0.1f gives
// 0.1 without its binary tail.
TEST(Color, DebugText) {
  EXPECT_EQ((Color{ColorMode::Rgb, {1, 0.5f, 0, 0}, 1}.debug_string()),
            "Color { mode: Rgb, c: [1.0, 0.5, 0.0, 0.0], alpha: 1.0 }");
  EXPECT_EQ((Color{ColorMode::Lab, {0.1f, -2, 0, 0}, 0.25f}.debug_string()),
            "Color { mode: Lab, c: [0.1, -2.0, 0.0, 0.0], alpha: 0.25 }");
}

// CMYK goes through the built-in coated press profile and sRGB.
TEST(Cmyk, ThroughTheCoatedProfile) {
  // An ASSERT, so the test ends here if the transforms are absent; the checks below are about the
  // profile's colours and would mean nothing without it.
  ASSERT_TRUE(convert::detail::has_default_cmyk_transforms());
  // Paper is white and white is paper, exactly: the transforms keep device white on its node.
  EXPECT_EQ(cmyk_to_rgb(0, 0, 0, 0), (convert::Rgb3{1, 1, 1}));
  EXPECT_EQ(rgb_to_cmyk(1, 1, 1), (convert::Cmyk4{0, 0, 0, 0}));
  // Black is a rich black within the 300 % ink limit, and prints dark.
  const auto black = rgb_to_cmyk(0, 0, 0);
  // Inks are fractions, so the 300 % limit is a sum of 3.0 over the four channels, with 1e-3 left
  // for rounding.
  EXPECT_GT(black[3], 0.8f);
  EXPECT_LE(black[0] + black[1] + black[2] + black[3], 3.0f + 1e-3f);
  for (float v : cmyk_to_rgb(black[0], black[1], black[2], black[3])) EXPECT_LT(v, 0.05f);
  // Colours the press can print come back within a few levels.
  for (const convert::Rgb3 rgb : {convert::Rgb3{0.5f, 0.5f, 0.5f}, convert::Rgb3{0.8f, 0.4f, 0.3f},
                                  convert::Rgb3{0.3f, 0.5f, 0.7f}}) {
    // The round trip needs colours inside the press gamut, since one outside it would come back
    // moved. The tolerance of 0.03 is about 7.7 levels of 255.
    const auto inks = rgb_to_cmyk(rgb[0], rgb[1], rgb[2]);
    const auto back = cmyk_to_rgb(inks[0], inks[1], inks[2], inks[3]);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], rgb[k], 0.03f) << rgb[0] << " " << rgb[1] << " " << rgb[2];
  }
  // The transforms see the RGB input clamped to 0..1.
  EXPECT_EQ(rgb_to_cmyk(1.5f, -1, 0), rgb_to_cmyk(1, 0, 0));
  // Cyan, magenta and yellow inks look like themselves.
  const auto cyan = cmyk_to_rgb(1, 0, 0, 0), magenta = cmyk_to_rgb(0, 1, 0, 0), yellow = cmyk_to_rgb(0, 0, 1, 0);
  // Each ink is judged by the channel it absorbs being lower than another one, not by fixed
  // values, because the profile's real inks are not pure primaries.
  EXPECT_LT(cyan[0], cyan[2]);
  EXPECT_LT(magenta[1], magenta[0]);
  EXPECT_LT(yellow[2], yellow[1]);
  EXPECT_EQ((Color{ColorMode::Cmyk, {0, 1, 1, 0}, 1}.to_rgb()), cmyk_to_rgb(0, 1, 1, 0));
}

TEST(ColorJson, ReadsAndRefuses) {
  using base::json::parse;
  using base::json::read;
  // Three accepted shapes follow: an object, an array in the order mode, c, alpha, and an object
  // with its keys in another order. An unknown key is skipped together with its nested value.
  EXPECT_EQ(*read<Color>(*parse(R"({"mode":"Cmyk","c":[0,0,0,1],"alpha":1})")),
            (Color{ColorMode::Cmyk, {0, 0, 0, 1}, 1}));
  EXPECT_EQ(*read<Color>(*parse(R"(["Rgb",[1,0,0,0],0.5])")), (Color{ColorMode::Rgb, {1, 0, 0, 0}, 0.5f}));
  EXPECT_EQ(*read<Color>(*parse(R"({"alpha":0.25,"extra":{"a":1},"c":[0.1,0.2,0.3,0.4],"mode":"Lab"})")),
            (Color{ColorMode::Lab, {0.1f, 0.2f, 0.3f, 0.4f}, 0.25f}));

  struct Bad {
    const char* text;
    const char* message;
  };
  // Too short and too long arrays have different messages: 3 items name the wanted length 4, while
  // 5 items say that fewer were expected. Mode names are case-sensitive, so RGB is refused.
  const Bad bad[] = {
      {R"({"mode":"Rgb","c":[1,0,0,0]})", "missing field `alpha`"},
      {R"({"c":[1,0,0,0],"alpha":1})", "missing field `mode`"},
      {R"({"mode":"Rgb","c":[1,0,0],"alpha":1})", "invalid length 3, expected an array of length 4"},
      {R"({"mode":"Rgb","c":[1,0,0,0,0],"alpha":1})", "invalid length 5, expected fewer elements in array"},
      {R"({"mode":"Rgb","c":[1,0,"0",0],"alpha":1})", "invalid type: string \"0\", expected f32"},
      {R"({"mode":"Rgb","c":[1,0,0,0],"alpha":true})", "invalid type: boolean `true`, expected f32"},
      {R"("Rgb")", "invalid type: string \"Rgb\", expected struct Color"},
      {R"(["Rgb",[1,0,0,0]])", "invalid length 2, expected struct Color with 3 elements"},
      {R"({"mode":"RGB","c":[1,0,0,0],"alpha":1})",
       "unknown variant `RGB`, expected one of `Bitmap`, `Grayscale`, `Indexed`, `Rgb`, `Cmyk`, `Lab`, "
       "`Multichannel`, `Duotone`"},
  };
  for (const auto& b : bad) {
    auto r = read<Color>(*parse(b.text));
    // The ASSERT must come before error() is used, which is only meaningful on a failed read.
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error().message(), b.message) << b.text;
  }
  // Read straight from text, not from a parsed value as above. Only the start of the message is
  // compared, which leaves what follows it free.
  auto dup = base::json::read_text<Color>(R"({"mode":"Rgb","c":[1,0,0,0],"alpha":1,"alpha":1})");
  ASSERT_FALSE(dup);
  EXPECT_TRUE(dup.error().message().starts_with("duplicate field `alpha`")) << dup.error().message();
}

TEST(ColorJson, WritesAndWalks) {
  const Color c{ColorMode::Rgb, {1, 0.5f, 0, 0}, 1};
  EXPECT_EQ(base::json::text_of(c), R"({"mode":"Rgb","c":[1.0,0.5,0.0,0.0],"alpha":1.0})");
  // The way through a JSON value must keep every float to the last bit, as the comparison has no
  // tolerance.
  EXPECT_EQ(
      *base::json::read<Color>(base::json::value_of(Color{ColorMode::Lab, {0.1f, 0.2f, 0.3f, 0}, 0.7f})),
      (Color{ColorMode::Lab, {0.1f, 0.2f, 0.3f, 0}, 0.7f}));

  // The walk visits the floats and fails on one that is not finite, recording its path: the NaN at
  // index 2 gives c[2]. The second check has its own walk, so the first failure can't colour it.
  base::json::FloatWalk walk;
  base::json::walk(walk, Color{ColorMode::Rgb, {1, 0, NAN, 0}, 1});
  EXPECT_TRUE(walk.failed());
  EXPECT_EQ(walk.failure_path(), "c[2]");
  base::json::FloatWalk alpha_walk;
  base::json::walk(alpha_walk, Color{ColorMode::Rgb, {1, 0, 0, 0}, INFINITY});
  EXPECT_EQ(alpha_walk.failure_path(), "alpha");
}

TEST(ColorJson, GradientStopsAndColorWithAmount) {
  using base::json::parse;
  using base::json::read;
  const Color red{ColorMode::Rgb, {1, 0, 0, 0}, 1};
  const Color black{ColorMode::Grayscale, {0, 0, 0, 0}, 0.5f};

  // Each stop is a pair of position and colour. The two colours use the array and object forms to
  // show that both work inside a list, and the integer 0 is read as a float position.
  auto stops = read<GradientStops>(
      *parse(R"([[0, ["Rgb",[1,0,0,0],1]], [0.75, {"mode":"Grayscale","c":[0,0,0,0],"alpha":0.5}]])"));
  ASSERT_TRUE(stops) << stops.error().message();
  EXPECT_EQ(*stops, (GradientStops{{0.0f, red}, {0.75f, black}}));
  EXPECT_EQ(base::json::text_of(GradientStops{{0.25f, red}}),
            R"([[0.25,{"mode":"Rgb","c":[1.0,0.0,0.0,0.0],"alpha":1.0}]])");
  // A list with no stops is valid, not an error.
  EXPECT_EQ(read<GradientStops>(*parse("[]"))->size(), 0u);
  EXPECT_EQ(read<GradientStops>(*parse(R"([[0.5]])")).error().message(),
            "invalid length 1, expected a tuple of size 2");
  EXPECT_EQ(read<GradientStops>(*parse(R"([[0.5, ["Rgb",[1,0,0,0],1], 3]])")).error().message(),
            "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(read<GradientStops>(*parse(R"({"stops": []})")).error().message(),
            "invalid type: map, expected a sequence");

  // The value is optional, with null for none. The pair holds the colour first and the number
  // second, the reverse of a gradient stop.
  EXPECT_EQ(*read<ColorWithAmount>(*parse("null")), std::nullopt);
  EXPECT_EQ(*read<ColorWithAmount>(*parse(R"([["Rgb",[1,0,0,0],1], 0.5])")), (ColorWithAmount{{red, 0.5f}}));
  EXPECT_EQ(read<ColorWithAmount>(*parse(R"([["Rgb",[1,0,0,0],1]])")).error().message(),
            "invalid length 1, expected a tuple of size 2");
  EXPECT_EQ(base::json::text_of(ColorWithAmount{}), "null");
  // Colours are written as objects even though arrays are accepted on reading, and the amount 1 is
  // written as 1.0.
  EXPECT_EQ(base::json::text_of(ColorWithAmount{{black, 1}}),
            R"([{"mode":"Grayscale","c":[0.0,0.0,0.0,0.0],"alpha":0.5},1.0])");
}

}  // namespace
}  // namespace ostrel::color
