#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/cms/transform.hpp"
#include "ostrel/cms/write.hpp"
#include "ostrel/color/linear_light.hpp"

namespace ostrel::color::light {
namespace {

// The curve in double precision, as the standard writes it.
double srgb_to_linear(double x) { return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4); }

// Grey takes the tone curve RGB does: an untagged grey file is sGray to every reader.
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
    const double want = srgb_to_linear(c.encoded);
    const float linear = decode(c.curve, static_cast<float>(c.encoded));
    EXPECT_NEAR(linear, want, 2e-7);
    EXPECT_NEAR(encode(c.curve, linear), c.encoded, 3e-7);
  }
  EXPECT_NEAR(decode(Curve::Srgb, 128 / 255.0f), 0.21586, 1e-5);
  EXPECT_NEAR(decode(Curve::Gray, 128 / 255.0f), 0.21586, 1e-5);
  EXPECT_TRUE(cms::Profile::same_colors(*encoded_profile(Curve::Gray), *cms::Builtin(cms::Builtin::SGray).profile()));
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
  EXPECT_NEAR(grey[0], 1.055 * std::pow(0.5, 1 / 2.4) - 0.055, 2e-7);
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


// A colour given to a document becomes the samples the 8-bit document would have held for it: in a
// 32-bit document of linear light decoded as the samples were on their way in (through the profile
// it entered with, else the curve; grey documents take the colour's grey first), elsewhere as it is.
TEST(ColorIntake, DecodesOnlyWhereTheSamplesHoldLinearLight) {
  const auto bytes = [](const cms::ProfilePtr& p) { return *p->to_bytes(); };
  const std::vector<std::uint8_t> linear_rgb = bytes(cms::Builtin(cms::Builtin::LinearSrgb).profile());
  const std::vector<std::uint8_t> linear_grey = bytes(cms::builtin::linear_gray());
  const std::vector<std::uint8_t> srgb = bytes(cms::Builtin(cms::Builtin::Srgb).profile());
  const std::vector<std::uint8_t> adobe = bytes(cms::Builtin(cms::Builtin::AdobeRgbCompat).profile());
  const std::vector<std::uint8_t> sgray = bytes(cms::Builtin(cms::Builtin::SGray).profile());
  const std::vector<std::uint8_t> dot_gain = bytes(cms::Builtin(cms::Builtin::DotGain20).profile());
  const std::array<float, 4> colour{0.75f, 0.5f, 0.25f, 0.4f};
  const double luma = 0.299 * 0.75 + 0.587 * 0.5 + 0.114 * 0.25;
  const double grey = srgb_to_linear(luma), dot_grey = std::pow(luma, 1.732);
  struct Case {
    const char* name;
    ColorMode mode;
    SampleType depth;
    std::vector<std::uint8_t> icc, entered;
    std::array<double, 3> want;
    double tolerance;
  };
  const std::array<double, 3> same{0.75, 0.5, 0.25};
  const std::array<double, 3> decoded{srgb_to_linear(0.75), srgb_to_linear(0.5), srgb_to_linear(0.25)};
  const Case cases[] = {
      {"8-bit", ColorMode::Rgb, SampleType::U8, {}, {}, same, 0},
      {"16-bit of linear light", ColorMode::Rgb, SampleType::U16, linear_rgb, {}, same, 0},
      {"32-bit untagged", ColorMode::Rgb, SampleType::F32, {}, {}, same, 0},
      {"32-bit sRGB", ColorMode::Rgb, SampleType::F32, srgb, {}, same, 0},
      {"32-bit linear", ColorMode::Rgb, SampleType::F32, linear_rgb, {}, decoded, 2e-7},
      {"32-bit linear, was sRGB", ColorMode::Rgb, SampleType::F32, linear_rgb, srgb, decoded, 2e-7},
      {"32-bit linear, was unreadable", ColorMode::Rgb, SampleType::F32, linear_rgb, {1, 2, 3}, decoded, 2e-7},
      {"32-bit grey", ColorMode::Grayscale, SampleType::F32, linear_grey, {}, {grey, grey, grey}, 2e-7},
      {"32-bit grey, was sGray", ColorMode::Grayscale, SampleType::F32, linear_grey, sgray, {grey, grey, grey}, 2e-7},
      {"32-bit grey, was Dot Gain 20%", ColorMode::Grayscale, SampleType::F32, linear_grey, dot_gain,
       {dot_grey, dot_grey, dot_grey}, 1e-4},
      {"32-bit CMYK", ColorMode::Cmyk, SampleType::F32, linear_rgb, {}, same, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ColorIntake intake = ColorIntake::of(c.mode, c.depth, c.icc, c.entered);
    EXPECT_EQ(intake.decodes(), c.tolerance > 0);
    const std::array<float, 4> got = intake.rgba(colour);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], c.want[k], c.tolerance) << k;
    EXPECT_EQ(got[3], colour[3]);
    std::vector<std::array<float, 4>> row(3, colour);
    intake.rgba(row);
    for (const auto& px : row) EXPECT_EQ(px, got);
    // And back: the colour that was given (a grey document's grey).
    const std::array<float, 4> again = intake.given(got);
    const float grey8 = 0.299f * 0.75f + 0.587f * 0.5f + 0.114f * 0.25f;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(again[k], c.mode == ColorMode::Grayscale ? grey8 : colour[k], std::max(2e-6, c.tolerance)) << k;
    EXPECT_EQ(again[3], colour[3]);
  }

  // Adobe RGB's green is its own, outside sRGB's gamut, in linear sRGB.
  const ColorIntake wide = ColorIntake::of(ColorMode::Rgb, SampleType::F32, linear_rgb, adobe);
  const std::array<float, 3> green = wide.rgb({0, 1, 0});
  EXPECT_NEAR(green[0], -0.3983, 2e-3);
  EXPECT_NEAR(green[1], 1.0, 2e-3);
  EXPECT_NEAR(green[2], -0.0429, 2e-3);
  std::vector<std::array<float, 4>> row(2, {0, 1, 0, 1});
  wide.rgba(row);
  EXPECT_EQ(row[1], (std::array<float, 4>{green[0], green[1], green[2], 1}));
  const std::array<float, 4> back = wide.given({green[0], green[1], green[2], 1});
  // Near zero the profile's curve is steep: a rounding of the linear value is a fraction of a level.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], k == 1 ? 1.0 : 0.0, 1e-3) << k;

  // Keys tell apart intakes that take colours differently, for the caches that hold what they made.
  const ColorIntake none, curve = ColorIntake::of(ColorMode::Rgb, SampleType::F32, linear_rgb, srgb);
  const ColorIntake grey_curve = ColorIntake::of(ColorMode::Grayscale, SampleType::F32, linear_grey, {});
  EXPECT_EQ(none.key(), 0u);
  EXPECT_EQ(curve, ColorIntake::through_curve(Curve::Srgb));
  EXPECT_NE(curve, grey_curve);
  EXPECT_NE(curve, wide);
  EXPECT_NE(none, wide);
}

