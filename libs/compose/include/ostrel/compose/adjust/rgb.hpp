#pragma once
// The pixel values adjustments work on: straight RGB (and RGBA) 32-bit floats, nominally 0..1.

#include <array>

namespace ostrel::compose::adjust {

using Rgb = std::array<float, 3>;
using Rgba = std::array<float, 4>;

}  // namespace ostrel::compose::adjust
