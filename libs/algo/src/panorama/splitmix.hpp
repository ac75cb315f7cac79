#pragma once
// The one random generator of the alignment code: SplitMix64 with fixed seeds, so that every run of
// the same input draws the same samples.

#include <cstdint>

namespace ostrel::algo::panorama {

struct SplitMix {
  std::uint64_t state = 0;
  std::uint64_t next() noexcept {
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1) from the top 53 bits.
  double uniform() noexcept { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

}  // namespace ostrel::algo::panorama
