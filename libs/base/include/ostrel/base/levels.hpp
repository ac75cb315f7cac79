#pragma once
// Normalised samples as stored integer levels, the rounding every integer export of samples shares.

#include <cstdint>

namespace ostrel::base {

// v clamped to 0..1, scaled to 0..Max and rounded to the nearest level with halves away from zero;
// NaN gives 0. The level std::round gives, taken from the truncation and its exact remainder instead
// of a library call per sample.
template <std::uint32_t Max>
constexpr std::uint32_t unit_to_level(float v) noexcept {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return Max;
  const float x = v * static_cast<float>(Max);
  const auto i = static_cast<std::uint32_t>(x);
  return x - static_cast<float>(i) >= 0.5f ? i + 1 : i;
}

}  // namespace ostrel::base
