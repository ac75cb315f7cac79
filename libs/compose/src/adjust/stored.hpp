#pragma once
// The per-pixel rules of the stored-channel operations, shared by `stored_channels`, the CMYK and
// Lab row loops and the stored Lab operation.

#include <cstddef>
#include <cstdint>

#include "adjust/float_ops.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/compose/adjust/depth.hpp"
#include "ostrel/compose/adjust/tone_rules.hpp"

namespace ostrel::compose::adjust::detail {

inline constexpr float NEUTRAL_AB = 128.0f / 255.0f;

// 8-bit Lab inverts a and b around 127.5/255 like every other channel; deeper Lab inverts them
// around 128/255, so that neutral stays neutral.
inline void stored_invert(color::ColorMode mode, Depth depth, float* v, std::size_t count) {
  const bool exact_ab = mode == color::ColorMode::Lab && (depth == color::SampleType::U16 || is_float(depth));
  for (std::size_t i = 0; i < count; ++i) {
    const float x = clamp01(v[i]);
    v[i] = (exact_ab && i > 0 ? 256.0f / 255.0f : 1.0f) - x;
  }
}

inline void stored_posterize(unsigned levels, color::ColorMode mode, Depth depth, float* v,
                             std::size_t count) {
  const bool inks = mode == color::ColorMode::Cmyk;
  for (std::size_t i = 0; i < count; ++i)
    v[i] = inks ? 1.0f - posterize(1.0f - v[i], levels, depth) : posterize(v[i], levels, depth);
}

inline bool lab_threshold_white(float level, float stored_l) {
  return round_to_int(level * 255.0f) <= round_to_int(clamp01(stored_l) * 255.0f);
}

inline void stored_threshold(float level, color::ColorMode mode, float* v, std::size_t count) {
  if (mode == color::ColorMode::Lab) {
    if (count > 0) v[0] = lab_threshold_white(level, v[0]) ? 1.0f : 0.0f;
    for (std::size_t i = 1; i < count && i < 3; ++i) v[i] = NEUTRAL_AB;
    if (count >= 4) v[3] = 0.0f;
    return;
  }
  float ink[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (std::size_t i = 0; i < count && i < 4; ++i) ink[i] = clamp01(v[i]);
  const float c = ink[0], m = ink[1], y = ink[2], k = ink[3];
  const float grey =
      (1.0f - k) * (1.0f - c) * 0.299f + (1.0f - k) * (1.0f - m) * 0.587f + (1.0f - k) * (1.0f - y) * 0.114f;
  const bool black = round_to_int(level * 255.0f) > round_to_int(grey * 255.0f);
  const float out[4] = {0.0f, 0.0f, 0.0f, black ? 1.0f : 0.0f};
  for (std::size_t i = 0; i < count && i < 4; ++i) v[i] = out[i];
}

}  // namespace ostrel::compose::adjust::detail
