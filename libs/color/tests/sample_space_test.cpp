#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/color/sample_space.hpp"

namespace ostrel::color {
namespace {

IccRef icc(cms::Builtin::Id id) {
  return cms::Builtin(id).profile()->to_bytes();
}

const IccRef LINEAR = icc(cms::Builtin::LinearSrgb);
const IccRef ADOBE = icc(cms::Builtin::AdobeRgbCompat);

std::vector<float> carried(const SampleSpace& from, const SampleSpace& to, std::vector<float> in) {
  auto carry = SampleCarry::make(from, to);
  EXPECT_TRUE(carry.has_value());
  if (!carry) return {};
  const std::size_t out_stride = channels(to.mode()) + 1;
  const std::size_t pixels = in.size() / (channels(from.mode()) + 1);
  std::vector<float> out(pixels * out_stride);
  carry->run(in.data(), channels(from.mode()) + 1, out.data(), out_stride, pixels);
  return out;
}

// The depth change's spaces: into 32 bits an RGB or grey space enters linear light through its
// profile, out of them it leaves through the one it entered with; what already holds linear light,
// and the modes without a curve, keep their profile.
TEST(SampleSpace, TheSpaceADepthChangeMakes) {
  const SampleSpace untagged(ColorMode::Rgb, SampleType::U8, nullptr);
  const SampleSpace deep = untagged.at_depth(SampleType::F32);
  EXPECT_TRUE(deep.linear());
  EXPECT_EQ(*deep.icc(), *LINEAR);
  EXPECT_EQ(deep.entered(), nullptr);
  const SampleSpace back = deep.at_depth(SampleType::U8);
  EXPECT_FALSE(back.linear());
  EXPECT_EQ(back.icc(), nullptr);

  const SampleSpace adobe = SampleSpace(ColorMode::Rgb, SampleType::U16, ADOBE).at_depth(SampleType::F32);
  EXPECT_TRUE(adobe.linear());
  EXPECT_EQ(adobe.entered(), ADOBE);
  EXPECT_EQ(adobe.at_depth(SampleType::U8).icc(), ADOBE);
  EXPECT_EQ(adobe.encoded_profile()->description, cms::Builtin(cms::Builtin::AdobeRgbCompat).profile()->description);

  // A 16-bit file tagged with the linear profile already holds light: no curve on the way in.
  const SampleSpace light16(ColorMode::Rgb, SampleType::U16, LINEAR);
  EXPECT_TRUE(light16.linear());
  EXPECT_EQ(light16.at_depth(SampleType::F32).icc(), LINEAR);
  EXPECT_FALSE(SampleCarry::make(light16, light16.at_depth(SampleType::F32))->changes());

  const SampleSpace cmyk = SampleSpace(ColorMode::Cmyk, SampleType::U8, nullptr).at_depth(SampleType::F32);
  EXPECT_FALSE(cmyk.linear());
  EXPECT_EQ(cmyk.icc(), nullptr);
  // Bitmap and Duotone pixels are grey ones, Indexed pixels RGB ones.
  EXPECT_EQ(SampleSpace(ColorMode::Duotone, SampleType::U8, nullptr).mode(), ColorMode::Grayscale);
  EXPECT_EQ(SampleSpace(ColorMode::Indexed, SampleType::U8, nullptr).mode(), ColorMode::Rgb);
  // Light of one mode is light of another.
  EXPECT_TRUE(deep.for_mode(ColorMode::Grayscale).linear());
  EXPECT_FALSE(untagged.for_mode(ColorMode::Grayscale).linear());
  EXPECT_EQ(deep.key(), SampleSpace(ColorMode::Rgb, SampleType::F32, LINEAR).key());
  EXPECT_NE(deep.key(), untagged.key());
}

// Samples carried between spaces: the same colour in each, an 8-bit level back at 8 bits exactly,
// alpha as it was (or 1 where the source has none).
TEST(SampleCarry, TheSameColoursInEverySpace) {
  const SampleSpace rgb8(ColorMode::Rgb, SampleType::U8, nullptr);
  const SampleSpace deep = rgb8.at_depth(SampleType::F32);
  const SampleSpace adobe8(ColorMode::Rgb, SampleType::U8, ADOBE);
  const SampleSpace adobe_deep = adobe8.at_depth(SampleType::F32);
  const SampleSpace grey8(ColorMode::Grayscale, SampleType::U8, nullptr);
  const float mid = 128 / 255.0f;
  // The level in Adobe RGB's linear light: its curve is a power of 563/256.
  const float ADOBE_MID = std::pow(mid, 563 / 256.0f);
  struct Case {
    const char* what;
    SampleSpace from, to;
    std::vector<float> in, want;
    float within;
  };
  const Case cases[] = {
      {"into linear light", rgb8, deep, {mid, 1, 0, 0.5f}, {0.21586f, 1, 0, 0.5f}, 2e-5f},
      {"out of it", deep, rgb8, {0.21586f, 1, 0, 0.25f}, {mid, 1, 0, 0.25f}, 2e-5f},
      {"linear light of another depth is the same light", deep, SampleSpace(ColorMode::Rgb, SampleType::U16, LINEAR),
       {0.3f, 0.2f, 0.1f, 1}, {0.3f, 0.2f, 0.1f, 1}, 0},
      {"through the profile it entered with", adobe_deep, adobe8, {ADOBE_MID, ADOBE_MID, ADOBE_MID, 1},
       {mid, mid, mid, 1}, 2e-5f},
      // Adobe RGB's green lies outside sRGB's gamut: its linear sRGB keeps the place it has there.
      {"a wider gamut into linear light", adobe8, adobe_deep, {0, 1, 0, 1}, {-0.3983f, 1, -0.0429f, 1}, 2e-3f},
      {"linear light of another entered profile holds the same colours", adobe_deep, deep, {0.5f, 0.25f, 0, 1},
       {0.5f, 0.25f, 0, 1}, 0},
      {"into a grey document's grey", rgb8, grey8, {1, 1, 1, 1, 0, 0, 0, 0.5f}, {1, 1, 0, 0.5f}, 2e-3f},
      {"a grey pixel is the same grey", rgb8, grey8, {mid, mid, mid, 1}, {mid, 1}, 2e-3f},
      {"a grey document's grey in RGB", grey8, rgb8, {mid, 0.75f}, {mid, mid, mid, 0.75f}, 2e-3f},
      {"a grey document's grey into RGB linear light", grey8, deep, {mid, 1}, {0.21586f, 0.21586f, 0.21586f, 1},
       2e-3f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<float> got = carried(c.from, c.to, c.in);
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k], c.want[k], c.within) << k;
  }

