#pragma once
// The single-value rules of Exposure, Posterize and Threshold.

#include <array>
#include <optional>

#include "ostrel/compose/adjust/depth.hpp"

namespace ostrel::compose::adjust {

// Exposure of 8/16-bit documents: in linear light (x^tone_gamma, 2.2 when absent), clamped.
float exposure_clamped(float x, std::optional<float> tone_gamma, float exposure, float offset, float gamma);

// Exposure of 32-bit documents on the stored value, sign kept, not clamped.
float exposure_float(float x, float exposure, float offset, float gamma);

// Posterize to `levels` levels (clamped to 2..255) on the 8-bit grid; also the rule of 32-bit and
// of the unquantised evaluation.
float posterize_8(float x, unsigned levels);

// Posterize on the 16-bit grid, with results that fall on 8-bit levels.
float posterize_16(float x, unsigned levels);

// Posterize by the rule of the depth.
inline float posterize(float x, unsigned levels, Depth depth) {
  return depth == color::SampleType::U16 ? posterize_16(x, levels) : posterize_8(x, levels);
}

// Whether Threshold at `level` turns the pixel white (otherwise black), by the rule of the depth.
bool threshold_white(const std::array<float, 3>& rgb, Depth depth, float level);

}  // namespace ostrel::compose::adjust
