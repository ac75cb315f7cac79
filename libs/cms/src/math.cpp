/*
 * Does the 3×3 matrix arithmetic of colour conversion: products, inverses, the RGB-to-XYZ matrix
 * of a set of primaries, and adaptation between two whites. Matrices are stored row by row and
 * vectors are columns, so multiply(a, b) applies b first. Both functions that invert a matrix use
 * the same determinant test and return nullopt when it fails.
 */
#include "ostrel/cms/math.hpp"

#include <cmath>

namespace ostrel::cms::math {
namespace {

double determinant(const Mat3& m) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// The transposed cofactors.
Mat3 adjugate(const Mat3& m) {
  return {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
          m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
          m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
}

// The finite test is needed for NaN, since abs(NaN) < 1e-12 is false.
bool singular(double det) { return !std::isfinite(det) || std::abs(det) < 1e-12; }

constexpr Mat3 BRADFORD = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
constexpr Mat3 BRADFORD_INVERSE = {0.9869929054667123,    -0.14705425642099013, 0.15996265166373125,
                                   0.43230526972339456,   0.5183602715367776,   0.0492912282128556,
                                   -0.008528664575177328, 0.04004282165408487,  0.9684866957875502};

}  // namespace

Mat3 multiply(const Mat3& a, const Mat3& b) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
  }
  return r;
}

Vec3 apply(const Mat3& m, const Vec3& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

std::optional<Mat3> invert(const Mat3& m) {
  const double det = determinant(m);
  if (singular(det)) return std::nullopt;
  Mat3 r = adjugate(m);
  const double scale = 1.0 / det;
  for (double& v : r) v *= scale;
  return r;
}

std::optional<Mat3> rgb_to_xyz_matrix(const std::array<double, 2>& red, const std::array<double, 2>& green,
                                      const std::array<double, 2>& blue, const Vec3& white) {
  const std::array<double, 2> xy[3] = {red, green, blue};
  Mat3 p{};
  for (int k = 0; k < 3; ++k) {
    const double x = xy[k][0], y = xy[k][1];
    // Each primary becomes a column with Y = 1: x = 0.64, y = 0.33 gives (1.939, 1, 0.091). A y of
    // 0 gives inf or NaN, which makes the determinant non-finite and the result nullopt.
    p[k] = x / y;
    p[3 + k] = 1.0;
    p[6 + k] = (1.0 - x - y) / y;
  }
  const double det = determinant(p);
  if (singular(det)) return std::nullopt;
  Mat3 inverse = adjugate(p);
  for (double& v : inverse) v /= det;
  // These scales make the three columns add up to white, so RGB (1, 1, 1) maps to it.
  const Vec3 s = math::apply(inverse, white);
  for (int row = 0; row < 3; ++row) {
    for (int k = 0; k < 3; ++k) p[row * 3 + k] *= s[k];
  }
  return p;
}

Mat3 bradford(const Vec3& from, const Vec3& to) {
  const Vec3 cone_from = math::apply(BRADFORD, from);
  const Vec3 cone_to = math::apply(BRADFORD, to);
  Mat3 scaled = BRADFORD_INVERSE;
  for (int row = 0; row < 3; ++row) {
    // Scaling column k of the inverse stands for a diagonal matrix of cone ratios between the two
    // Bradford matrices. Equal whites give ratios of 1, hence the identity within rounding.
    for (int k = 0; k < 3; ++k) scaled[row * 3 + k] *= cone_to[k] / cone_from[k];
  }
  return multiply(scaled, BRADFORD);
}

}  // namespace ostrel::cms::math
