#pragma once
// The camera's colour description and the 3 × 3 toolkit that takes camera RGB to a working space:
// XYZ-to-camera is analog balance × camera calibration × colour matrix, and forward matrices are
// preferred when both calibrations carry one. All in 64-bit floats; a matrix is stored row by row
// and multiplies column vectors.

#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace ostrel::raw::color {

using Mat3 = std::array<double, 9>;
using Vec3 = std::array<double, 3>;
using Xy = std::pair<double, double>;

struct Calibration {
  std::optional<Mat3> forward_matrix;  // white-balanced camera RGB to XYZ D50
  double temperature = 0;              // kelvin
  Mat3 color_matrix{};                 // XYZ to camera RGB
  Mat3 camera_calibration{1, 0, 0, 0, 1, 0, 0, 0, 1};
};

struct InterpolatedCalibration {
  std::optional<Mat3> forward_matrix;
  Mat3 xyz_to_camera{};
  Mat3 camera_balance{};
};

struct ColorInfo {
  std::optional<Vec3> analog_balance;
  std::optional<Vec3> as_shot_neutral;
  std::optional<Xy> as_shot_white_xy;
  std::vector<Calibration> calibrations;  // at most two, ascending temperature
  std::optional<Vec3> camera_multipliers;  // a maker's as-shot multipliers; the neutral is their reciprocal

  std::optional<InterpolatedCalibration> at(double temperature) const;
  // Iterated from D50; falls back to the last good white point.
  Xy neutral_to_xy(const Vec3& neutral) const;
  // Scaled so that the largest component is 1.
  std::optional<Vec3> xy_to_neutral(Xy white) const;
  std::optional<Mat3> balanced_to_xyz_d50(const Vec3& neutral) const;
};

inline constexpr Xy D50_XY{0.3457, 0.3585};
inline constexpr Xy D65_XY{0.3127, 0.329};
inline constexpr std::array<Xy, 3> SRGB_PRIMARIES{Xy{0.64, 0.33}, Xy{0.30, 0.60}, Xy{0.15, 0.06}};
inline constexpr std::array<Xy, 3> PROPHOTO_PRIMARIES{Xy{0.7347, 0.2653}, Xy{0.1596, 0.8404}, Xy{0.0366, 0.0001}};

// McCamy's estimate, 5000 K when not finite, else clamped to 2000..50000 K.
double temperature_of(Xy white);

Mat3 identity();
Mat3 mul(const Mat3& a, const Mat3& b);
Vec3 mat_vec(const Mat3& m, const Vec3& v);
std::optional<Mat3> invert(const Mat3& m);
// Linear RGB of the primaries (red, green, blue) to XYZ; the identity for collinear primaries.
Mat3 rgb_to_xyz(const std::array<Xy, 3>& primaries, double white_x, double white_y);
Mat3 srgb_to_xyz_d50();
Mat3 xyz_d50_to_prophoto();
Mat3 bradford(const Vec3& source_white, const Vec3& destination_white);

}  // namespace ostrel::raw::color
