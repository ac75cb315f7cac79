#pragma once
// Select Sky: sky-coloured smooth pixels grown from the top rows of a working copy of about 160,000
// pixels, extended by a colour model of the sky found so far, cleaned and checked for plausibility;
// then upsampled and snapped to the image's edges by a guided filter, tile by tile.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "ostrel/algo/segment/grid_cut.hpp"
#include "ostrel/algo/segment/sampler.hpp"
#include "ostrel/algo/selection/mask.hpp"

namespace ostrel::algo::segment::sky {

// threshold 0..100 (higher is stricter) and softness 0..100 (edge width), both clamped. None when
// no plausible sky touches the top of the rectangle. Not cancellable.
std::optional<selection::Region> select_sky(const Sampler& sampler, const geom::Rect& rect, float threshold,
                                            float softness);

std::optional<Mask> sky_mask_low(const RgbImage& image, float threshold);
// Sky colour prior times smoothness, per pixel.
std::vector<float> likelihood(const RgbImage& image);
// How much a colour looks like blue, overcast or warm sky, 0..1.
float colour_prior(const std::array<float, 3>& colour);

}  // namespace ostrel::algo::segment::sky
