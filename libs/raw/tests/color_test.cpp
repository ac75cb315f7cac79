// The camera colour model: calibration interpolation, neutrals and white points, and the matrix
// toolkit's fallbacks.

#include <gtest/gtest.h>

#include <cmath>

#include "ostrel/raw/color.hpp"

namespace ostrel::raw::color {
namespace {

Mat3 scaled(double k) { return {k, 0, 0, 0, k, 0, 0, 0, k}; }

ColorInfo two_calibrations(double t1, double t2) {
  ColorInfo info;
  info.calibrations.push_back({std::nullopt, t1, scaled(1), identity()});
  info.calibrations.push_back({std::nullopt, t2, scaled(2), identity()});
  return info;
}

TEST(RawColor, CalibrationWeightFollowsInverseTemperature) {
  const ColorInfo info = two_calibrations(2856, 6504);
  const double w4000 = (1.0 / 4000 - 1.0 / 6504) / (1.0 / 2856 - 1.0 / 6504);
  const std::pair<double, double> cases[] = {{2856, 1}, {6504, 0}, {4000, w4000}, {2000, 1}, {50000, 0}};
  for (const auto& [t, w] : cases) {
    const auto k = info.at(t);
    ASSERT_TRUE(k);
    EXPECT_NEAR(k->xyz_to_camera[0], w * 1 + (1 - w) * 2, 1e-12) << t;
  }
  EXPECT_NEAR(w4000, 0.4901, 1e-4);
  // Temperatures within a kelvin of each other use the first calibration alone.
  EXPECT_EQ(two_calibrations(5000, 5001).at(5500)->xyz_to_camera[0], 1.0);
  // The analog balance scales the camera side.
  ColorInfo balanced = two_calibrations(2856, 6504);
  balanced.analog_balance = Vec3{2, 1, 1};
  EXPECT_EQ(balanced.at(2856)->xyz_to_camera[0], 2.0);
  EXPECT_FALSE(ColorInfo{}.at(5000));
}

TEST(RawColor, WhitePointsAndNeutrals) {
  const ColorInfo none;
  EXPECT_FALSE(none.balanced_to_xyz_d50({1, 1, 1}));
  EXPECT_FALSE(none.xy_to_neutral(D65_XY));
  EXPECT_EQ(none.neutral_to_xy({0.5, 1, 0.7}), D50_XY);
  EXPECT_EQ(temperature_of({0.3, 0.1858}), 5000);
  EXPECT_EQ(temperature_of({0.1, 0.0}), 2000);  // clamped

  // A camera that sees XYZ unchanged: its neutral for a white is that white's XYZ, largest 1.
  ColorInfo eye;
  eye.calibrations.push_back({std::nullopt, 6504, identity(), identity()});
  const auto n = eye.xy_to_neutral(D65_XY);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::max({(*n)[0], (*n)[1], (*n)[2]}), 1.0);
  const Xy back = eye.neutral_to_xy(*n);
  EXPECT_NEAR(back.first, D65_XY.first, 1e-6);
  EXPECT_NEAR(back.second, D65_XY.second, 1e-6);
  // A white that maps to a non-positive camera component has no neutral.
  ColorInfo odd;
  odd.calibrations.push_back({std::nullopt, 6504, {1, 0, 0, 0, 1, 0, 0, 0, -1}, identity()});
  EXPECT_FALSE(odd.xy_to_neutral(D65_XY));

  // Balanced white goes to Y = 1, on both paths.
  const auto m = eye.balanced_to_xyz_d50(*n);
  ASSERT_TRUE(m);
  EXPECT_NEAR((*m)[3] + (*m)[4] + (*m)[5], 1.0, 1e-12);
  ColorInfo forward = eye;
  forward.calibrations[0].forward_matrix = Mat3{0.6, 0.3, 0.1, 0.2, 0.7, 0.1, 0.0, 0.1, 0.8};
  const auto f = forward.balanced_to_xyz_d50({1, 1, 1});
  ASSERT_TRUE(f);
  const Vec3 white = mat_vec(*f, {1, 1, 1});
  EXPECT_NEAR(white[1], 1.0, 1e-12);
  EXPECT_NEAR(white[0], 1.0, 1e-12);  // the forward matrix's own image of (1, 1, 1), whose Y is already 1
  EXPECT_FALSE(eye.balanced_to_xyz_d50({1, 0, 1}));
}

TEST(RawColor, MatrixToolkit) {
  EXPECT_FALSE(invert({1, 2, 3, 2, 4, 6, 1, 1, 1}));
  EXPECT_FALSE(invert(scaled(1e-5)));  // determinant 1e-15
  const Mat3 m{2, 1, 0, 0, 1, 0, 1, 0, 3};
  const Mat3 p = mul(m, *invert(m));
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(p[i], identity()[i], 1e-12);
  EXPECT_EQ(rgb_to_xyz({Xy{0.1, 0.1}, Xy{0.2, 0.2}, Xy{0.3, 0.3}}, 0.3127, 0.329), identity());
  const Vec3 w{0.95, 1.0, 1.09};
  const Mat3 b = bradford(w, w);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(b[i], identity()[i], 1e-12);
  const Vec3 d50 = mat_vec(srgb_to_xyz_d50(), {1, 1, 1});
  EXPECT_NEAR(d50[0], 0.9642956764295677, 1e-12);
  EXPECT_NEAR(d50[1], 1.0, 1e-12);
  EXPECT_NEAR(d50[2], 0.8251046025104602, 1e-12);
  const Vec3 white = mat_vec(mul(xyz_d50_to_prophoto(), srgb_to_xyz_d50()), {1, 1, 1});
  for (double v : white) EXPECT_NEAR(v, 1.0, 1e-3);
}

}  // namespace
}  // namespace ostrel::raw::color
