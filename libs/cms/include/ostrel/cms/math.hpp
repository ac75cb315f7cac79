#pragma once
// The matrices that build profile data. Every nine-number matrix is row-major 3 × 3.

#include <array>
#include <optional>

namespace ostrel::cms::math {

using Mat3 = std::array<double, 9>;
using Vec3 = std::array<double, 3>;

// The RGB-to-XYZ matrix of three primaries (CIE x, y each) and a white (XYZ): columns are the
// primaries' XYZ scaled so that (1, 1, 1) maps to the white. None for degenerate primaries.
std::optional<Mat3> rgb_to_xyz_matrix(const std::array<double, 2>& red, const std::array<double, 2>& green,
                                      const std::array<double, 2>& blue, const Vec3& white);

// Bradford adaptation: maps XYZ seen under `from` to XYZ under `to`.
Mat3 bradford(const Vec3& from, const Vec3& to);

Mat3 multiply(const Mat3& a, const Mat3& b);
Vec3 apply(const Mat3& m, const Vec3& v);
// The inverse by the adjugate over the determinant along the first row; none when the
// determinant is not finite or below 1e-12 in magnitude.
std::optional<Mat3> invert(const Mat3& m);

}  // namespace ostrel::cms::math
