#pragma once
// Invert, Posterize and Threshold on the stored channel values of CMYK and Lab documents: ink
// amounts 0..1 (1 = full ink), or L/100, (a+128)/255, (b+128)/255.

#include <span>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/compose/adjust/depth.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"

namespace ostrel::compose::adjust {

// The stored values of one pixel in place (3 for Lab, 4 for CMYK); every other kind leaves them
// unchanged.
void stored_channels(const doc::adjust::Adjustment& adjustment, color::ColorMode mode, Depth depth,
                     std::span<float> values);

}  // namespace ostrel::compose::adjust
