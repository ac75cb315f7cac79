#include "ostrel/compose/adjust/dither.hpp"

namespace ostrel::compose::adjust {
namespace {

constexpr int BAYER[16] = {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5};

// Positions left of or above the origin continue the pattern.
int mod4(std::int64_t v) {
  return static_cast<int>(((v % 4) + 4) % 4);
}

}  // namespace

float dither_offset(std::int64_t x, std::int64_t y) {
  return ((static_cast<float>(BAYER[mod4(y) * 4 + mod4(x)]) + 0.5f) / 16.0f - 0.5f) / 255.0f;
}

}  // namespace ostrel::compose::adjust
