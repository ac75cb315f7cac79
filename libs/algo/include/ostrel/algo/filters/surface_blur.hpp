#pragma once
// Surface Blur: an edge-preserving mean over a square whose neighbours are weighted by a tent of
// their difference from the centre value.

#include <vector>

#include "ostrel/algo/filters/image.hpp"

namespace ostrel::algo::blur {

std::vector<float> surface(const image::Image& image, const geom::Rect& rect, bool alpha, float radius, float threshold);

}  // namespace ostrel::algo::blur
