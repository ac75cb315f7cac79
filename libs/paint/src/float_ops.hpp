#pragma once
// Private: the float helpers painting shares. max and min ignore a NaN operand and clamp lets a
// NaN through, so that a stray NaN in a brush record meets the same rule everywhere.

#include <cmath>
#include <cstdint>

namespace ostrel::paint {

inline float maxf(float a, float b) noexcept {
  return std::fmax(a, b);
}
inline float minf(float a, float b) noexcept {
  return std::fmin(a, b);
}
inline float clampf(float v, float lo, float hi) noexcept {
  return v < lo ? lo : v > hi ? hi : v;
}

// The SplitMix64 output for a key.
inline std::uint64_t splitmix64(std::uint64_t z) noexcept {
  z += 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

}  // namespace ostrel::paint
