#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/color/linear_light.hpp"

namespace ostrel::color::light {
namespace {

// The curves in double precision, as the standards write them.
double srgb_to_linear(double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); }
double gray_to_linear(double x) { return std::pow(x, 1.732); }

TEST(LinearLight, CurvesFollowTheirFormulasBothWays) {
  struct Case {
    Curve curve;
    double encoded;
  };
  const Case cases[] = {
      {Curve::Srgb, 0.0},   {Curve::Srgb, 128 / 255.0}, {Curve::Srgb, 0.04045}, {Curve::Srgb, 0.02},
      {Curve::Srgb, 1.0},   {Curve::Gray, 0.0},         {Curve::Gray, 128 / 255.0}, {Curve::Gray, 1.0},
      {Curve::Gray, 0.001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.curve == Curve::Srgb ? "sRGB " : "grey ") << c.encoded);
    const double want = c.curve == Curve::Srgb ? srgb_to_linear(c.encoded) : gray_to_linear(c.encoded);
    const float linear = decode(c.curve, static_cast<float>(c.encoded));
    EXPECT_NEAR(linear, want, 2e-7);
    EXPECT_NEAR(encode(c.curve, linear), c.encoded, 3e-7);
  }
  EXPECT_NEAR(decode(Curve::Srgb, 128 / 255.0f), 0.21586, 1e-5);
  EXPECT_NEAR(decode(Curve::Gray, 128 / 255.0f), 0.3031, 1e-4);
}

// Outside 0..1: decoding starts at zero and has no ceiling; an encoding for a file keeps what lies
// outside (mirrored below zero, NaN as it is) for the quantiser to clip and the warnings to tell,
// while the depth change stores 0..1.
TEST(LinearLight, WhatLiesOutsideTheUnitRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (Curve curve : {Curve::Srgb, Curve::Gray}) {
    EXPECT_EQ(decode(curve, -0.2f), 0.0f);
    EXPECT_EQ(decode(curve, nan), 0.0f);
    EXPECT_GT(decode(curve, 1.5f), 1.5f);
    EXPECT_GT(encode(curve, 1.7f), 1.0f);
    EXPECT_EQ(encode(curve, -0.25f), -encode(curve, 0.25f));
    EXPECT_TRUE(std::isnan(encode(curve, nan)));

    std::vector<float> px = {1.7f, -0.2f, nan, 0.5f};
    encode_samples(curve, px, 4, 3, true);
    EXPECT_EQ(px, (std::vector<float>{1.0f, 0.0f, 0.0f, 0.5f}));
  }
}

// Only the colour samples of each pixel take the curve.
TEST(LinearLight, SamplesKeepTheirAlpha) {
  std::vector<float> rgba = {0.5f, 0.5f, 0.5f, 0.5f, 1.0f, 0.0f, 0.25f, 0.75f};
  decode_samples(Curve::Srgb, rgba, 4, 3);
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    const double before = std::vector<double>{0.5, 0.5, 0.5, 0.5, 1.0, 0.0, 0.25, 0.75}[i];
    EXPECT_NEAR(rgba[i], i % 4 == 3 ? before : srgb_to_linear(before), 2e-7) << i;
  }
  std::vector<float> grey = {0.5f, 0.5f};
  encode_samples(Curve::Gray, grey, 2, 1, false);
  EXPECT_NEAR(grey[0], std::pow(0.5, 1 / 1.732), 2e-7);
  EXPECT_EQ(grey[1], 0.5f);
}

TEST(LinearLight, WhichDocumentsHoldLinearLight) {
  const auto bytes = [](const cms::ProfilePtr& p) { return *p->to_bytes(); };
  const std::vector<std::uint8_t> linear_rgb = bytes(cms::Builtin(cms::Builtin::LinearSrgb).profile());
  const std::vector<std::uint8_t> linear_grey = bytes(cms::builtin::linear_gray());
  // The same colours in other bytes: a profile of its own description.
  cms::Profile renamed = *cms::Builtin(cms::Builtin::LinearSrgb).profile();
  renamed.forget_encoding();
  renamed.description = "scene linear";
  const std::vector<std::uint8_t> renamed_bytes = *cms::Profile::with_encoded_bytes(renamed).to_bytes();
  ASSERT_NE(renamed_bytes, linear_rgb);
  struct Case {
    ColorMode mode;
    std::vector<std::uint8_t> icc;
    bool linear;
  };
  const Case cases[] = {
      {ColorMode::Rgb, linear_rgb, true},
      {ColorMode::Rgb, renamed_bytes, true},
      {ColorMode::Rgb, {}, false},
      {ColorMode::Rgb, bytes(cms::Builtin(cms::Builtin::Srgb).profile()), false},
      {ColorMode::Rgb, bytes(cms::Builtin(cms::Builtin::AcesCg).profile()), false},
      {ColorMode::Rgb, {1, 2, 3}, false},
      {ColorMode::Rgb, linear_grey, false},
      {ColorMode::Grayscale, linear_grey, true},
      {ColorMode::Grayscale, bytes(cms::Builtin(cms::Builtin::DotGain20).profile()), false},
      {ColorMode::Cmyk, linear_rgb, false},
      {ColorMode::Lab, linear_rgb, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.mode) << " " << c.icc.size() << " bytes");
    EXPECT_EQ(holds_linear_light(c.mode, c.icc), c.linear);
  }
}

}  // namespace
}  // namespace ostrel::color::light
