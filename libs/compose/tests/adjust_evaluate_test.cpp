/*
 * Checks that colour adjustments give the expected pixels for different sample depths and document
 * modes. Most tests go through eval, which runs apply_in on a single pixel with the tone gamma
 * that gamma_of picks for the depth; tests that need another gamma, a position or many pixels call
 * apply_in themselves. The Lab and CMYK tests build their expected values with the colour
 * conversions, and separate tests feed stored channels and inks straight to the functions that
 * work on them. The last tests compare large buffers with single pixels, and prepared adjustments
 * with direct calls. The tests keep no state of their own between them, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ostrel/color/convert.hpp"
#include "ostrel/compose/adjust/dither.hpp"
#include "ostrel/compose/adjust/evaluate.hpp"
#include "ostrel/compose/adjust/lab_stored_op.hpp"
#include "ostrel/compose/adjust/stored_channels.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"

namespace ostrel::compose::adjust {
namespace {

namespace da = doc::adjust;
namespace convert = color::convert;
using color::ColorMode;
using color::SampleType;

// Empty, like the gamma that gamma_of returns for each depth other than 32-bit.
const std::optional<float> NO_GAMMA;

// The tone gamma a render gives the depth (RGB documents).
std::optional<float> gamma_of(Depth depth) {
  // The mode plays no part here, so eval passes an empty gamma even for an 8-bit greyscale pixel.
  // A test that needs a grey document's gamma has to call apply_in directly.
  return depth == SampleType::F32 ? std::optional(1.0f) : std::nullopt;
}

// The rect must cover as many pixels as the vector holds, here one at the origin. Dithered kinds
// therefore get the offset of position (0, 0). The caller's pixel is a copy and stays unchanged.
Rgba eval(const da::Adjustment& a, Rgba px, Depth depth, ColorMode mode = ColorMode::Rgb) {
  std::vector<Rgba> pixels{px};
  apply_in(a, pixels, {0, 0, 1, 1}, gamma_of(depth), depth, mode);
  return pixels[0];
}

std::string depth_name(Depth d) {
  // The empty depth is tested first; it equals neither U8 nor U16 and would otherwise be labelled
  // 32-bit.
  if (!d) return "none";
  return d == SampleType::U8 ? "8-bit" : d == SampleType::U16 ? "16-bit" : "32-bit";
}

// Compares alpha along with the colours. A tolerance of 0 demands equal values, and a NaN fails at
// any tolerance.
void expect_px_near(const Rgba& got, const Rgba& want, float tol, const std::string& what) {
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " channel " << i;
}

// Black at b stretches the range above it: with b 0.2, an input of 0.6 becomes (0.6 - 0.2) / 0.8 =
// 0.5.
da::Levels levels_in_black(float b) {
  da::Levels l;
  l.master.in_black = b;
  return l;
}

// An identity matrix with k in the fourth column of each row, so a colour passes through shifted
// by the constant. With k 1 the 32-bit case expects 0.2 to become 0.2 + 255/512, about 0.698,
// while the other depths end at 1.
da::ChannelMixer mixer_with_constant(float k) {
  da::ChannelMixer m;
  m.matrix = {{{1, 0, 0, k}, {0, 1, 0, k}, {0, 0, 1, k}}};
  return m;
}

da::ColorLookup swap_lut(bool dither) {
  // Two grid points per axis, red fastest: output (b, g, r).
  std::vector<float> data;
  // Red must be the innermost loop, as the table is read red fastest. The second triple belongs to
  // grid point (1, 0, 0) and holds (0, 0, 1). The mapping is linear, so interpolation between the
  // points is exact: (0.2, 0.4, 0.6) gives (0.6, 0.4, 0.2).
  for (int b = 0; b < 2; ++b)
    for (int g = 0; g < 2; ++g)
      for (int r = 0; r < 2; ++r) data.insert(data.end(), {float(b), float(g), float(r)});
  da::ColorLookup cl;
  // Copies of the adjustment share this one constant table instead of each holding its own
  // samples.
  cl.lut = std::make_shared<const std::vector<float>>(std::move(data));
  cl.size = 2;
  cl.dither = dither;
  return cl;
}

da::BlackWhite black_white() {
  da::BlackWhite bw;
  bw.weights = {40, 60, 40, 60, 20, 80};
  return bw;
}

// One case: the adjustment on one pixel at each depth (8-bit, 16-bit, 32-bit, none).
struct DepthCase {
  std::string name;
  da::Adjustment adjustment;
  Rgba in;
  // Entry d is the result at DEPTHS[d], so the two arrays must keep the same order.
  std::array<Rgba, 4> want;
  // 0 asks for equal values. A negative tolerance makes the loop skip the comparison, for a row
  // whose results are checked separately after it.
  float tol;
};

// For adjustments whose expected result does not depend on the depth.
std::array<Rgba, 4> same(Rgba v) {
  return {v, v, v, v};
}

const Depth DEPTHS[4] = {SampleType::U8, SampleType::U16, SampleType::F32, std::nullopt};

TEST(AdjustEvaluate, EveryKindAtEveryDepth) {
  // Doubling linear light under a 2.2 gamma multiplies the encoded value by 2^(1/2.2), about 1.37,
  // so 0.5 becomes about 0.685.
  const float e1 = 0.5f * std::pow(2.0f, 1 / 2.2f);  // +1 stop in gamma 2.2
  // 0.3337 · 1024 is 341.7 and the fraction is dropped, leaving about 0.3330. Just the 32-bit
  // entry of the monochrome mixer expects this; the other depths keep 0.3337.
  const float mono = 341.0f / 1024.0f;               // 0.3337 truncated to 1/1024
  // The 8-bit level nearest above one half, about 0.502. Rows that quantise their result expect it
  // where others expect 0.5.
  const float g128 = 128.0f / 255.0f;
  const float b1 = 1.0f / 255.0f;
  // Rows differ by depth mostly through clamping. Black at 0.2 takes 1.5 to 1.3 / 0.8 = 1.625 and
  // 0.1 to -0.125 at 32 bits, but to 1 and 0 elsewhere. Brightness +51 adds 51/255 = 0.2, so 0.9
  // reaches 1.1 or stops at 1. The threshold row clamps before weighing: a red of 2 weighs 0.6 at
  // 32 bits and passes 0.5, while a red held to 1 weighs 0.3 and does not.
  std::vector<DepthCase> cases{
      {"invert does not clamp", da::Invert{}, {2, -1, 0.5f, 1}, same({-1, 2, 0.5f, 1}), 0},
      {"legacy brightness 0 contrast 0",
       da::BrightnessContrast{0, 0, true},
       {0.2f, 0.2f, 0.2f, 1},
       same({0.2f, 0.2f, 0.2f, 1}),
       1e-6f},
      {"legacy, float not clamped",
       da::BrightnessContrast{1, 0, true},
       {1.5f, 0.2f, -0.5f, 1},
       {{{1, 0.2f + b1, 0, 1},
         {1, 0.2f + b1, 0, 1},
         {1.5f + b1, 0.2f + b1, -0.5f + b1, 1},
         {1, 0.2f + b1, 0, 1}}},
       1e-6f},
      {"legacy identity keeps values out of range", da::BrightnessContrast{0, 0, true}, {1.5f, 0.2f, -0.5f, 1},
       same({1.5f, 0.2f, -0.5f, 1}), 0},
      {"legacy brightness +51",
       da::BrightnessContrast{51, 0, true},
       {0.9f, 0.2f, 0.5f, 0.5f},
       {{{1, 0.4f, 0.7f, 0.5f}, {1, 0.4f, 0.7f, 0.5f}, {1.1f, 0.4f, 0.7f, 0.5f}, {1, 0.4f, 0.7f, 0.5f}}},
       1e-6f},
      {"modern identity keeps values out of range", da::BrightnessContrast{0, 0, false}, {1.5f, 0.3f, -1, 1},
       same({1.5f, 0.3f, -1, 1}), 0},
      {"levels black point",
       levels_in_black(0.2f),
       {0.6f, 1.5f, 0.1f, 1},
       {{{g128, 1, 0, 1}, {0.5f, 1, 0, 1}, {0.5f, 1.625f, -0.125f, 1}, {0.5f, 1, 0, 1}}},
       1e-4f},
      {"exposure +1 stop",
       da::Exposure{1, 0, 1},
       {0.5f, 0.75f, 0, 1},
       {{{e1, 1, 0, 1}, {e1, 1, 0, 1}, {1, 1.5f, 0, 1}, {e1, 1, 0, 1}}},
       1e-5f},
      {"vibrance saturation +100",
       da::Vibrance{0, 100},
       {0.9f, 0.5f, 0.5f, 1},
       {{{1, 0.5f - 0.5f * 0, 0, 1}, {1, 0, 0, 1}, {1.1848f, 0.3848f, 0.3848f, 1}, {1, 0, 0, 1}}},
       -1},
      {"hue +180 turns red cyan",
       da::HueSaturation{180, 0, 0, false},
       {1, 0, 0, 1},
       same({0, 1, 1, 1}),
       1e-6f},
      {"color balance of zeros", da::ColorBalance{}, {0.1f, 0.5f, 0.9f, 1}, same({0.1f, 0.5f, 0.9f, 1}), 0},
      {"black & white", black_white(), {0.2f, 0.4f, 0.6f, 1}, same({0.36f, 0.36f, 0.36f, 1}), 1e-6f},
      {"photo filter density 0",
       da::PhotoFilter{{1, 0.5f, 0}, 0, false},
       {0.2f, 0.4f, 0.6f, 1},
       same({0.2f, 0.4f, 0.6f, 1}),
       1e-4f},
      {"channel mixer constant 1",
       mixer_with_constant(1),
       {0.2f, 0.4f, 0.6f, 1},
       {{{1, 1, 1, 1},
         {1, 1, 1, 1},
         {0.2f + 255.0f / 512, 0.4f + 255.0f / 512, 0.6f + 255.0f / 512, 1},
         {1, 1, 1, 1}}},
       1e-6f},
      {"monochrome mixer",
       da::ChannelMixer{{{{0.3337f, 0, 0, 0}}}, true},
       {1, 0.5f, 0.5f, 1},
       {{{0.3337f, 0.3337f, 0.3337f, 1},
         {0.3337f, 0.3337f, 0.3337f, 1},
         {mono, mono, mono, 1},
         {0.3337f, 0.3337f, 0.3337f, 1}}},
       0},
      {"color lookup", swap_lut(false), {0.2f, 0.4f, 0.6f, 1}, same({0.6f, 0.4f, 0.2f, 1}), 1e-6f},
      {"posterize 3 near a boundary",
       da::Posterize{3},
       {0.334f, 0.9f, 0, 1},
       {{{0, 1, 0, 1}, {g128, 1, 0, 1}, {0, 1, 0, 1}, {0, 1, 0, 1}}},
       0},
      {"threshold of an over-range red",
       da::Threshold{0.5f},
       {2, 0, 0, 1},
       {{{0, 0, 0, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}, {0, 0, 0, 1}}},
       0},
      {"gradient map black to white",
       da::GradientMap{{{0, {0, 0, 0}}, {1, {1, 1, 1}}}, false, false},
       {0.25f, 0.25f, 0.25f, 1},
       same({0.25f, 0.25f, 0.25f, 1}),
       1e-6f},
      {"reversed gradient map without stops",
       da::GradientMap{{}, true, false},
       {1, 1, 1, 1},
       same({0, 0, 0, 1}),
       1e-6f},
      {"selective reds cyan +100",
       da::SelectiveColor{false, {{{100, 0, 0, 0}}}},
       {1, 0, 0, 1},
       same({0, 0, 0, 1}),
       0},
      {"unsupported", da::Unsupported{"mixr", {1, 2}}, {2, -1, 0.5f, 1}, same({2, -1, 0.5f, 1}), 0},
  };
  for (const DepthCase& c : cases) {
    for (int d = 0; d < 4; ++d) {
      const std::string what = c.name + " at " + depth_name(DEPTHS[d]);
      // Rows with a negative tolerance are still evaluated, so a crash in them would show here.
      const Rgba got = eval(c.adjustment, c.in, DEPTHS[d]);
      if (c.tol < 0) continue;  // checked below
      expect_px_near(got, c.want[static_cast<std::size_t>(d)], c.tol, what);
    }
  }
  // A modern Brightness/Contrast reads its table with the input clamped.
  const da::Adjustment modern = da::BrightnessContrast{10, 0, false};
  for (Depth d : DEPTHS)
    EXPECT_EQ(eval(modern, {1.5f, 0.3f, -1, 1}, d), eval(modern, {1, 0.3f, 0, 1}, d)) << depth_name(d);
  // Vibrance: the red channel is limited to 1 below 32 bits (then encoded with the sRGB curve)
  // and not at 32 bits.
  const da::Adjustment vib = da::Vibrance{0, 100};
  for (Depth d : {Depth(SampleType::U8), Depth(SampleType::U16), Depth()})
    EXPECT_NEAR(eval(vib, {0.9f, 0.5f, 0.5f, 1}, d)[0], 1.0f, 1e-7f) << depth_name(d);
  const Rgba deep = eval(vib, {0.9f, 0.5f, 0.5f, 1}, SampleType::F32);
  // Saturation +100 doubles each channel's distance from the pivot 0.6152. Red lies 0.2848 above
  // it and goes to 1.1848; green lies 0.1152 below it and goes to 0.3848.
  EXPECT_NEAR(deep[0], 0.6152f + 2 * 0.2848f, 1e-4f);
  EXPECT_NEAR(deep[1], 0.6152f - 2 * 0.1152f, 1e-4f);
}

TEST(AdjustEvaluate, DepthSpecificForms) {
  // 32-bit Curves whose channel curves are the identity keep values beyond 0..1; a real master
  // curve goes through its table.
  da::Curves curves;
  // Halves green and leaves the other channels on the identity. Red 1.5 and blue -0.5 therefore
  // survive at 32 bits, while 8-bit gives 1 and 0; green goes from 0.5 to 0.25 at both.
  curves.per_channel[1] = {{0, 0}, {1, 0.5f}};
  const Rgba wide{1.5f, 0.5f, -0.5f, 1};
  expect_px_near(eval(curves, wide, SampleType::F32), {1.5f, 0.25f, -0.5f, 1}, 1e-6f, "float");
  expect_px_near(eval(curves, wide, SampleType::U8), {1, 0.25f, 0, 1}, 1e-6f, "8-bit");
  curves.master = {{0, 0.1f}, {1, 1}};
  // The input 1.5 lies past the end of the table, whose last point is 1.
  EXPECT_LE(eval(curves, wide, SampleType::F32)[0], 1.0f);

  // Black & White tint: 8/16-bit keep the colour within 1, 32-bit does not.
  da::BlackWhite bw = black_white();
  bw.weights = {100, 100, 100, 100, 100, 100};
  bw.tint = Rgb{1, 0.5f, 0};
  const Rgba light{0.9f, 0.9f, 0.9f, 1};
  const Rgba low = eval(bw, light, SampleType::U8);
  const Rgba high = eval(bw, light, SampleType::F32);
  EXPECT_LE(std::max({low[0], low[1], low[2]}), 1.0f);
  EXPECT_GT(high[0], 1.0f);
  // The tint's luminance is 0.3 + 0.59 · 0.5 = 0.595, which is 0.305 short of the grey. Adding
  // that to each channel gives (1.305, 0.805, 0.305), whose weighted sum is 0.9 again although red
  // is above 1.
  EXPECT_NEAR(0.3f * high[0] + 0.59f * high[1] + 0.11f * high[2], 0.9f, 1e-5f);
  // At 32 bits the tint is the Color blend over the grey with no ceiling, in linear light as in values
  // that are their own display: the luminance difference is added to the tint and only what falls
  // below 0 is pulled in. #c04000 over #808080 and #c0c0c0, through the sRGB curve.
  const auto decode = [](float level) {
    // The sRGB curve from a 0 to 255 level to linear light; encode is its inverse. The 32-bit
    // evaluation with gamma 1 works on linear values, so both the tint and the grey must be
    // decoded first.
    const float v = level / 255.0f;
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
  };
  const auto encode = [](float v) {
    return 255.0f * (v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f);
  };
  bw.tint = Rgb{decode(192), decode(64), decode(0)};
  struct Tinted {
    float grey;
    Rgb levels;
  };
  // For level 128 the linear grey is about 0.216 and the tint's luminance about 0.188, so about
  // 0.0275 is added. Red goes from 0.527 to 0.555, which encodes to 196.4, and blue from 0 to
  // 0.0275, which encodes to about 46.
  for (const Tinted& t : {Tinted{128, {196.4f, 79.3f, 46.1f}}, Tinted{192, {239.3f, 167.7f, 157.3f}}}) {
    SCOPED_TRACE(t.grey);
    const float grey = decode(t.grey);
    const Rgba linear = eval(bw, {grey, grey, grey, 1}, SampleType::F32);
    // The expected levels are rounded to one decimal, hence a tolerance just above half of 0.1.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(encode(linear[i]), t.levels[i], 0.06f) << "channel " << i;
  }
  bw.tint = Rgb{0.5f, 0.2f, 0.05f};
  std::vector<Rgba> own{{0.5f, 0.5f, 0.5f, 1}};
  // Called directly because eval would pass gamma 1 for 32-bit. The same rule now works on the
  // values as they are: the tint's luminance is 0.2735, so 0.2265 is added to each channel and red
  // becomes 0.7265.
  apply_in(bw, own, {0, 0, 1, 1}, std::nullopt, SampleType::F32, ColorMode::Rgb);
  expect_px_near(own[0], {0.7265f, 0.4265f, 0.2765f, 1}, 1e-5f, "float of its own display");
  // A dark grey under a bright tint: the channels the difference takes below 0 are pulled in to
  // keep the grey's luminance.
  bw.tint = Rgb{1, 0.9f, 0.1f};
  // The tint's luminance is 0.842, so 0.792 is taken from each channel and leaves about (0.208,
  // 0.108, -0.692). Blue is the one that has to be pulled in, and the weighted sum must still be
  // 0.05.
  const Rgba dark = eval(bw, {0.05f, 0.05f, 0.05f, 1}, SampleType::F32);
  EXPECT_GE(std::min({dark[0], dark[1], dark[2]}), -1e-6f);
  EXPECT_NEAR(0.3f * dark[0] + 0.59f * dark[1] + 0.11f * dark[2], 0.05f, 1e-5f);

  // Photo Filter: 32-bit works on the stored values without clamping. At full density a grey
  // takes the filter's linear colour.
  const da::PhotoFilter warm{{1, 0.5f, 0}, 1, false};
  const Rgba hot = eval(warm, {1.5f, 1.5f, 1.5f, 1}, SampleType::F32);
  EXPECT_NEAR(hot[0], 1.5f, 1e-4f);
  // 0.2140411 is the sRGB value 0.5 in linear light, so green ends near 0.321 while red keeps the
  // full 1.5.
  EXPECT_NEAR(hot[1], 1.5f * 0.2140411f, 1e-4f);
  EXPECT_LE(eval(warm, {1.5f, 1.5f, 1.5f, 1}, SampleType::U8)[0], 1.0f);
  // With preserved luminosity the 8-bit result keeps the pixel's luminosity.
  const Rgba kept = eval(da::PhotoFilter{{1, 0.5f, 0}, 1, true}, {0.4f, 0.5f, 0.6f, 1}, SampleType::U8);
  // The pixel's weighted sum is 0.12 + 0.295 + 0.066 = 0.481, before and after the filter.
  EXPECT_NEAR(0.3f * kept[0] + 0.59f * kept[1] + 0.11f * kept[2], 0.3f * 0.4f + 0.59f * 0.5f + 0.11f * 0.6f,
              1e-5f);

  // The tone gamma of grey-class documents changes Exposure's linear light.
  std::vector<Rgba> px{{0.5f, 0.5f, 0.5f, 1}};
  // Gamma 1.732 gives 0.5 · 2^(1/1.732), about 0.746, where the 2.2 of the table above gives
  // 0.685. eval would pass no gamma at 8 bits and could not show the difference.
  apply_in(da::Exposure{1, 0, 1}, px, {0, 0, 1, 1}, 1.732f, SampleType::U8, ColorMode::Grayscale);
  EXPECT_NEAR(px[0][0], 0.5f * std::pow(2.0f, 1 / 1.732f), 1e-5f);
}

TEST(AdjustEvaluate, TransparentPixelsAreNeverTouched) {
  const std::vector<da::Adjustment> kinds{da::BrightnessContrast{20, 30, false},
                                          da::BrightnessContrast{20, 30, true},
                                          levels_in_black(0.2f),
                                          da::Curves{{{0, 0.2f}, {1, 1}}, {}, da::ToneSpace::Rgb, {}, false},
                                          da::Exposure{1, 0.1f, 1.2f},
                                          da::Vibrance{50, 20},
                                          da::HueSaturation{30, 20, 10, false},
                                          da::HueSaturation{30, 20, 10, true},
                                          da::ColorBalance{{10, 0, 0}, {0, 20, 0}, {0, 0, 30}, false},
                                          black_white(),
                                          da::PhotoFilter{{1, 0.5f, 0}, 0.5f, true},
                                          mixer_with_constant(0.5f),
                                          swap_lut(true),
                                          da::Invert{},
                                          da::Posterize{4},
                                          da::Threshold{0.5f},
                                          da::GradientMap{{}, true, true},
                                          da::SelectiveColor{true, {{{10, 20, 30, 40}}}},
                                          da::Unsupported{}};
  // An alpha of 0 and a negative one both count as transparent. The first pixel also has colours
  // outside 0..1, so a kind that merely clamped it would be caught.
  const Rgba hidden[2] = {{2, -1, 0.5f, 0}, {0.3f, 0.3f, 0.3f, -1}};
  for (const da::Adjustment& a : kinds)
    for (ColorMode mode : {ColorMode::Rgb, ColorMode::Cmyk, ColorMode::Lab, ColorMode::Grayscale})
      for (Depth d : DEPTHS)
        for (const Rgba& px : hidden) {
          const Rgba got = eval(a, px, d, mode);
          // Compares the bytes, which also tells -0 from 0; a comparison of the float values would
          // not.
          ASSERT_EQ(std::memcmp(&got, &px, sizeof px), 0) << a.display_name() << " " << depth_name(d);
          // Visible pixels keep their alpha.
          ASSERT_EQ(eval(a, {0.3f, 0.6f, 0.2f, 0.25f}, d, mode)[3], 0.25f) << a.display_name();
        }
}

TEST(AdjustEvaluate, LabDocuments) {
  const Rgba px{0.6f, 0.4f, 0.3f, 1};
  // Levels in RGB space: the RGB evaluation; in Lab space: on lightness with the difference rule.
  da::Levels levels;
  levels.per_channel[0].in_white = 0.8f;  // red, or L
  EXPECT_EQ(eval(levels, px, SampleType::U16, ColorMode::Lab),
            eval(levels, px, SampleType::U16, ColorMode::Rgb));
  levels.space = da::ToneSpace::Lab;
  const Rgba lab_result = eval(levels, px, SampleType::U16, ColorMode::Lab);
  const auto before = convert::srgb_to_lab(px[0], px[1], px[2]);
  const auto after = convert::srgb_to_lab(lab_result[0], lab_result[1], lab_result[2]);
  // White at 0.8 divides the lightness by 0.8 and stops at 100: an L of 50 would give 62.5, and
  // one of 90 would give 112.5 and be cut to 100.
  EXPECT_NEAR(after[0], std::min(before[0] / 0.8f, 100.0f), 0.2f);
  EXPECT_NEAR(after[1], before[1], 1.0f);
  EXPECT_EQ(lab_result, eval(levels, px, SampleType::U16, ColorMode::Rgb));  // Lab space anywhere

  // Invert of a neutral grey: 16-bit keeps it neutral, 8-bit moves a and b half a step.
  const Rgba grey{0.5f, 0.5f, 0.5f, 1};
  // At 16 bits the neutral point of a and b maps onto itself when inverted, so the grey stays
  // grey.
  const Rgba inv16 = eval(da::Invert{}, grey, SampleType::U16, ColorMode::Lab);
  const auto lab16 = convert::srgb_to_lab(inv16[0], inv16[1], inv16[2]);
  EXPECT_NEAR(lab16[1], 0.0f, 1e-3f);
  const Rgba inv8 = eval(da::Invert{}, grey, SampleType::U8, ColorMode::Lab);
  const auto lab8 = convert::srgb_to_lab(inv8[0], inv8[1], inv8[2]);
  // The 8-bit neutral is level 128, and 255 - 128 is 127, one level lower, which reads as an a of
  // -1.
  EXPECT_NEAR(lab8[1], -1.0f, 0.05f);
  const auto grey_lab = convert::srgb_to_lab(0.5f, 0.5f, 0.5f);
  // Lightness inverts to 100 - L: about 53.4 becomes 46.6.
  EXPECT_NEAR(lab16[0], 100.0f - grey_lab[0], 1e-2f);

  // Threshold on lightness: mid grey (L 53.4) against 0.5.
  EXPECT_EQ(eval(da::Threshold{0.5f}, grey, SampleType::U8, ColorMode::Lab), (Rgba{1, 1, 1, 1}));
  // The same grey counts as 0.534, so raising the threshold from 0.5 to 0.6 turns the result from
  // white to black.
  EXPECT_EQ(eval(da::Threshold{0.6f}, grey, SampleType::U8, ColorMode::Lab), (Rgba{0, 0, 0, 1}));

  // Gradient Map by lightness: pure blue (L 29.6) maps to 0.296 on a black-to-white map, where the
  // RGB weights give 0.11.
  const da::GradientMap ramp{{{0, {0, 0, 0}}, {1, {1, 1, 1}}}, false, false};
  const float l_blue = convert::srgb_to_lab(0, 0, 1)[0] / 100.0f;
  expect_px_near(eval(ramp, {0, 0, 1, 1}, SampleType::U8, ColorMode::Lab), {l_blue, l_blue, l_blue, 1}, 1e-6f,
                 "lab");
  expect_px_near(eval(ramp, {0, 0, 1, 1}, SampleType::U8), {0.11f, 0.11f, 0.11f, 1}, 1e-6f, "rgb");

  // Brightness on lightness only, so a neutral stays neutral.
  const Rgba bright = eval(da::BrightnessContrast{40, 0, false}, grey, SampleType::U8, ColorMode::Lab);
  EXPECT_GT(bright[0], 0.5f);
  // Equal red and blue show that a and b did not move along with the lightness.
  EXPECT_NEAR(bright[0], bright[2], 1e-3f);
  expect_px_near(eval(da::BrightnessContrast{0, 0, true}, px, SampleType::U8, ColorMode::Lab), px, 1e-5f,
                 "legacy 0");

  // Kinds without a Lab form take the RGB evaluation.
  const da::HueSaturation hs{180, 0, 0, false};
  EXPECT_EQ(eval(hs, px, SampleType::U8, ColorMode::Lab), eval(hs, px, SampleType::U8));
}

TEST(AdjustEvaluate, CmykDocuments) {
  const Rgba px{0.6f, 0.4f, 0.3f, 1};
  // Colorize: the RGB evaluation. Without colorize: through the inverted inks.
  const da::HueSaturation colorize{200, 50, 0, true};
  EXPECT_EQ(eval(colorize, px, SampleType::U8, ColorMode::Cmyk), eval(colorize, px, SampleType::U8));
  const da::HueSaturation shift{60, 0, 0, false};
  auto ink = convert::rgb_to_cmyk(px[0], px[1], px[2]);
  std::vector<std::array<float, 4>> inks{ink};
  // Works in place, so inks[0] holds the adjusted inks from here on. The steps around it are the
  // expected route: RGB to inks, the adjustment on the inks, and back. The tolerance of 0 below
  // requires eval to give the same floats.
  apply_cmy(shift, inks);
  const auto want = convert::cmyk_to_rgb(inks[0][0], inks[0][1], inks[0][2], inks[0][3]);
  expect_px_near(eval(shift, px, SampleType::U8, ColorMode::Cmyk), {want[0], want[1], want[2], 1}, 0, "cmy");

  // Stored-channel kinds: the inks are inverted, not the RGB.
  ink = convert::rgb_to_cmyk(px[0], px[1], px[2]);
  // Black is inverted along with the three colours, so the result is not the plain RGB inverse.
  const auto inverted = convert::cmyk_to_rgb(1 - ink[0], 1 - ink[1], 1 - ink[2], 1 - ink[3]);
  expect_px_near(eval(da::Invert{}, px, SampleType::U8, ColorMode::Cmyk),
                 {inverted[0], inverted[1], inverted[2], 1}, 0, "invert");
  // A white pixel above the threshold must become bare paper, so the expected colour comes from
  // converting four zero inks instead of being written as 1, 1, 1.
  const auto paper = convert::cmyk_to_rgb(0, 0, 0, 0);
  expect_px_near(eval(da::Threshold{0.5f}, {1, 1, 1, 1}, SampleType::U8, ColorMode::Cmyk),
                 {paper[0], paper[1], paper[2], 1}, 0, "threshold");

  // Curves in CMYK space acting on black only: the difference rule moves the RGB.
  da::Curves k_only;
  k_only.space = da::ToneSpace::Cmyk;
  // With no black ink the curve reads 1 - 0 = 1 and returns 0.7, which stands for 0.3 of black
  // ink.
  k_only.black = {{0, 0}, {1, 0.7f}};  // the curve works on 1 - ink: this one adds black ink
  // The document is RGB here: the curve's own space is what sends it through the inks.
  const Rgba darker = eval(k_only, px, SampleType::U8, ColorMode::Rgb);
  EXPECT_LT(darker[0], px[0]);
  EXPECT_LT(darker[2], px[2]);

  // Brightness/Contrast through the ink table.
  const Rgba b = eval(da::BrightnessContrast{60, 0, false}, px, SampleType::U8, ColorMode::Cmyk);
  EXPECT_GT(b[0] + b[1] + b[2], px[0] + px[1] + px[2]);
}

TEST(AdjustStoredChannels, Rules) {
  struct Case {
    const char* name;
    da::Adjustment adjustment;
    ColorMode mode;
    Depth depth;
    // Values as stored, in channel order: lightness, a, b for Lab and the four inks for CMYK.
    // stored_channels overwrites its argument, so the loop works on a copy of in.
    std::vector<float> in, want;
  };
  // The neutral value of a stored a or b channel, level 128 of 255.
  const float n = 128.0f / 255.0f;
  // Inverting n at 8 bits gives 1 - 128/255 = 127/255. At 16 bits the sum is 256/255 instead, so n
  // returns itself, and 1.2, first held to 1, gives 1/255. Posterize on inks works on the
  // complement: ink 0.2 is 0.8 of light, goes to 1 and comes back as no ink. A Lab threshold drops
  // the colour by setting a and b to n.
  const std::vector<Case> cases{
      {"8-bit Lab invert",
       da::Invert{},
       ColorMode::Lab,
       SampleType::U8,
       {0.3f, n, n},
       {0.7f, 127.0f / 255, 127.0f / 255}},
      {"16-bit Lab invert",
       da::Invert{},
       ColorMode::Lab,
       SampleType::U16,
       {0.3f, n, 1.2f},
       {0.7f, n, 1.0f / 255}},
      {"float Lab invert", da::Invert{}, ColorMode::Lab, SampleType::F32, {0.3f, n, n}, {0.7f, n, n}},
      {"CMYK invert clamps",
       da::Invert{},
       ColorMode::Cmyk,
       SampleType::F32,
       {1.5f, 0, 0.25f, -1},
       {0, 1, 0.75f, 1}},
      {"CMYK posterize works on 1 - ink",
       da::Posterize{2},
       ColorMode::Cmyk,
       SampleType::U8,
       {0.2f, 0.8f, 0, 1},
       {0, 1, 0, 1}},
      {"Lab posterize", da::Posterize{2}, ColorMode::Lab, SampleType::U8, {0.2f, 0.8f, n}, {0, 1, 1}},
      {"CMYK threshold on paper",
       da::Threshold{0.5f},
       ColorMode::Cmyk,
       SampleType::U8,
       {0, 0, 0, 0},
       {0, 0, 0, 0}},
      {"CMYK threshold on black",
       da::Threshold{0.5f},
       ColorMode::Cmyk,
       SampleType::U8,
       {0, 0, 0, 1},
       {0, 0, 0, 1}},
      {"Lab threshold",
       da::Threshold{0.5f},
       ColorMode::Lab,
       SampleType::U8,
       {0.51f, 0.1f, 0.9f, 0.7f},
       {1, n, n, 0}},
      {"Lab threshold below",
       da::Threshold{0.5f},
       ColorMode::Lab,
       SampleType::U8,
       {0.49f, 0.1f, 0.9f},
       {0, n, n}},
      {"other kinds unchanged",
       da::Exposure{1, 0, 1},
       ColorMode::Cmyk,
       SampleType::U8,
       {0.1f, 0.2f, 0.3f, 0.4f},
       {0.1f, 0.2f, 0.3f, 0.4f}},
  };
  for (const Case& c : cases) {
    std::vector<float> v = c.in;
    stored_channels(c.adjustment, c.mode, c.depth, v);
    // Stops the test on a changed size, since the loop below indexes want by the size of v.
    ASSERT_EQ(v.size(), c.want.size());
    for (std::size_t i = 0; i < v.size(); ++i)
      EXPECT_NEAR(v[i], c.want[i], 1e-6f) << c.name << " value " << i;
  }
}

TEST(AdjustLabStoredOp, WhichKindsHaveOneAndWhatTheyDo) {
  da::Levels rgb_levels;
  // Levels start in RGB space, and a null result means the kind has no operation on stored Lab
  // values. The same kind gets one below once its space is set to Lab.
  EXPECT_EQ(lab_stored_op(rgb_levels, SampleType::U8), nullptr);
  EXPECT_EQ(lab_stored_op(da::Exposure{}, SampleType::U8), nullptr);
  EXPECT_EQ(lab_stored_op(da::HueSaturation{}, SampleType::U8), nullptr);

  const float n = 128.0f / 255.0f;
  da::Levels lab_levels;
  lab_levels.space = da::ToneSpace::Lab;
  lab_levels.per_channel[0].in_white = 0.5f;
  std::array<float, 3> v{0.25f, n, n};
  (*lab_stored_op(lab_levels, std::nullopt))(v);
  // White at 0.5 doubles the lightness, 0.25 to 0.5, while a and b stay neutral.
  EXPECT_NEAR(v[0], 0.5f, 1e-6f);
  EXPECT_NEAR(v[1], n, 1e-6f);

  v = {0.4f, 0.3f, 0.7f};
  (*lab_stored_op(da::BrightnessContrast{0, 0, true}, SampleType::U8))(v);
  EXPECT_NEAR(v[0], 0.4f, 1e-6f);
  EXPECT_EQ(v[1], 0.3f);

  // Modern brightness: the exact curve, then contrast, clamped.
  v = {0.1f, n, n};
  (*lab_stored_op(da::BrightnessContrast{150, 0, false}, SampleType::U8))(v);
  // The lightness rises from 0.1 to about 0.26.
  EXPECT_NEAR(v[0], 0.1f * 2.599609375f, 1e-6f);
  v = {0.9f, n, n};
  (*lab_stored_op(da::BrightnessContrast{0, 50, false}, SampleType::U8))(v);
  EXPECT_GT(v[0], 0.9f);

  // Many at once give what one at a time gives.
  const auto thr = lab_stored_op(da::Threshold{0.5f}, SampleType::U16);
  std::vector<std::array<float, 3>> many{{0.6f, 0.1f, 0.2f}, {0.4f, 0.9f, 0.9f}};
  thr->apply(many);
  // Besides sending lightness to 0 or 1, the threshold replaces a and b with the neutral value,
  // whatever they held.
  EXPECT_EQ(many[0], (std::array<float, 3>{1, n, n}));
  EXPECT_EQ(many[1], (std::array<float, 3>{0, n, n}));
  v = {0.3f, n, n};
  (*lab_stored_op(da::Invert{}, SampleType::U16))(v);
  EXPECT_NEAR(v[1], n, 1e-6f);
}

TEST(AdjustApplyCmy, InvertsInksThroughRgbAndKeepsBlack) {
  // The second entry lies outside 0..1 on purpose of the clamp: cyan 1.3 must become 1 and magenta
  // -0.2 must become 0, while black keeps its 2.0.
  std::vector<std::array<float, 4>> inks{{0.2f, 0.5f, 0.9f, 0.4f}, {1.3f, -0.2f, 0.5f, 2.0f}};
  // An adjustment that changes nothing still clamps the inks; black is untouched.
  apply_cmy(da::Unsupported{}, inks);
  EXPECT_NEAR(inks[0][0], 0.2f, 1e-6f);
  EXPECT_EQ(inks[1][0], 1.0f);
  EXPECT_EQ(inks[1][1], 0.0f);
  EXPECT_EQ(inks[1][3], 2.0f);

  // Color Balance toward red (cyan-red +) lightens red, i.e. takes cyan ink away.
  da::ColorBalance cb;
  cb.midtones = {50, 0, 0};
  std::vector<std::array<float, 4>> mid{{0.5f, 0.5f, 0.5f, 0.1f}};
  apply_cmy(cb, mid);
  EXPECT_LT(mid[0][0], 0.5f);
  // The bracket is zero, so magenta is expected to stay at 0.5, give or take 0.02.
  EXPECT_NEAR(mid[0][1], 0.5f - (0.5f - 0.5f), 0.02f);
  EXPECT_EQ(mid[0][3], 0.1f);
}

TEST(AdjustEvaluate, LargeBuffersMatchPixelByPixel) {
  const geom::Rect rect{-3, 5, 317, 205};  // 320 × 200, spread over the pool
  std::vector<Rgba> pixels(static_cast<std::size_t>(rect.area()));
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // The ramp repeats after 977 pixels, which does not divide evenly into rows of 320, so
    // neighbouring rows differ. Each thirteenth pixel is transparent, which puts skipped pixels
    // among the adjusted ones.
    const float t = static_cast<float>(i % 977) / 976.0f;
    pixels[i] = {t, 1 - t, std::fmod(t * 7, 1.0f), i % 13 == 0 ? 0.0f : 1.0f};
  }
  const std::vector<std::pair<da::Adjustment, ColorMode>> cases{
      {da::GradientMap{{{0, {0, 0, 0}}, {1, {1, 0.5f, 0}}}, false, true}, ColorMode::Rgb},
      {swap_lut(true), ColorMode::Rgb},
      {da::HueSaturation{40, 30, 0, false}, ColorMode::Cmyk},
      {da::Posterize{5}, ColorMode::Lab},
      {da::Curves{{{0, 0.1f}, {0.5f, 0.6f}, {1, 0.9f}}, {}, da::ToneSpace::Rgb, {}, false}, ColorMode::Rgb},
  };
  for (const auto& [a, mode] : cases) {
    std::vector<Rgba> whole = pixels;
    apply_in(a, whole, rect, std::nullopt, SampleType::U8, mode);
    const std::size_t w = rect.width();
    for (std::size_t i = 0; i < pixels.size(); i += 131) {
      // Turns the index back into a document position: 393 is column 73 of row 1, so x is 70 and y
      // is 6. The dithered cases depend on it, and a one-pixel call at another position could give
      // a different colour.
      const std::int32_t x = rect.x0 + static_cast<std::int32_t>(i % w);
      const std::int32_t y = rect.y0 + static_cast<std::int32_t>(i / w);
      std::vector<Rgba> one{pixels[i]};
      apply_in(a, one, {x, y, x + 1, y + 1}, std::nullopt, SampleType::U8, mode);
      // Asks for exact equality, so splitting the work over the pool must not change a single
      // value.
      ASSERT_EQ(whole[i], one[0]) << a.display_name() << " pixel " << i;
    }
  }
}

TEST(AdjustEvaluate, DitherFollowsTheDocumentPosition) {
  const da::GradientMap grey{{}, false, true};  // no stops: grey by luminance, dithered
  // Three pixels wide and one high, starting at x 1 and y 2, so pixel i lies at (1 + i, 2). This
  // overload takes no rect; the position comes from the buffer.
  Buffer b = Buffer::transparent({1, 2, 4, 3});
  for (Rgba& p : b.pixels) p = {0.5f, 0.5f, 0.5f, 1};
  apply_in(grey, b, std::nullopt, SampleType::U8, ColorMode::Rgb);
  for (int i = 0; i < 3; ++i)
    EXPECT_FLOAT_EQ(b.pixels[static_cast<std::size_t>(i)][0], 0.5f + dither_offset(1 + i, 2));
}

TEST(AdjustEvaluate, PreparedAndRepeatedCallsAgree) {
  // Calls with different tables in turn (the memo must not mix them up).
  const da::Adjustment a = levels_in_black(0.2f), b = levels_in_black(0.4f);
  // The two black points alternate and must keep their own results: 0.6 gives 0.4 / 0.8 = 0.5 with
  // the first and 0.2 / 0.6 = 1/3 with the second. Later rounds repeat calls whose tables may
  // already be held.
  for (int round = 0; round < 3; ++round) {
    EXPECT_NEAR(eval(a, {0.6f, 0.6f, 0.6f, 1}, std::nullopt)[0], 0.5f, 1e-5f);
    EXPECT_NEAR(eval(b, {0.6f, 0.6f, 0.6f, 1}, std::nullopt)[0], 1.0f / 3.0f, 1e-5f);
    EXPECT_NEAR(eval(a, {0.6f, 0.6f, 0.6f, 1}, SampleType::F32)[0], 0.5f, 1e-6f);
  }
  const PreparedAdjustment p(a, std::nullopt, SampleType::U8, ColorMode::Rgb);
  std::vector<Rgba> px{{0.6f, 0.3f, 0.9f, 1}};
  std::vector<Rgba> same_px = px;
  p.apply(px, {0, 0, 1, 1});
  apply_in(a, same_px, {0, 0, 1, 1}, std::nullopt, SampleType::U8, ColorMode::Rgb);
  // Preparing once and applying later must equal the direct call exactly.
  EXPECT_EQ(px, same_px);

  EXPECT_TRUE(
      PreparedAdjustment(da::Unsupported{}, NO_GAMMA, SampleType::U8, ColorMode::Rgb).changes_nothing());
  EXPECT_TRUE(
      PreparedAdjustment(da::ColorLookup{}, NO_GAMMA, SampleType::U8, ColorMode::Rgb).changes_nothing());
  // Default Levels are an identity with gamma 1 at 32 bits as well as without a gamma at 8 bits.
  EXPECT_TRUE(PreparedAdjustment(da::Levels{}, 1.0f, SampleType::F32, ColorMode::Rgb).changes_nothing());
  EXPECT_TRUE(PreparedAdjustment(da::Levels{}, NO_GAMMA, SampleType::U8, ColorMode::Rgb).changes_nothing());
  // The counterpart to the checks above: a real black point must not be reported as an identity.
  EXPECT_FALSE(PreparedAdjustment(a, NO_GAMMA, SampleType::U8, ColorMode::Rgb).changes_nothing());
}

}  // namespace
}  // namespace ostrel::compose::adjust
