/*
 * Computes exposure, posterize and threshold for single values or pixels, with no state between
 * calls. Exposure is left to ExposureForm. Posterize and the integer threshold paths work on whole
 * numbers, scaled to 0..255 or 0..32768, so their results depend on where each division truncates.
 */
#include "ostrel/compose/adjust/tone_rules.hpp"

#include <algorithm>
#include <cstdint>

#include "adjust/float_ops.hpp"
#include "adjust/forms.hpp"
#include "ostrel/base/saturating.hpp"

namespace ostrel::compose::adjust {
namespace {

using detail::clamp01;
using detail::round_to_int;

// At least 2, because the callers divide by n - 1. Widening to 64 bits first keeps a huge count
// positive, so it clamps to 255.
std::int64_t level_count(unsigned levels) {
  return std::clamp<std::int64_t>(levels, 2, 255);
}

}  // namespace

float exposure_clamped(float x, std::optional<float> tone_gamma, float exposure, float offset, float gamma) {
  return detail::ExposureForm(exposure, offset, gamma, tone_gamma).clamped(x);
}

float exposure_float(float x, float exposure, float offset, float gamma) {
  return detail::ExposureForm(exposure, offset, gamma, std::nullopt).exact(x);
}

float posterize_8(float x, unsigned levels) {
  const std::int64_t n = level_count(levels);
  const std::int64_t v = round_to_int(clamp01(x) * 255.0f);
  // With 4 levels, v = 128 falls in band 2 and comes out as 255 * 2 / 3 = 170.
  const std::int64_t q = std::min(n * v / 256, n - 1);
  return static_cast<float>(255 * q / (n - 1)) / 255.0f;
}

float posterize_16(float x, unsigned levels) {
  const std::int64_t n = level_count(levels);
  const std::int64_t v = round_to_int(clamp01(x) * 32768.0f);
  // Full white needs the cap: v = 32768 gives q = n, one past the last band.
  const std::int64_t q = std::min(n * v / 32768, n - 1);
  const std::int64_t t = 32768 * q / (n - 1);
  // Rounds to the nearest of 255 steps, so the middle of 3 levels is 128 here but 127 in
  // posterize_8.
  return static_cast<float>((255 * t + 16384) / 32768) / 255.0f;
}

bool threshold_white(const std::array<float, 3>& rgb, Depth depth, float level) {
  const std::int64_t l = round_to_int(level * 255.0f);
  if (is_float(depth)) {
    // The channels are not clamped here, so values above 1 count in full.
    return static_cast<float>(l) <= (0.3f * rgb[0] + 0.59f * rgb[1] + 0.11f * rgb[2]) * 255.0f;
  }
  if (depth == color::SampleType::U16) {
    const std::int64_t sum = round_to_int(clamp01(rgb[0]) * 32768.0f) * 30 +
                             round_to_int(clamp01(rgb[1]) * 32768.0f) * 59 +
                             round_to_int(clamp01(rgb[2]) * 32768.0f) * 11;
    const std::int64_t limit = round_to_int(static_cast<float>(l) * 32768.0f / 255.0f);
    return sum >= base::sat_mul<std::int64_t>(limit, 100);
  }
  const std::int64_t sum = round_to_int(clamp01(rgb[0]) * 255.0f) * 30 +
                           round_to_int(clamp01(rgb[1]) * 255.0f) * 59 +
                           round_to_int(clamp01(rgb[2]) * 255.0f) * 11;
  // The weights add up to 100, so this asks whether the weighted mean exceeds l - 0.5. For l =
  // 128, grey 127 gives 12700 against 12750 and fails. The saturating calls keep an extreme level
  // from overflowing.
  return sum > base::sat_sub<std::int64_t>(base::sat_mul<std::int64_t>(l, 100), 50);
}

}  // namespace ostrel::compose::adjust