// A colour given to a document becomes the one its records keep, and comes back as it was given: an
// RGB-class colour keeps its mode, a grey one stays grey (its grey alone through the curve), one of
// another mode becomes the RGB colour of its linear light; nothing changes where nothing decodes.
TEST(ColorIntake, StoredColoursAndBack) {
  const auto bytes = [](const cms::ProfilePtr& p) { return *p->to_bytes(); };
  const std::vector<std::uint8_t> linear_rgb = bytes(cms::Builtin(cms::Builtin::LinearSrgb).profile());
  const std::vector<std::uint8_t> linear_grey = bytes(cms::builtin::linear_gray());
  const ColorIntake rgb32 = ColorIntake::of(ColorMode::Rgb, SampleType::F32, linear_rgb, {});
  const ColorIntake grey32 = ColorIntake::of(ColorMode::Grayscale, SampleType::F32, linear_grey, {});
  const ColorIntake rgb8 = ColorIntake::of(ColorMode::Rgb, SampleType::U8, {}, {});
  const Color lab{ColorMode::Lab, {0.5f, 0.6f, 0.3f, 0}, 0.5f};
  const std::array<float, 3> lab_rgb = lab.to_rgb();
  struct Case {
    const char* name;
    const ColorIntake& intake;
    Color given;
    Color want;
  };
  const float d75 = srgb_to_linear(0.75), d25 = srgb_to_linear(0.25), d5 = srgb_to_linear(0.5);
  const Case cases[] = {
      {"8-bit RGB",
       rgb8,
       {ColorMode::Rgb, {0.75f, 0.25f, 0.5f, 0}, 1},
       {ColorMode::Rgb, {0.75f, 0.25f, 0.5f, 0}, 1}},
      {"8-bit Lab", rgb8, lab, lab},
      {"32-bit RGB",
       rgb32,
       {ColorMode::Rgb, {0.75f, 0.25f, 0.5f, 0}, 0.4f},
       {ColorMode::Rgb, {d75, d25, d5, 0}, 0.4f}},
      {"32-bit Indexed",
       rgb32,
       {ColorMode::Indexed, {0.75f, 0.25f, 0.5f, 0}, 1},
       {ColorMode::Indexed, {d75, d25, d5, 0}, 1}},
      {"32-bit grey in RGB",
       rgb32,
       {ColorMode::Grayscale, {0.75f, 0, 0, 0}, 1},
       {ColorMode::Grayscale, {d75, 0, 0, 0}, 1}},
      {"32-bit grey",
       grey32,
       {ColorMode::Grayscale, {0.75f, 0, 0, 0}, 1},
       {ColorMode::Grayscale, {d75, 0, 0, 0}, 1}},
      {"32-bit Lab",
       rgb32,
       lab,
       {ColorMode::Rgb,
        {static_cast<float>(srgb_to_linear(lab_rgb[0])), static_cast<float>(srgb_to_linear(lab_rgb[1])),
         static_cast<float>(srgb_to_linear(lab_rgb[2])), 0},
        0.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Color got = c.intake.stored(c.given);
    EXPECT_EQ(got.mode, c.want.mode);
    EXPECT_EQ(got.alpha, c.want.alpha);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got.c[k], c.want.c[k], 2e-6) << k;
    // Shown again, as given: a colour of another mode as the RGB colour that stands for it.
    const Color back = c.intake.shown(got);
    const Color was = c.given.mode == ColorMode::Lab && c.intake.decodes()
                          ? Color{ColorMode::Rgb, {lab_rgb[0], lab_rgb[1], lab_rgb[2], 0}, lab.alpha}
                          : c.given;
    EXPECT_EQ(back.mode, was.mode);
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(back.c[k], was.c[k], 2e-6) << k;
  }
  // An adjustment's RGB colour, channel by channel even in a grey document, which keeps its hue.
  const std::array<float, 3> tint{0.75f, 0.25f, 0.5f};
  for (const ColorIntake* intake : {&rgb32, &grey32}) {
    const std::array<float, 3> stored = intake->stored_rgb(tint);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(stored[k], srgb_to_linear(tint[k]), 2e-7) << k;
    const std::array<float, 3> back = intake->shown_rgb(stored);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], tint[k], 2e-6) << k;
  }
  EXPECT_EQ(rgb8.stored_rgb(tint), tint);
}

