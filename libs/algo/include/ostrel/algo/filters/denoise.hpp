#pragma once
// Reduce Noise: guided filters on a luminance plane and two colour-difference planes.

#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/algo/filters/image.hpp"

namespace ostrel::algo::denoise {

std::vector<float> reduce_noise(const image::Image& window, const geom::Rect& rect, std::uint8_t mode, bool alpha,
                                float strength, float preserve_details, float reduce_color_noise, float sharpen_details,
                                bool remove_jpeg_artifact);
// The guided filter of plane p by guide I.
std::vector<float> guided(std::span<const float> guide, std::span<const float> input, std::size_t width,
                          std::size_t height, std::size_t radius, float eps);

}  // namespace ostrel::algo::denoise
