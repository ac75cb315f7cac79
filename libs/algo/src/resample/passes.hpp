#pragma once
// The separable passes Image Size makes of a method and its two factors: shared by the resize of a
// surface and the resize of an opaque picture's rows, so that both sum the same taps in the same
// order.

#include <vector>

#include "ostrel/algo/resample.hpp"

namespace ostrel::algo::resample {

// One pass: the horizontal and vertical kernels and their factors (a factor of 1 leaves that axis).
struct Pass {
  Kernel h, v;
  double sx = 1, sy = 1;
};

// The passes in the order they run; Preserve Details sharpens after them when it enlarges.
std::vector<Pass> passes_for(ResampleMethod method, double sx, double sy);

}  // namespace ostrel::algo::resample