// The way between a profile and the linear profile of its space: none where the curve stands for it.
TEST(ColorIntake, ProfileLightOnlyForAnotherProfileOfTheSpace) {
  const auto bytes = [](const cms::ProfilePtr& p) { return *p->to_bytes(); };
  const std::vector<std::uint8_t> adobe = bytes(cms::Builtin(cms::Builtin::AdobeRgbCompat).profile());
  struct None {
    Curve curve;
    std::vector<std::uint8_t> profile;
  };
  const None nones[] = {{Curve::Srgb, {}},
                        {Curve::Srgb, bytes(cms::Builtin(cms::Builtin::Srgb).profile())},
                        {Curve::Srgb, {1, 2, 3}},
                        {Curve::Srgb, bytes(cms::builtin::linear_gray())},
                        {Curve::Gray, {}},
                        {Curve::Gray, bytes(cms::Builtin(cms::Builtin::SGray).profile())},
                        {Curve::Gray, adobe}};
  for (const None& none : nones) {
    const auto through = profile_light(none.curve, none.profile, true);
    ASSERT_TRUE(through);
    EXPECT_FALSE(*through);
  }
  // The working grey is a profile of its own, no longer what the curve stands for.
  const auto dot_gain = profile_light(Curve::Gray, bytes(cms::Builtin(cms::Builtin::DotGain20).profile()), true);
  ASSERT_TRUE(dot_gain && *dot_gain);
  const auto in = profile_light(Curve::Srgb, adobe, true), out = profile_light(Curve::Srgb, adobe, false);
  ASSERT_TRUE(in && *in && out && *out);
  // There and back gives the colour again.
  float c[16] = {0.2f, 0.9f, 0.4f}, linear[16] = {}, again[16] = {};
  (**in)->pipeline.eval(c, linear);
  (**out)->pipeline.eval(linear, again);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(again[k], c[k], 1e-5) << k;
}

