#pragma once
// Private: the falloff of a soft round tip. A solid core, then a bell whose width follows the
// hardness; the bell is (1 − t²/64)^64, close to exp(−t²) and exactly 0 at eight widths, so that a
// dab ends and costs six multiplications instead of an exponential.

#include <algorithm>
#include <cmath>

#include "float_ops.hpp"

namespace ostrel::paint {

struct SoftProfile {
  float inner = 0.0f;
  float sigma = 0.001f;
  float extent = 0.0f;

  SoftProfile(float r, float hardness) noexcept {
    // Solid fraction and falloff width of the minor radius, by tenths of hardness.
    static constexpr float A[11] = {0.0f,  0.14f, 0.28f, 0.40f, 0.52f, 0.63f,
                                    0.70f, 0.78f, 0.84f, 0.89f, 1.0f};
    static constexpr float B[11] = {0.664f, 0.58f, 0.5f,  0.44f, 0.36f, 0.29f,
                                    0.24f,  0.19f, 0.15f, 0.11f, 0.0f};
    const float h = std::isnan(hardness) ? 0.0f : clampf(hardness, 0.0f, 1.0f);
    const int i = std::min(static_cast<int>(std::floor(10.0f * h)), 9);
    const float f = 10.0f * h - static_cast<float>(i);
    const float a = A[i] + (A[i + 1] - A[i]) * f;
    const float b = B[i] + (B[i + 1] - B[i]) * f;
    if (!std::isfinite(r)) r = 0.0f;
    const float w = clampf(0.3f * r, 0.25f, 1.2f);
    inner = maxf(minf(r * a, r - w), 0.0f);
    sigma = maxf(maxf(r * b, w), 0.001f);
    extent = maxf(inner + 2.6f * sigma, r);
  }

  float coverage(float d) const noexcept {
    if (d <= inner) return 1.0f;
    const float t = (d - inner) / sigma;
    float q = clampf(1.0f - t * t / 64.0f, 0.0f, 1.0f);
    q *= q;
    q *= q;
    q *= q;
    q *= q;
    q *= q;
    q *= q;
    return q;
  }
};

}  // namespace ostrel::paint