  // Every 8-bit level of each channel back to itself through linear light.
  std::vector<float> levels;
  for (int v = 0; v < 256; ++v) levels.insert(levels.end(), {v / 255.0f, (255 - v) / 255.0f, v / 255.0f, 1});
  const std::vector<float> round = carried(deep, rgb8, carried(rgb8, deep, levels));
  for (std::size_t k = 0; k < levels.size(); ++k)
    EXPECT_EQ(std::lround(round[k] * 255), std::lround(levels[k] * 255)) << k;

  // And Adobe RGB's own levels, its green outside sRGB's gamut included, through its linear light.
  const std::vector<float> adobe_round = carried(adobe_deep, adobe8, carried(adobe8, adobe_deep, levels));
  for (std::size_t k = 0; k < levels.size(); ++k)
    EXPECT_EQ(std::lround(adobe_round[k] * 255), std::lround(levels[k] * 255)) << k;

  // No alpha in the source: opaque.
  auto carry = SampleCarry::make(rgb8, deep);
  const float in[3] = {1, 0, mid};
  float out[4] = {};
  carry->run(in, 3, out, 4, 1);
  EXPECT_EQ(out[3], 1.0f);

  // Samples of the same meaning need no carry at all.
  EXPECT_FALSE(SampleCarry::make(rgb8, SampleSpace(ColorMode::Rgb, SampleType::U16, icc(cms::Builtin::Srgb)))->changes());
  EXPECT_FALSE(SampleCarry::make(deep, adobe_deep)->changes());
  EXPECT_TRUE(SampleCarry::make(rgb8, adobe8)->changes());
}

}  // namespace
}  // namespace ostrel::color
