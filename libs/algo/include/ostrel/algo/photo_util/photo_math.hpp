#pragma once
// The formulas the photographic algorithms share: the sRGB transfer curve, Rec. 709 luminance,
// smoothstep and the IEEE total order used to sort values for medians and percentiles.

#include <cmath>
#include <cstdint>
#include <cstring>

namespace ostrel::algo::photo_util {

inline float srgb_decode(float v) {
  return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}
inline float srgb_encode(float x) {
  return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
}
inline float luma709(float r, float g, float b) {
  return 0.2126f * r + 0.7152f * g + 0.0722f * b;
}
// t already clamped to 0..1.
inline float smoothstep(float t) {
  return t * t * (3.0f - 2.0f * t);
}

// An integer that orders floats as IEEE totalOrder does (−0 before +0, NaNs at the ends).
inline std::int32_t total_order_key(float v) noexcept {
  std::int32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}
inline bool total_less(float a, float b) noexcept {
  return total_order_key(a) < total_order_key(b);
}
inline std::int64_t total_order_key(double v) noexcept {
  std::int64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}
inline bool total_less(double a, double b) noexcept {
  return total_order_key(a) < total_order_key(b);
}

}  // namespace ostrel::algo::photo_util
