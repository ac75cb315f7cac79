// Colour range weights at the points where their formulas change.
#include <gtest/gtest.h>

#include <cmath>

#include "ostrel/algo/selection/color_range.hpp"

namespace ostrel::algo::selection {
namespace {

// Feeds single pixels and tiny pictures to the colour range functions and compares the weights,
// from 0 to 1, with values worked out by hand. Small wrappers such as this one pass one pixel as a
// span and take the first weight of the result. The box tests cover the Lab range, its limits by
// place and its shrinking by subtract; the others cover sampled colours, hue, tone and skin.
float lab_weight(const Pixel4& p, const LabRange& r, bool quantised, float fuzziness,
                 const Localization* loc = nullptr) {
  return color_range_lab(std::span(&p, 1), 1, r, quantised, loc, fuzziness)[0];
}

TEST(ColorRange, LabBoxWithFuzziness) {
  const LabRange box{50, -10, -10, 60, 10, 10};
  EXPECT_EQ(lab_weight({55, 0, 0, 1}, box, false, 40), 1.0f);
  // Five L units are 12.75 on a 0 to 255 scale. With the falloff written out in expect below, t is
  // about 0.3175 and f about 0.798, and floor(256 * f) is 204.
  EXPECT_EQ(lab_weight({45, 0, 0, 1}, box, false, 40), 204.0f / 255.0f);
  // A fully transparent pixel gets no weight even inside the box.
  EXPECT_EQ(lab_weight({55, 0, 0, 0}, box, false, 40), 0.0f);
  // With no fuzziness the edge lies between 10.4 and 10.6, not at 10 itself.
  EXPECT_EQ(lab_weight({55, 10.4f, 0, 1}, box, false, 0), 1.0f);
  EXPECT_EQ(lab_weight({55, 10.6f, 0, 1}, box, false, 0), 0.0f);
  EXPECT_EQ(lab_weight({55, 0, 0, 1}, box, false, std::nanf("")), 1.0f);
  // Quantised: one unit above the box counts 1.5, one below 0.5, each times 3 in the distance.
  const float above = lab_weight({55, 11, 0, 1}, box, true, 10);
  const float below = lab_weight({55, -11, 0, 1}, box, true, 10);
  auto expect = [](float d) {
    const float t = d / (10.0f * 256.0f / 255.0f);
    // The two curves meet at t = 0.5 with the value 0.5. For d = 4.5, t is about 0.448 and f about
    // 0.598, which gives 153 / 255. The cap is needed because f = 1 would give 256.
    const float f = t <= 0.5f ? 1 - 2 * t * t : t < 1 ? 2 * (1 - t) * (1 - t) : 0;
    return std::min(std::max(std::floor(256 * f), 0.0f), 255.0f) / 255.0f;
  };
  EXPECT_EQ(above, expect(4.5f));
  EXPECT_EQ(below, expect(1.5f));
}

TEST(ColorRange, Localisation) {
  const LabRange box{0, -128, -128, 100, 127, 127};
  const std::vector<Pixel4> px(9, Pixel4{50, 0, 0, 1});
  // The box takes in every colour here, so only the distance from the point (1, 1) can lower a
  // weight, and neighbours one pixel away already get 0.
  const Localization loc{0.5f, {{1, 1}}};
  const auto w = color_range_lab(px, 3, box, false, &loc, 20);
  EXPECT_EQ(w[4], 1.0f);
  EXPECT_EQ(w[1], 0.0f);
  EXPECT_EQ(w[0], 0.0f);
}

TEST(ColorRange, SubtractMovesOneFace) {
  const LabRange box{20, -10, -10, 80, 10, 10};
  // The nearer face moves: L 30 is 10 from the minimum and 50 from the maximum, a 5 is nearer to
  // the maximum, and NaN leaves b alone.
  const LabRange inside = box.subtract({30, 5, std::nanf("")}, 40);
  EXPECT_EQ(inside.min_l, 30);
  EXPECT_EQ(inside.max_l, 80);
  EXPECT_EQ(inside.max_a, 5);
  EXPECT_EQ(inside.min_a, -10);
  EXPECT_EQ(inside.min_b, -10);
  EXPECT_EQ(box.subtract({200, 0, 0}, 40).max_l, 80);
  EXPECT_EQ(box.subtract({10, 11, -100}, 0), (LabRange{20, -10, -10, 80, 10, 10}));
  // A sample just below the box on L: one step of fuzziness / 2.55 / 5 moves the minimum above it.
  const float u = 40.0f / 2.55f / 5.0f;
  EXPECT_FLOAT_EQ(box.subtract({19, 0.0f, 0.0f}, 40).min_l, 19 + u);
}

TEST(ColorRange, SampledColours) {
  const std::vector<ColorSample> samples{{std::nullopt, {0.5f, 0.5f, 0.5f}}};
  const std::vector<Pixel4> px{{0.5f, 0.5f, 0.5f, 1}, {0.5f + 0.9f / 255, 0.5f, 0.5f, 1}, {0.5f + 1.5f / 255, 0.5f, 0.5f, 1}};
  const auto w = color_range_samples(px, 3, samples, false, 0, 1);
  EXPECT_EQ(w[0], 1.0f);
  EXPECT_GT(w[1], 0.0f);
  EXPECT_EQ(w[2], 0.0f);
  const std::vector<ColorSample> placed{{std::pair{0.0f, 0.0f}, {0.5f, 0.5f, 0.5f}}};
  const auto near = color_range_samples(std::vector<Pixel4>(4, Pixel4{0.5f, 0.5f, 0.5f, 1}), 2, placed, true, 10, 2);
  EXPECT_EQ(near[0], 1.0f);
  EXPECT_FLOAT_EQ(near[1], 0.5f);
  // The weight falls linearly over a range of 2 pixels: the neighbour at distance 1 keeps 0.5, the
  // diagonal one at sqrt(2) about 0.29.
  EXPECT_FLOAT_EQ(near[3], 1.0f - std::sqrt(2.0f) / 2.0f);
}

TEST(ColorRange, HueToneAndSkin) {
  auto hue = [](Pixel4 p, float c) { return hue_range(std::span(&p, 1), c)[0]; };
  EXPECT_EQ(hue({1, 0, 0, 1}, 0), 1.0f);
  EXPECT_EQ(hue({1, 1, 0, 1}, 0), 0.0f);
  EXPECT_EQ(hue({0.4f, 0.4f, 0.4f, 1}, 0), 0.0f);
  EXPECT_EQ(hue({0.5f, 0, 0, 1}, 0), 0.75f);
  // This hue lies just below 360 degrees, so centres 0 and 360 must agree across the wrap.
  EXPECT_EQ(hue({1, 0, 0.0001f, 1}, 0), hue({1, 0, 0.0001f, 1}, 360));
  auto tone = [](float luma) {
    const Pixel4 p{luma / 255, luma / 255, luma / 255, 1};
    return tone_range(std::span(&p, 1), 0, 65, 51)[0];
  };
  EXPECT_EQ(tone(65), 1.0f);
  // The falloff runs from 65 to 65 + 51 = 116, and 90.5 is halfway.
  EXPECT_NEAR(tone(90.5f), 0.5f, 1e-5);
  EXPECT_EQ(tone(116), 0.0f);
  auto skin = [](Pixel4 p) { return skin_tones(std::span(&p, 1), 20)[0]; };
  EXPECT_EQ(skin({0, 0, 0, 1}), 0.0f);
  EXPECT_EQ(skin({1, 1, 1, 1}), 0.0f);
  // Cb 104 and Cr 158 at a mid luma: a warm tan.
  const float Y = 140, cb = 104, cr = 158;
  // Converts back to RGB, about (182, 127, 97), so that skin_tones arrives at the intended Cb and
  // Cr.
  const float R = Y + 1.402f * (cr - 128), G = Y - 0.344136f * (cb - 128) - 0.714136f * (cr - 128),
              B = Y + 1.772f * (cb - 128);
  EXPECT_NEAR(skin({R / 255, G / 255, B / 255, 1}), 1.0f, 1e-4);
}

}  // namespace
}  // namespace ostrel::algo::selection
