#pragma once
// Sample positions outside an image read its nearest edge: the filters, resamplers and pyramids of
// the multi-image work all clamp their taps this way.

#include <cstddef>

namespace ostrel::algo {

inline std::size_t edge_index(std::ptrdiff_t i, std::size_t n) noexcept {
  return i < 0 ? 0 : (static_cast<std::size_t>(i) >= n ? n - 1 : static_cast<std::size_t>(i));
}

}  // namespace ostrel::algo
