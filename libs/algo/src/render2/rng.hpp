#pragma once
// The generators' random stream: a 64-bit state advanced by the golden-ratio step and mixed.

#include <cstdint>

namespace ostrel::algo::render2 {

inline std::uint64_t mix64(std::uint64_t s) noexcept {
  const std::uint64_t t = (s ^ (s >> 30)) * 0xBF58476D1CE4E5B9ull;
  const std::uint64_t z = (t ^ (t >> 27)) * 0x94D049BB133111EBull;
  return z;
}

struct Rng {
  std::uint64_t s;
  // In 0..1, from the top 24 bits of the mixed state.
  float draw() noexcept {
    s += 0x9E3779B97F4A7C15ull;
    return static_cast<float>(mix64(s) >> 40) / 16777216.0f;
  }
  float signed_draw() noexcept { return 2 * draw() - 1; }
};

}  // namespace ostrel::algo::render2
