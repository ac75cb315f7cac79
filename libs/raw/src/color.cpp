/*
 * Derives the matrix that takes white-balanced camera RGB to XYZ D50 from a camera's calibrations
 * and its neutral. balanced_to_xyz_d50 has neutral_to_xy find the white point, which asks at() for
 * a calibration at the temperature of each guess, and then builds the matrix from the calibration
 * at the final white. xy_to_neutral goes the other way, from a white point to a neutral. Nothing
 * here changes the ColorInfo, and degenerate numbers end in none, the identity or the last usable
 * white.
 */
#include "ostrel/raw/color.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel::raw::color {
namespace {

constexpr Mat3 BRADFORD{0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};

bool finite(const Mat3& m) {
  return std::all_of(m.begin(), m.end(), [](double v) { return std::isfinite(v); });
}

Mat3 diag(const Vec3& d) { return {d[0], 0, 0, 0, d[1], 0, 0, 0, d[2]}; }

// w is the share of a, so 1 gives a and 0 gives b.
Mat3 lerp(const Mat3& a, const Mat3& b, double w) {
  Mat3 r;
  for (int i = 0; i < 9; ++i) r[i] = w * a[i] + (1 - w) * b[i];
  return r;
}

// A NaN y counts as the floor, so the white stays finite.
double y_floor(double y) { return y > 1e-6 ? y : 1e-6; }

Vec3 white_xyz(Xy w) {
  const double yc = y_floor(w.second);
  return {w.first / yc, 1.0, (1 - w.first - w.second) / yc};
}

}  // namespace

// D65 (0.3127, 0.329) gives n = 0.1348 and about 6505 K. A y of exactly 0.1858 divides by zero,
// which the finite test turns into 5000.
double temperature_of(Xy white) {
  const double n = (white.first - 0.332) / (0.1858 - white.second);
  const double t = (6823.3 * n + (449 * (n * n * n) + 3525 * (n * n))) + 5520.33;
  if (!std::isfinite(t)) return 5000;
  return std::clamp(t, 2000.0, 50000.0);
}

Mat3 identity() { return {1, 0, 0, 0, 1, 0, 0, 0, 1}; }

Mat3 mul(const Mat3& a, const Mat3& b) {
  Mat3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
  return r;
}

