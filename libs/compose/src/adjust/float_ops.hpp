#pragma once
// Scalar helpers shared by the adjustment formulas. `max_num`/`min_num` ignore a NaN operand (the
// other one wins), while `clamp` lets NaN through: the formulas rely on both behaviours.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace ostrel::compose::adjust::detail {

inline float max_num(float a, float b) noexcept {
  if (a != a) return b;
  return b > a ? b : a;
}
inline float min_num(float a, float b) noexcept {
  if (a != a) return b;
  return b < a ? b : a;
}
inline float clamp(float v, float lo, float hi) noexcept {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}
inline float clamp01(float v) noexcept {
  return clamp(v, 0.0f, 1.0f);
}

// Rounds halves away from zero without a library call; values beyond 2^23 are already integral.
inline float round_away(float v) noexcept {
  const float a = std::fabs(v);
  if (!(a < 8388608.0f)) return v;
  float t = static_cast<float>(static_cast<std::int32_t>(a));
  if (a - t >= 0.5f) t += 1.0f;
  return std::copysign(t, v);
}

// Round half away from zero to an integer, saturating; NaN gives 0.
inline std::int64_t round_to_int(float v) noexcept {
  if (v != v) return 0;
  if (v >= 9.2e18f) return INT64_MAX;
  if (v <= -9.2e18f) return INT64_MIN;
  return static_cast<std::int64_t>(round_away(v));
}

// The fractional part moved into 0..1 (a negative remainder gets one added).
inline float wrap_unit(float v) noexcept {
  float f = v - std::trunc(v);
  if (f < 0.0f) f += 1.0f;
  return f;
}

// Remainder of a division by 360 moved into 0..360.
inline float wrap_degrees(float v) noexcept {
  float r = std::fmod(v, 360.0f);
  if (r < 0.0f) r += 360.0f;
  return r;
}

inline float srgb_decode(float x) noexcept {
  return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
}
inline float srgb_encode(float x) noexcept {
  return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
}

// Linear light by the tone gamma (a power), or the sRGB curve without one.
inline float to_linear(float x, const std::optional<float>& tone_gamma) noexcept {
  if (!tone_gamma) return srgb_decode(x);
  return *tone_gamma == 1.0f ? x : std::pow(x, *tone_gamma);
}
inline float from_linear(float x, const std::optional<float>& tone_gamma) noexcept {
  if (!tone_gamma) return srgb_encode(x);
  return *tone_gamma == 1.0f ? x : std::pow(x, 1.0f / *tone_gamma);
}

// Entry i of a table stands for the input i/4095.
inline float lut_input(std::size_t i) noexcept {
  return static_cast<float>(i) / 4095.0f;
}

}  // namespace ostrel::compose::adjust::detail
