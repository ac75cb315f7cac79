/*
 * Builds the Photo Filter as one 3 × 3 matrix on linear RGB: into XYZ, a scale for each of X, Y
 * and Z taken from the filter colour, and back.
 */
#include "ostrel/compose/adjust/photo_filter.hpp"

#include <cmath>

#include "adjust/float_ops.hpp"

namespace ostrel::compose::adjust {
namespace {

// Bradford-adapted sRGB (D50), rounded to six digits as the filter has always used them.
constexpr Matrix3 SRGB_TO_XYZ{
    {{0.436074f, 0.385064f, 0.14308f}, {0.222504f, 0.716878f, 0.060618f}, {0.013932f, 0.097104f, 0.714173f}}};
constexpr Matrix3 XYZ_TO_SRGB{{{3.133856f, -1.616867f, -0.490615f},
                               {-0.978768f, 1.916142f, 0.033454f},
                               {0.071945f, -0.228991f, 1.405243f}}};

}  // namespace

Matrix3 photo_filter_matrix(const Rgb& color, bool preserve_luminosity, float density) {
  float lin[3];
  for (int i = 0; i < 3; ++i) lin[i] = detail::srgb_decode(detail::clamp01(color[i]));
  float xyz[3];
  for (int i = 0; i < 3; ++i)
    xyz[i] = SRGB_TO_XYZ[i][0] * lin[0] + SRGB_TO_XYZ[i][1] * lin[1] + SRGB_TO_XYZ[i][2] * lin[2];
  // A density that is not finite counts as 0, which makes all three scales 1.
  const float d = std::isfinite(density) ? detail::clamp01(density) : 0.0f;
  // Density blends from no change to the filter's own scale: density 0.25 and Y 0.6 give 0.9.
  float s[3] = {1.0f - d + d * (xyz[0] / 0.96422f), 1.0f - d + d * xyz[1],
                1.0f - d + d * (xyz[2] / 0.82521f)};
  if (preserve_luminosity && s[1] > 1e-6f) {
    // Copied first, because the loop overwrites `s[1]` before it reaches `s[2]`. The Y scale ends
    // as 1; the threshold avoids dividing by zero for black at full density.
    const float y = s[1];
    for (float& v : s) v /= y;
  }
  Matrix3 out{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      out[i][j] = XYZ_TO_SRGB[i][0] * s[0] * SRGB_TO_XYZ[0][j] +
                  XYZ_TO_SRGB[i][1] * s[1] * SRGB_TO_XYZ[1][j] + XYZ_TO_SRGB[i][2] * s[2] * SRGB_TO_XYZ[2][j];
  return out;
}

}  // namespace ostrel::compose::adjust