Vec3 mat_vec(const Mat3& m, const Vec3& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

// The adjugate divided by the determinant. The 1e-12 threshold is absolute, so scale counts as
// well as rank: 1e-5 times the identity has determinant 1e-15 and is refused.
std::optional<Mat3> invert(const Mat3& m) {
  const double m00 = m[0], m01 = m[1], m02 = m[2], m10 = m[3], m11 = m[4], m12 = m[5], m20 = m[6], m21 = m[7],
               m22 = m[8];
  const double det =
      m02 * (m10 * m21 - m11 * m20) + (m00 * (m11 * m22 - m12 * m21) - m01 * (m10 * m22 - m12 * m20));
  if (!std::isfinite(det) || std::abs(det) < 1e-12) return std::nullopt;
  const double k = 1.0 / det;
  Mat3 r{(m11 * m22 - m12 * m21) * k, (m02 * m21 - m01 * m22) * k, (m01 * m12 - m02 * m11) * k,
         (m12 * m20 - m10 * m22) * k, (m00 * m22 - m02 * m20) * k, (m02 * m10 - m00 * m12) * k,
         (m10 * m21 - m11 * m20) * k, (m01 * m20 - m00 * m21) * k, (m00 * m11 - m01 * m10) * k};
  if (!finite(r)) return std::nullopt;
  return r;
}

// The columns of p are the primaries at Y = 1. Solving p · s = white gives the scale of each
// column that makes RGB (1, 1, 1) land on the white with Y = 1.
Mat3 rgb_to_xyz(const std::array<Xy, 3>& primaries, double white_x, double white_y) {
  Mat3 p;
  for (int i = 0; i < 3; ++i) {
    const auto [x, y] = primaries[i];
    const double yp = std::max(y, 1e-6);
    p[i] = x / yp;
    p[3 + i] = 1;
    p[6 + i] = (1 - x - y) / yp;
  }
  const auto inv = invert(p);
  if (!inv) return identity();
  const double wp = std::max(white_y, 1e-6);
  const Vec3 s = mat_vec(*inv, {white_x / wp, 1, (1 - white_x - white_y) / wp});
  return mul(p, diag(s));
}

Mat3 srgb_to_xyz_d50() {
  const Vec3 d65 = {0.3127 / 0.329, 1, (1 - 0.3127 - 0.329) / 0.329};
  const Vec3 d50 = {0.3457 / 0.3585, 1, (1 - 0.3457 - 0.3585) / 0.3585};
  return mul(bradford(d65, d50), rgb_to_xyz(SRGB_PRIMARIES, 0.3127, 0.329));
}

Mat3 xyz_d50_to_prophoto() {
  return invert(rgb_to_xyz(PROPHOTO_PRIMARIES, 0.3457, 0.3585)).value_or(identity());
}

// Scales each cone response by destination over source, so the source white maps onto the
// destination white. A source response near zero, or NaN, would spoil the ratio and gives the
// identity.
Mat3 bradford(const Vec3& src, const Vec3& dst) {
  const auto inv = invert(BRADFORD);
  if (!inv) return identity();
  const Vec3 rs = mat_vec(BRADFORD, src);
  for (double v : rs)
    if (!(std::abs(v) >= 1e-9)) return identity();
  const Vec3 rd = mat_vec(BRADFORD, dst);
  return mul(*inv, mul(diag({rd[0] / rs[0], rd[1] / rs[1], rd[2] / rs[2]}), BRADFORD));
}

std::optional<InterpolatedCalibration> ColorInfo::at(double t) const {
  if (calibrations.empty()) return std::nullopt;
  Mat3 cm, cc;
  std::optional<Mat3> fm;
  if (calibrations.size() == 1) {
    cm = calibrations[0].color_matrix;
    cc = calibrations[0].camera_calibration;
    fm = calibrations[0].forward_matrix;
  } else {
    const Calibration& c1 = calibrations[0];
    const Calibration& c2 = calibrations[1];
    const double t1 = c1.temperature, t2 = c2.temperature;
    double w;
    if (t <= t1 || std::abs(t1 - t2) <= 1) {
      w = 1;
    } else if (t >= t2) {
      w = 0;
    } else {
      // The weight of the first calibration is linear in 1/t, not in t: between 2856 K and 6504 K,
      // 4000 K gives 0.49, where a linear rule would give 0.69. Near-equal temperatures were taken
      // out above, so the divisor is not zero.
      w = std::clamp((1 / t - 1 / t2) / (1 / t1 - 1 / t2), 0.0, 1.0);
    }
    cm = lerp(c1.color_matrix, c2.color_matrix, w);
    cc = lerp(c1.camera_calibration, c2.camera_calibration, w);
    if (c1.forward_matrix && c2.forward_matrix) fm = lerp(*c1.forward_matrix, *c2.forward_matrix, w);
  }
  InterpolatedCalibration r;
  r.forward_matrix = fm;
  r.camera_balance = mul(diag(analog_balance.value_or(Vec3{1, 1, 1})), cc);
  r.xyz_to_camera = mul(r.camera_balance, cm);
  return r;
}

// A fixed-point search, needed because the matrix that turns the neutral into a white depends on
// that white's temperature. Only the ratios of xyz enter the next guess. Each break leaves xy at
// the last accepted guess, which is D50 if the first round fails, and the negated tests also catch
// NaN.
Xy ColorInfo::neutral_to_xy(const Vec3& neutral) const {
  Xy xy = D50_XY;
  for (int iteration = 1; iteration <= 30; ++iteration) {
    const auto k = at(temperature_of(xy));
    if (!k) break;
    const auto inv = invert(k->xyz_to_camera);
    if (!inv) break;
    const Vec3 xyz = mat_vec(*inv, neutral);
    const double s = xyz[0] + xyz[1] + xyz[2];
    if (!(s > 1e-9) || !std::isfinite(s)) break;
    const Xy next{xyz[0] / s, xyz[1] / s};
    if (!(next.first >= 0 && next.first < 1 && next.second >= 0 && next.second < 1)) break;
    if (std::abs(next.first - xy.first) + std::abs(next.second - xy.second) < 1e-7 || iteration == 30) return next;
    xy = next;
  }
  return xy;
}

std::optional<Vec3> ColorInfo::xy_to_neutral(Xy white) const {
  const auto k = at(temperature_of(white));
  if (!k) return std::nullopt;
  const Vec3 c = mat_vec(k->xyz_to_camera, white_xyz(white));
  double m = -INFINITY;
  // The comparison passes over a NaN, so the loop after the maximum has to check every component
  // again.
  for (double v : c)
    if (v > m) m = v;
  if (!(m > 1e-9)) return std::nullopt;
  for (double v : c)
    if (!std::isfinite(v) || !(v > 0)) return std::nullopt;
  return Vec3{c[0] / m, c[1] / m, c[2] / m};
}

// The result expects RGB already multiplied by the white-balance gains: diag(nn) undoes them, then
// c takes camera RGB to XYZ D50. With a forward matrix, r is the neutral with the camera balance
// removed; otherwise the estimated white is adapted to D50.
std::optional<Mat3> ColorInfo::balanced_to_xyz_d50(const Vec3& neutral) const {
  for (double v : neutral)
    if (!(v > 0)) return std::nullopt;
  const double m = std::max({neutral[0], neutral[1], neutral[2]});
  const Vec3 nn{neutral[0] / m, neutral[1] / m, neutral[2] / m};
  const Xy xy = neutral_to_xy(neutral);
  const auto k = at(temperature_of(xy));
  if (!k) return std::nullopt;
  Mat3 c;
  if (k->forward_matrix) {
    const auto inv = invert(k->camera_balance);
    if (!inv) return std::nullopt;
    const Vec3 r = mat_vec(*inv, neutral);
    if (!(r[0] > 0 && r[1] > 0 && r[2] > 0)) return std::nullopt;
    c = mul(mul(*k->forward_matrix, diag({1 / r[0], 1 / r[1], 1 / r[2]})), *inv);
  } else {
    const auto inv = invert(k->xyz_to_camera);
    if (!inv) return std::nullopt;
    c = mul(bradford(white_xyz(xy), {0.9642, 1.0, 0.8249}), *inv);
  }
  const Mat3 r = mul(c, diag(nn));
  // The middle row's sum is the Y of balanced white (1, 1, 1); dividing by it makes that Y exactly
  // 1 and cancels the neutral's scale.
  const double s = r[3] + r[4] + r[5];
  if (!(s > 1e-9) || !std::isfinite(s)) return std::nullopt;
  Mat3 out;
  for (int i = 0; i < 9; ++i) out[i] = r[i] / s;
  return out;
}

}  // namespace ostrel::raw::color
