// CMYK images turned into sRGB for formats that cannot hold CMYK: the profile chosen, alpha and
// sample types kept, the refusals, and the colours held against lcms2's transicc with the same
// profile, intent and black-point compensation.

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "ostrel/base/testing/peers.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/io/flat.hpp"

namespace ostrel::io {
namespace {

using codecs::ChannelLayout;
using codecs::SampleType;

// Inks in the order C, M, Y, K, as fractions: bare paper, the four inks alone, a mixture, and all
// inks in full.
const std::vector<std::vector<float>> PATCHES = {{0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0},
                                                 {0, 0, 1, 0}, {0, 0, 0, 1}, {0.3f, 0.6f, 0.1f, 0.2f},
                                                 {1, 1, 1, 1}};

// Lays the patches out as one row of seven pixels. With alpha, patch i gets i / 10, so alphas run
// from 0 to 0.6 and a value attached to the wrong pixel shows up.
codecs::Image cmyk(SampleType sample, bool alpha = false, std::optional<test::Bytes> icc = std::nullopt) {
  std::vector<float> samples;
  for (std::size_t i = 0; i < PATCHES.size(); ++i) {
    samples.insert(samples.end(), PATCHES[i].begin(), PATCHES[i].end());
    if (alpha) samples.push_back(static_cast<float>(i) / 10.0f);
  }
  auto image =
      codecs::Image::from_normalized(static_cast<std::uint32_t>(PATCHES.size()), 1,
                                     alpha ? ChannelLayout::CmykA : ChannelLayout::Cmyk, sample, samples);
  image->icc_profile = std::move(icc);
  return std::move(*image);
}

TEST(CmykToSrgb, ProfilesLayoutsAndSampleTypes) {
  const auto builtin = flat::cmyk_image_to_srgb(cmyk(SampleType::U8));
  ASSERT_TRUE(builtin) << builtin.error().message();
  EXPECT_EQ(builtin->layout, ChannelLayout::Rgb);
  EXPECT_EQ(builtin->sample, SampleType::U8);
  // The result is tagged with the sRGB profile it was converted to, not left untagged.
  EXPECT_EQ(builtin->icc_profile, *cms::Builtin(cms::Builtin::Srgb).profile()->to_bytes());
  EXPECT_EQ(std::vector<std::uint8_t>(builtin->pixels.begin(), builtin->pixels.begin() + 3),
            (std::vector<std::uint8_t>{255, 255, 255}));  // no ink is paper white
  // A profile of another colour space, or one that does not parse, is passed over.
  const test::Bytes rgb_icc = test::read_bytes(test::testdata("icc/sRGB-v4.icc"));
  // Equal pixels show that both fall back to the same conversion as an image without a profile,
  // instead of failing.
  for (const test::Bytes& other : {rgb_icc, test::Bytes{1, 2, 3}}) {
    const auto ignored = flat::cmyk_image_to_srgb(cmyk(SampleType::U8, false, other));
    ASSERT_TRUE(ignored);
    EXPECT_EQ(ignored->pixels, builtin->pixels);
  }

  const auto with_alpha = flat::cmyk_image_to_srgb(cmyk(SampleType::U16, true));
  ASSERT_TRUE(with_alpha);
  EXPECT_EQ(with_alpha->layout, ChannelLayout::Rgba);
  EXPECT_EQ(with_alpha->sample, SampleType::U16);
  const std::vector<float> values = with_alpha->to_normalized();
  // Alpha passes through unchanged by the colour conversion, to within one 16-bit step.
  for (std::size_t i = 0; i < PATCHES.size(); ++i)
    EXPECT_NEAR(values[i * 4 + 3], static_cast<float>(i) / 10.0f, 1.0f / 65535) << i;

  // Half floats are accepted, but the result is widened to 32-bit float.
  auto half = cmyk(SampleType::F32).convert(ChannelLayout::Cmyk, SampleType::F16);
  const auto wide = flat::cmyk_image_to_srgb(half);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->sample, SampleType::F32);

  // Five columns and no rows: an empty image converts successfully, and its layout still changes
  // to RGB.
  auto empty = codecs::Image::from_raw(5, 0, ChannelLayout::Cmyk, SampleType::U8, {});
  const auto nothing = flat::cmyk_image_to_srgb(*empty);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->layout, ChannelLayout::Rgb);
  EXPECT_TRUE(nothing->pixels.empty());

  // Seven CMYK pixels of 8 bits are 28 bytes, while two rows would need 56. The size has to be
  // checked before the pixels are read.
  codecs::Image short_rows = cmyk(SampleType::U8);
  short_rows.height = 2;  // claims a second row it does not hold
  EXPECT_EQ(flat::cmyk_image_to_srgb(short_rows).error().message(),
            "unsupported: CMYK image data is shorter than its dimensions");
}

TEST(CmykToSrgb, MatchesLcmsWithTheEmbeddedProfile) {
  const std::string profile = test::testdata("icc/CGATS001Compat-v2-micro.icc").string();
  OSTREL_NEED_PEERS("transicc");
  const auto ours = flat::cmyk_image_to_srgb(cmyk(SampleType::U8, false, test::read_bytes(profile)));
  ASSERT_TRUE(ours) << ours.error().message();
  // Guards the comparison below: the embedded profile must give other colours than the built-in
  // one, or it was not used.
  EXPECT_NE(ours->pixels, flat::cmyk_image_to_srgb(cmyk(SampleType::U8))->pixels);

  // transicc takes inks as percentages, so 0.3 is sent as 30, one patch to a line.
  std::string input;
  for (const auto& p : PATCHES)
    input += fmt::format("{} {} {} {}\n", p[0] * 100, p[1] * 100, p[2] * 100, p[3] * 100);
  // Here -t1 asks for relative colorimetric intent, -b for black-point compensation and -n for
  // terse output that can be parsed. Changing the intent or compensation on one side alone would
  // make the two results differ.
  const std::string command =
      "printf '" + input + "' | transicc -i '" + profile + "' -o '*sRGB' -t1 -b -n 2>/dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe)) out += buf;
  pclose(pipe);
  std::istringstream lines(out);
  std::vector<double> theirs;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream v(line);
    double r, g, b;
    // Lines that do not start with three numbers are skipped; the count below then catches a patch
    // that gave no result.
    if (v >> r >> g >> b) theirs.insert(theirs.end(), {r, g, b});
  }
  ASSERT_EQ(theirs.size(), PATCHES.size() * 3) << out;
  // Both lists hold R, G, B for each patch in turn, so one index serves both. transicc's values
  // are clamped because 8-bit samples cannot leave 0..255, and a difference of 3 levels is
  // allowed.
  for (std::size_t i = 0; i < theirs.size(); ++i)
    EXPECT_NEAR(ours->pixels[i], std::clamp(theirs[i], 0.0, 255.0), 3.0) << "sample " << i;
}

}  // namespace
}  // namespace ostrel::io
