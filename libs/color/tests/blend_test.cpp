/*
 * Checks the blend formulas at three levels: single channels, whole RGB triples and rows of
 * pixels. A table pins channel() mode by mode, and hand-worked triples pin the modes that mix
 * channels through luminosity and saturation. The row test then ties the levels together by
 * demanding bit-identical results from blend_rows, blend_rgb_within and, for separable modes,
 * channel. Further tests cover the luminosity and saturation helpers, byte rounding for Xor, and
 * the names used in labels and JSON.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/color/blend.hpp"
#include "ostrel/color/blend_kernels.hpp"
#include "ostrel/color/json.hpp"

namespace ostrel::color::blend {
namespace {

using enum BlendMode;
// A NaN input shows which operand a formula falls back to: Darken and Lighten are expected to
// return the other operand, and Xor to treat it as 0.
constexpr float Q = NAN;

// One call of channel() and its expected result. The ceiling matters for modes that can exceed 1:
// LinearDodge of 0.75 and 0.75 gives 1 under ceiling 1, 1.25 under 1.25, and 1.5 with NO_CEILING.
struct ChannelCase {
  BlendMode mode;
  float base, blend, ceiling, want;
};

// The tests of each formula are made in the written order; cases sit on the boundaries where that
// order decides.
const ChannelCase CHANNEL_CASES[] = {
    {PassThrough, 0.2f, 0.7f, 1, 0.7f},
    {Normal, 0.2f, 0.7f, 1, 0.7f},
    {Dissolve, 0.2f, -3, 1, -3},
    {DarkerColor, 0.2f, 0.7f, 1, 0.7f},
    {LighterColor, 0.9f, 0.1f, 1, 0.1f},
    {Hue, 0.2f, 0.7f, 1, 0.7f},
    {Saturation, 0.2f, 0.7f, 1, 0.7f},
    {Color, 0.2f, 0.7f, 1, 0.7f},
    {Luminosity, 0.2f, 0.7f, 1, 0.7f},
    {Darken, 0.2f, 0.7f, 1, 0.2f},
    {Darken, Q, 0.3f, 1, 0.3f},
    {Darken, 0.3f, Q, 1, 0.3f},
    {Multiply, 0.5f, 0.5f, 1, 0.25f},
    {ColorBurn, 1, 0, 1, 1},
    {ColorBurn, 0.5f, 0, 1, 0},
    {ColorBurn, 0.75f, 0.5f, 1, 0.5f},
    {ColorBurn, 0.2f, 0.1f, 1, 0},
    {LinearBurn, 0.2f, 0.3f, 1, 0},
    {LinearBurn, 0.75f, 0.75f, 1, 0.5f},
    {Lighten, 0.2f, 0.7f, 1, 0.7f},
    {Lighten, Q, 0.3f, 1, 0.3f},
    {Screen, 0.5f, 0.5f, 1, 0.75f},
    {ColorDodge, 0, 1, 1, 0},
    {ColorDodge, 0.5f, 1, 1, 1},
    {ColorDodge, 0.25f, 0.5f, 1, 0.5f},
    {ColorDodge, 0.75f, 0.5f, 1, 1},
    {LinearDodge, 0.75f, 0.75f, 1, 1},
    {LinearDodge, 0.75f, 0.75f, NO_CEILING, 1.5f},
    {LinearDodge, 0.75f, 0.75f, 1.25f, 1.25f},
    {Overlay, 0.25f, 0.5f, 1, 0.25f},
    {Overlay, 0.75f, 0.5f, 1, 0.75f},
    {SoftLight, 0.25f, 0.25f, 1, 0.15625f},
    {SoftLight, 0.25f, 0.75f, 1, 0.375f},
    {SoftLight, -1, 0.75f, 1, -0.5f},
    {HardLight, 0.25f, 0.25f, 1, 0.125f},
    {HardLight, 0.25f, 0.75f, 1, 0.625f},
    {VividLight, 0.5f, 0, 1, 0},
    {VividLight, 0.5f, 1, 1, 1},
    {VividLight, 1, 0.25f, 1, 1},
    {VividLight, 0.75f, 0.25f, 1, 0.5f},
    {VividLight, 0, 0.75f, 1, 0},
    {VividLight, 0.25f, 0.75f, 1, 0.5f},
    {VividLight, 0.99995f, 0.125f, 1, 1.0f - 0.00005f / 0.25f},
    {LinearLight, 0.5f, 0.5f, 1, 0.5f},
    {LinearLight, 0.875f, 0.875f, 1, 1},
    {LinearLight, 0.125f, 0.125f, 1, 0},
    {PinLight, 0.625f, 0.25f, 1, 0.5f},
    {PinLight, 0.25f, 0.75f, 1, 0.5f},
    {PinLight, 0.875f, 0.75f, 1, 0.875f},
    {HardMix, 0.5f, 0.5f, 1, 1},
    {HardMix, 0.4f, 0.5f, 1, 0},
    // The hard-mix ends use 0.9999 and 0.0001 where vivid light uses 1 and 0.
    {HardMix, 0.99995f, 0.125f, 1, 1},
    {HardMix, 0.99995f, 0.0f, 1, 1},
    {HardMix, 0.99995f, 0.00001f, 1, 1},
    {HardMix, 0.00005f, 1, 1, 0},
    {HardMix, 0.5f, 1, 1, 1},
    {Difference, 0.25f, 0.75f, 1, 0.5f},
    {Exclusion, 0.5f, 0.5f, 1, 0.5f},
    {Subtract, 0.25f, 0.75f, 1, 0},
    {Subtract, 0.75f, 0.25f, 1, 0.5f},
    {Divide, 0.2f, 0, 1, 1},
    {Divide, 0, 0, 1, 0},
    {Divide, 0.75f, 0.5f, 1, 1},
    {Divide, 0.75f, 0.5f, NO_CEILING, 1.5f},
    {Reflect, 0.5f, 1, 1, 1},
    {Reflect, 0.5f, 0.5f, 1, 0.5f},
    {Reflect, 0.875f, 0.5f, 1, 1},
    {Glow, 1, 0.5f, 1, 1},
    {Glow, 0.5f, 0.5f, 1, 0.5f},
    {Negation, 0.25f, 0.5f, 1, 0.75f},
    {Negation, 0.875f, 0.875f, 1, 0.25f},
    {Xor, 1, 1, 1, 0},
    {Xor, 1, 0.5f, 1, 127.0f / 255.0f},
    {Xor, 0.5f, 0, 1, 128.0f / 255.0f},
    // 2.5 rounds away from zero to 3, not to the even 2.
    {Xor, 2.5f / 255.0f, 0, 1, 3.0f / 255.0f},
    {Xor, -1, 2, 1, 1},
    {Xor, Q, 1, 1, 1},
    {PaintNetColorBurn, 0.5f, 0, 1, 0},
    {PaintNetColorBurn, 1, 0, 1, 0},
    {PaintNetColorBurn, 0.75f, 0.5f, 1, 0.5f},
    {PaintNetColorBurn, 0.25f, 0.125f, 1, 0},
    {PaintNetColorDodge, 0, 1, 1, 1},
    {PaintNetColorDodge, 0.25f, 0.5f, 1, 0.5f},
    {PaintNetColorDodge, 0.75f, 0.5f, 1, 1},
};

// Besides checking each row, this collects the modes seen, so a mode added to the enumeration
// without a row in the table fails the final count.
TEST(Blend, ChannelTable) {
  std::set<BlendMode> covered;
  for (const auto& c : CHANNEL_CASES) {
    covered.insert(c.mode);
    const float got = channel(c.mode, c.base, c.blend, c.ceiling);
    EXPECT_FLOAT_EQ(got, c.want) << base::enum_name(c.mode) << "(" << c.base << ", " << c.blend << ", "
                                 << c.ceiling << ")";
  }
  EXPECT_EQ(covered.size(), BLEND_MODE_COUNT);
}

// The same inputs go through both entry points: 0.8 / 0.5 is 1.6 from channel() with no ceiling,
// but 1 from the triple. A caller that needs values above 1 from a separable mode therefore can't
// get them from blend_rgb_within.
TEST(Blend, CeilingAppliesOnlyToChannelCalls) {
  // Through the triple the separable modes clip at 1 whatever `within` is.
  EXPECT_EQ(blend_rgb_within(Divide, {0.8f, 0.8f, 0.8f}, {0.5f, 0.5f, 0.5f}, NO_CEILING), (Rgb{1, 1, 1}));
  EXPECT_FLOAT_EQ(channel(Divide, 0.8f, 0.5f, NO_CEILING), 1.6f);
  EXPECT_EQ(blend_rgb_within(LinearDodge, {0.8f, 0, 0.5f}, {0.7f, 0.25f, 0.5f}, NO_CEILING),
            (Rgb{1, 0.25f, 1}));
  EXPECT_FLOAT_EQ(channel(LinearDodge, 0.8f, 0.7f, NO_CEILING), 1.5f);
}

// A tolerance of 0 asks for equal values, and a NaN in either triple fails at any tolerance.
void expect_rgb(const Rgb& got, const Rgb& want, float tol) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], tol) << "channel " << i;
}

TEST(Blend, WholeColourModes) {
  // Red has luminosity 0.3, so moving it to 0.5 adds 0.2 per channel and gives (1.2, 0.2, 0.2).
  // Clipping to 1 pulls each channel towards 0.5 by the factor 0.5 / 0.7, which turns 0.2 into 0.5
  // - 0.3 * 0.5 / 0.7 = 0.2857.
  const Rgb grey{0.5f, 0.5f, 0.5f}, red{1, 0, 0};
  // Color of red over grey: moved to luminosity 0.5, then clipped into 0..within.
  expect_rgb(blend_rgb_within(Color, grey, red, 1), {1, 0.2857f, 0.2857f}, 0.00005f);
  expect_rgb(blend_rgb_within(Color, grey, red, NO_CEILING), {1.2f, 0.2f, 0.2f}, 1e-6f);
  expect_rgb(blend_rgb_within(Luminosity, red, grey, 1), {1, 0.2857f, 0.2857f}, 0.00005f);
  // Nothing of the blend's hue or saturation survives over a grey base.
  for (Rgb blend : {Rgb{0.9f, 0.1f, 0.3f}, Rgb{0, 0, 1}, Rgb{0.2f, 0.6f, 0.4f}}) {
    // The saturation in use is 0 here, so the recoloured triple collapses to equal channels and
    // takes the base's luminosity, 0.5.
    expect_rgb(blend_rgb_within(Hue, grey, blend, 1), grey, 1e-6f);
    // Here the base's own channels are equal, so there is no hue to stretch, however saturated the
    // blend is.
    expect_rgb(blend_rgb_within(Saturation, grey, blend, 1), grey, 1e-6f);
  }
  // Saturation keeps the base hue at the blend's saturation.
  expect_rgb(blend_rgb_within(Saturation, {0.6f, 0.2f, 0.4f}, {0.5f, 0.5f, 0.75f}, 1),
             kernels::set_lum_of({0.25f, 0, 0.125f}, kernels::lum(0.6f, 0.2f, 0.4f), 1), 0);

  // Equal luminosity keeps the base in both directions.
  const Rgb base{1, 1, 0}, blend{1, 1, 0x1p-30f};
  // The tiny blue in `blend` is lost when the float luminosity is summed, so two different colours
  // tie. The assertion guards that premise; without a tie the next two checks would not test which
  // side wins.
  ASSERT_EQ(kernels::lum(base[0], base[1], base[2]), kernels::lum(blend[0], blend[1], blend[2]));
  EXPECT_EQ(blend_rgb_within(DarkerColor, base, blend, 1), base);
  EXPECT_EQ(blend_rgb_within(LighterColor, base, blend, 1), base);
  // Red at luminosity 0.3 is darker than grey at 0.5, so the darker mode keeps the base and the
  // lighter one takes the blend.
  EXPECT_EQ(blend_rgb_within(DarkerColor, red, grey, 1), red);
  EXPECT_EQ(blend_rgb_within(LighterColor, red, grey, 1), grey);
  // Normal passes out-of-range values through unclipped. Just one channel is compared because the
  // triple holds a NaN, which would make a whole comparison fail.
  EXPECT_EQ(blend_rgb_within(Normal, red, Rgb{2, -1, Q}, 1)[1], -1);
}

// set_sat sends the lowest channel to 0, the highest to s and the middle one to s * (mid - min) /
// (max - min). For (0.2, 0.6, 0.4) and s = 0.5 the middle becomes 0.5 * 0.2 / 0.4 = 0.25. The
// cases move the ranks between positions and include ties; three equal channels must give zeros
// rather than a division by zero.
TEST(Blend, SetSatRanksChannels) {
  struct Case {
    Rgb c;
    Rgb want;
  };
  const float s = 0.5f;
  const Case cases[] = {
      {{0.2f, 0.6f, 0.4f}, {0, s, s * 0.2f / 0.4f}},
      {{0.7f, 0.3f, 0.9f}, {s * 0.4f / 0.6f, 0, s}},
      {{0.3f, 0.7f, 0.1f}, {s * 0.2f / 0.6f, s, 0}},
      {{0.9f, 0.3f, 0.5f}, {s, 0, s * 0.2f / 0.6f}},
      {{0.5f, 0.5f, 0.2f}, {s, s, 0}},
      {{0.2f, 0.6f, 0.6f}, {0, s, s}},
      {{0.4f, 0.4f, 0.4f}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.c[0] << " " << c.c[1] << " " << c.c[2]);
    expect_rgb(kernels::set_sat(c.c, s), c.want, 1e-6f);
  }
}

TEST(Blend, SetLumWithinClipsAndDegenerates) {
  // Upper clip towards L with within = 1; none with the largest float.
  expect_rgb(set_lum_within({1, 0, 0}, 0.5f, 1), {1, 0.2857f, 0.2857f}, 0.00005f);
  // The pure shift of 0.2 stays visible here, since no upper limit pulls the channels back.
  expect_rgb(set_lum_within({1, 0, 0}, 0.5f, NO_CEILING), {1.2f, 0.2f, 0.2f}, 1e-6f);
  // Lower clip: (0, 1, 0) at luminosity 0.1 becomes (-0.49, 0.51, -0.49) before clipping.
  Rgb low = set_lum_within({0, 1, 0}, 0.1f, 1);
  EXPECT_NEAR(low[0], 0.0f, 1e-6f);
  EXPECT_NEAR(low[2], 0.0f, 1e-6f);
  // The lower clip scales distances from the luminosity by 0.1 / 0.59, which brings -0.49 to 0 and
  // 0.51 to 0.1 + 0.41 * 0.1 / 0.59, about 0.17.
  EXPECT_NEAR(low[1], 0.1f + 0.1f * 0.41f / 0.59f, 1e-5f);
  // Degenerate cases give grey L: a non-positive luminosity, and a luminosity at or above `within`.
  Rgb dark = set_lum_within({0, 1, 0}, -0.1f, 1);
  EXPECT_EQ(dark[0], dark[1]);
  EXPECT_EQ(dark[1], dark[2]);
  // The grey result keeps the requested luminosity even outside 0..1: -0.1 is not raised to 0, and
  // the 1.5 below is not cut to 1.
  EXPECT_NEAR(dark[0], -0.1f, 1e-6f);
  Rgb bright = set_lum_within({0, 1, 0}, 1.5f, 1);
  EXPECT_EQ(bright[0], bright[1]);
  EXPECT_EQ(bright[1], bright[2]);
  EXPECT_NEAR(bright[0], 1.5f, 1e-6f);
  // Within range: only moved.
  expect_rgb(set_lum_within({0.2f, 0.4f, 0.6f}, kernels::lum(0.3f, 0.5f, 0.7f), 1), {0.3f, 0.5f, 0.7f},
             1e-6f);
}

// The reference clamps first and rounds with std::round, which takes halves away from zero;
// xor_byte has to match it exactly.
TEST(Blend, XorByteRoundsHalvesAwayFromZero) {
  auto reference = [](float v) -> unsigned {
    if (v < 0.0f) v = 0.0f;
    if (v > 1.0f) v = 1.0f;
    return base::saturating_cast<std::uint8_t>(std::round(v * 255.0f));
  };
  // A sweep over the bit patterns of 0..1 plus the ends and the special values.
  for (std::uint32_t u = 0; u <= std::bit_cast<std::uint32_t>(1.0f); u += 251) {
    const float v = std::bit_cast<float>(u);
    ASSERT_EQ(kernels::xor_byte(v), reference(v)) << v;
  }
  for (float v :
       {0.0f, -0.0f, 1.0f, -1.0f, 2.0f, 0.5f / 255.0f, 254.5f / 255.0f, 1e-45f, NO_CEILING, INFINITY}) {
    EXPECT_EQ(kernels::xor_byte(v), reference(v)) << v;
  }
  // NaN passes both clamping comparisons of the reference unchanged, so its expected byte is
  // stated directly instead.
  EXPECT_EQ(kernels::xor_byte(Q), 0);
  // Just below the half step the byte must stay 0; adding 0.5 and truncating could round the float
  // sum up to 1.
  EXPECT_EQ(kernels::xor_byte(std::nextafter(0.5f / 255.0f, 0.0f)), 0);
}

// Comparing bits lets a NaN equal itself and tells -0 from +0, neither of which float equality
// does.
std::uint32_t bits(float f) {
  return std::bit_cast<std::uint32_t>(f);
}

TEST(Blend, RowsEqualPerPixelCallsBitForBit) {
  const float values[] = {-0.5f, 0, 0.0001f, 0.2f, 0.25f, 0.5f, 0.7f, 0.9999f, 1, 1.5f, Q, 1e-30f};
  // An odd count leaves one pixel over from any even-sized batch, so a row kernel's tail handling
  // is exercised too.
  constexpr std::size_t N = 257;
  std::vector<float> base(3 * N), blend(3 * N);
  // A fixed seed makes each run use the same mix of values. Unsigned overflow wraps by definition,
  // and the index comes from the upper bits because the low bits of such a generator repeat
  // quickly.
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < 3 * N; ++i) {
    seed = seed * 1103515245u + 12345u;
    base[i] = values[(seed >> 16) % std::size(values)];
    seed = seed * 1103515245u + 12345u;
    blend[i] = values[(seed >> 16) % std::size(values)];
  }
  for (std::size_t m = 0; m < BLEND_MODE_COUNT; ++m) {
    const auto mode = static_cast<BlendMode>(m);
    for (float within : {1.0f, NO_CEILING, 0.5f}) {
      // The second buffer starts as a copy of the base and serves as both input and output, so
      // blend_rows has to read a pixel before overwriting it.
      std::vector<float> out(3 * N), in_place = base;
      blend_rows(mode, base.data(), blend.data(), out.data(), N, within);
      blend_rows(mode, in_place.data(), blend.data(), in_place.data(), N, within);
      for (std::size_t p = 0; p < N; ++p) {
        const Rgb b{base[3 * p], base[3 * p + 1], base[3 * p + 2]};
        const Rgb s{blend[3 * p], blend[3 * p + 1], blend[3 * p + 2]};
        const Rgb want = blend_rgb_within(mode, b, s, within);
        for (int k = 0; k < 3; ++k) {
          ASSERT_EQ(bits(out[3 * p + k]), bits(want[k])) << base::enum_name(mode) << " pixel " << p;
          ASSERT_EQ(bits(in_place[3 * p + k]), bits(want[k])) << base::enum_name(mode) << " pixel " << p;
          // Separable modes must equal channel() with ceiling 1 for every `within` tried, 0.5 and
          // NO_CEILING included. Whole-colour modes have no per-channel counterpart to compare
          // with.
          if (!kernels::is_whole(mode)) {
            ASSERT_EQ(bits(want[k]), bits(channel(mode, b[k], s[k], 1)));
          }
        }
      }
    }
  }
}

TEST(Blend, NamesAndLabels) {
  EXPECT_EQ(label(PassThrough), "Pass Through");
  EXPECT_EQ(label(LinearDodge), "Linear Dodge (Add)");
  EXPECT_EQ(label(Xor), "XOR");
  EXPECT_EQ(label(PaintNetColorBurn), "Color Burn (Paint.NET)");
  EXPECT_EQ(label(PaintNetColorDodge), "Color Dodge (Paint.NET)");
  EXPECT_EQ(base::enum_name(Xor), "Xor");
  EXPECT_EQ(base::enum_name(PaintNetColorDodge), "PaintNetColorDodge");
  std::set<std::string_view> labels;
  for (std::size_t m = 0; m < BLEND_MODE_COUNT; ++m) labels.insert(label(static_cast<BlendMode>(m)));
  // A set drops duplicates, so the full count proves that no two modes share a label.
  EXPECT_EQ(labels.size(), BLEND_MODE_COUNT);
  // Pins the numeric value, so inserting or reordering modes ahead of this one fails here.
  EXPECT_EQ(static_cast<int>(Negation), 30);
}

// A mode reads from a plain string or from a map whose key is the name and whose value is null.
// Names are case-sensitive, and the exact error texts are part of what is checked.
TEST(BlendJson, NamesAndErrors) {
  using base::json::parse;
  using base::json::read;
  EXPECT_EQ(*read<BlendMode>(*parse(R"("Multiply")")), Multiply);
  EXPECT_EQ(*read<BlendMode>(*parse(R"({"Multiply": null})")), Multiply);
  EXPECT_EQ(*read<BlendMode>(*parse(R"("PaintNetColorDodge")")), PaintNetColorDodge);
  EXPECT_EQ(base::json::text_of(LinearDodge), R"("LinearDodge")");

  const std::string unknown = read<BlendMode>(*parse(R"("multiply")")).error().message();
  // Checking the start and end of the list fixes the order of the names without spelling out all
  // of them.
  EXPECT_TRUE(unknown.starts_with(
      "unknown variant `multiply`, expected one of `PassThrough`, `Normal`, `Dissolve`, "))
      << unknown;
  EXPECT_TRUE(unknown.ends_with("`Xor`, `PaintNetColorBurn`, `PaintNetColorDodge`")) << unknown;
  EXPECT_EQ(read<BlendMode>(*parse("4")).error().message(),
            "invalid type: integer `4`, expected string or map");
  // The name is accepted here; the error concerns the value, which has to be null for a mode
  // without data.
  EXPECT_EQ(read<BlendMode>(*parse(R"({"Multiply": 1})")).error().message(),
            "invalid type: integer `1`, expected unit");
}

}  // namespace
}  // namespace ostrel::color::blend
