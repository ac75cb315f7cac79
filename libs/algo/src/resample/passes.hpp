#pragma once
// The separable passes Image Size makes of a method and its two factors: shared by the resize of a
// surface and the resize of an opaque picture's rows, so that both sum the same taps in the same
// order.

#include <span>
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

// How far one axis's taps reach: the most weights an output sums (the outside weight one of them)
// and the most those weigh by magnitude.
struct Reach {
  std::size_t terms = 1;
  float weight = 1;
};
Reach reach_of(std::span<const Tap> taps);
// The most the float sums of a pass over an opaque input can leave an alpha short of one: an
// alpha within it of one is one, on both roads alike.
float pass_slack(const Reach& h, const Reach& v);

}  // namespace ostrel::algo::resample
