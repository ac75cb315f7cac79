#pragma once
// The per-pixel steps of a transform's core, inline so the buffer loops can specialise them by
// core and channel count once per buffer. They compute exactly what Transform::eval_fast computes.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "ostrel/cms/transform.hpp"

namespace ostrel::cms::detail {

// Clamp that keeps NaN.
inline float clamp01(float x) {
  if (x < 0.0f) x = 0.0f;
  if (x > 1.0f) x = 1.0f;
  return x;
}

// A result as an 8-bit sample: clamped (NaN to 0), times 255, half up.
inline std::uint8_t quantize8(float v) {
  v = v > 0.0f ? v : 0.0f;
  v = v < 1.0f ? v : 1.0f;
  return static_cast<std::uint8_t>(v * 255.0f + 0.5f);
}

// One input curve of a shaper at an unclamped value: the 4097-entry table extends its first and
// last segments linearly.
inline float shaper_curve(const float* curve, float x) {
  const float c = x * 4096.0f;
  float e = std::floor(c);
  if (!(e > 0.0f)) e = 0.0f;
  const std::size_t idx = e >= 4095.0f ? 4095 : static_cast<std::size_t>(e);
  return curve[idx] + (c - static_cast<float>(idx)) * (curve[idx + 1] - curve[idx]);
}

// An output table indexed by the fourth root of the value.
inline float out_table(const float* t, float v) {
  const float x = clamp01(v);
  const float a = std::sqrt(std::sqrt(x)) * 4095.0f;
  const std::size_t idx = a >= 4094.0f ? 4094 : (a > 0.0f ? static_cast<std::size_t>(a) : 0);
  return t[idx] + (a - static_cast<float>(idx)) * (t[idx + 1] - t[idx]);
}

}  // namespace ostrel::cms::detail
