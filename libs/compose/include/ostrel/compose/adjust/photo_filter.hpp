#pragma once
// Photo Filter: the filter colour's white-point scaling in XYZ (D50) as one RGB matrix.

#include <array>

#include "ostrel/compose/adjust/rgb.hpp"

namespace ostrel::compose::adjust {

using Matrix3 = std::array<std::array<float, 3>, 3>;

// Linear RGB to linear RGB, rows for the outputs. With `preserve_luminosity` the scaling keeps Y.
Matrix3 photo_filter_matrix(const Rgb& color, bool preserve_luminosity, float density);

}  // namespace ostrel::compose::adjust
