#pragma once
// Selective Color: ink amounts added to or taken from nine colour groups, each pixel weighted by
// how much it belongs to each group.

#include <array>

#include "ostrel/compose/adjust/rgb.hpp"

namespace ostrel::compose::adjust {

// `adjustments`: cyan, magenta, yellow and black in percent for reds, yellows, greens, cyans,
// blues, magentas, whites, neutrals and blacks.
Rgb selective_color(const Rgb& rgb, bool relative, const std::array<std::array<float, 4>, 9>& adjustments);

}  // namespace ostrel::compose::adjust
