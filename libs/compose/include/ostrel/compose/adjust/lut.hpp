#pragma once
// One-dimensional lookup tables of the tone adjustments: entry i of an n-entry table holds the
// value at the input i/(n - 1). Tables are applied by linear interpolation between neighbours.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/base/panic.hpp"
#include "ostrel/base/saturating.hpp"

namespace ostrel::compose::adjust {

// Entries of every tone table.
inline constexpr std::size_t LUT_SIZE = 4096;

using Lut = std::vector<float>;

// The 4096-entry ramp i/4095.
Lut identity_lut();
// Whether a table is that ramp, entry for entry: looking it up gives back its input, so a channel
// under it can be left as it is instead of being rounded through the table.
bool is_identity_lut(std::span<const float> table);

// The table at x: the input is clamped to 0..1 and the two neighbouring entries are interpolated.
// A NaN input gives NaN.
inline float lut_lookup(std::span<const float> table, float x) {
  const std::size_t n = table.size();
  if (n == 0) base::panic_index(0, 0);
  if (x < 0.0f) x = 0.0f;
  if (x > 1.0f) x = 1.0f;
  const float p = x * static_cast<float>(n - 1);
  // p is at least 0, so truncation is the floor; tables are far shorter than 2^31 entries.
  const auto i = static_cast<std::size_t>(base::saturating_cast<std::int32_t>(p));
  const std::size_t j = i + 1 < n ? i + 1 : n - 1;
  const float f = p - static_cast<float>(i);
  return (1.0f - f) * table[i] + f * table[j];
}

}  // namespace ostrel::compose::adjust
