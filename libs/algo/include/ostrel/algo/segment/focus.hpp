#pragma once
// Focus Area: the in-focus parts of an image, from local sharpness on a working copy of at most
// about a million pixels, refined along colour edges, cleaned and upscaled into a soft region.

#include <optional>
#include <vector>

#include "ostrel/algo/segment/sampler.hpp"
#include "ostrel/algo/selection/mask.hpp"

namespace ostrel::algo::segment::focus {

// range 0..1 widens the in-focus band (0.5 by default); noise 0..1 ignores responses under
// noise / 2 of the reference level. None for a rectangle of 3 pixels or less on a side, or when
// nothing is sharp enough.
std::optional<selection::Region> focus_area(const Sampler& sampler, const geom::Rect& rect, float range, float noise);

// Per working pixel 0..1: the smoothed Laplacian response against its 99th percentile.
std::vector<float> sharpness(const RgbImage& image, float noise);

}  // namespace ostrel::algo::segment::focus