// A 32-bit document's files hold its light in the linear form of the profile it entered with: a
// form with that profile's colorants and white and no tone curve, which carries the profile itself,
// so that reading it gives back those very bytes and light that went into the form comes out as it
// went in. A document that entered untagged, or is no RGB or grey one, has no form; a form whose
// carried profile does not make it reads as any other profile.
TEST(FileLight, TheLinearFormCarriesTheProfileItWasMadeOf) {
  const auto adobe = cms::Builtin(cms::Builtin::AdobeRgbCompat).profile()->to_bytes();
  const auto linear = linear_profile(Curve::Srgb)->to_bytes();
  const auto light = file_light(ColorMode::Rgb, *linear, *adobe);
  ASSERT_TRUE(light && light->profile && light->into);
  const auto form = cms::Profile::parse(*light->profile);
  ASSERT_TRUE(form);
  const auto entered = cms::Profile::parse(*adobe);
  EXPECT_EQ(form->colorants, entered->colorants);
  ASSERT_TRUE(form->trc);
  for (const cms::Curve& c : *form->trc) EXPECT_NEAR(c.eval64(0.3), 0.3, 1e-6);
  EXPECT_FALSE(cms::Profile::same_colors(*form, *linear_profile(Curve::Srgb)));

  const auto back = read_light(ColorMode::Rgb, *light->profile);
  ASSERT_TRUE(back && back->out);
  EXPECT_EQ(back->entered, *adobe);
  // Saturated Adobe green lies outside sRGB: negative in linear sRGB, and there again after the file.
  std::vector<float> pixels = {0.2f, 0.5f, 0.8f, 1.0f, -0.3f, 1.1f, -0.05f, 0.5f};
  const std::vector<float> want = pixels;
  light->into->apply(pixels, 4);
  EXPECT_GT(std::abs(pixels[0] - want[0]), 1e-3f);
  back->out->apply(pixels, 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) EXPECT_NEAR(pixels[i], want[i], 2e-5f) << i;

  // Grey: the form has the colours of linear grey, so the samples stay; the profile still comes back.
  const auto grey = cms::Builtin(cms::Builtin::GrayGamma22).profile()->to_bytes();
  const auto grey_light = file_light(ColorMode::Grayscale, *linear_profile(Curve::Gray)->to_bytes(), *grey);
  ASSERT_TRUE(grey_light);
  EXPECT_FALSE(grey_light->into);
  const auto grey_back = read_light(ColorMode::Grayscale, *grey_light->profile);
  ASSERT_TRUE(grey_back);
  EXPECT_FALSE(grey_back->out);
  EXPECT_EQ(grey_back->entered, *grey);

  EXPECT_FALSE(file_light(ColorMode::Rgb, *linear, {}));
  EXPECT_FALSE(file_light(ColorMode::Cmyk, *linear, *adobe));
  EXPECT_FALSE(file_light(ColorMode::Rgb, *adobe, *adobe));  // the samples are no linear light
  EXPECT_FALSE(read_light(ColorMode::Rgb, *linear));
  EXPECT_FALSE(read_light(ColorMode::Rgb, *adobe));
  // The form of Adobe RGB carrying a profile of other primaries: the tag says nothing of these
  // samples.
  cms::Profile other = *entered;
  other.colorants = cms::Builtin(cms::Builtin::ProPhotoCompat).profile()->colorants;
  const std::vector<std::uint8_t> other_bytes = cms::write::encode(other);
  ASSERT_EQ(other_bytes.size(), adobe->size());
  std::vector<std::uint8_t> forged(light->profile->begin(), light->profile->end());
  const auto at = std::search(forged.begin(), forged.end(), adobe->begin(), adobe->end());
  ASSERT_NE(at, forged.end());
  std::copy(other_bytes.begin(), other_bytes.end(), at);
  EXPECT_FALSE(read_light(ColorMode::Rgb, forged));
}

}  // namespace
}  // namespace ostrel::color::light
