/*
 * Declares two blur routines that take a read-only source window and return the samples for a
 * rectangle as a new vector the caller owns.
 */
#pragma once
// Smart Blur and Lens Blur.

#include <cstdint>
#include <vector>

#include "ostrel/algo/filters/image.hpp"
#include "ostrel/algo/filters/params.hpp"

namespace ostrel::algo::blur2 {

// `mode` is the colour mode's ordinal, as in FilterContext; `draw` is the filter's own mode.
std::vector<float> smart_blur(const image::Image& window, const geom::Rect& rect, std::uint8_t mode, bool alpha,
                              filters::BlurQuality quality, filters::SmartBlurMode draw, float radius, float threshold);

std::vector<float> lens_blur(const image::Image& window, const geom::Rect& rect, std::uint8_t mode, bool alpha,
                             const filters::LensBlur& params);

}  // namespace ostrel::algo::blur2
