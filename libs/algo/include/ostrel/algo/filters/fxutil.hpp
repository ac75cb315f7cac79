#pragma once
// Pixel helpers many filters share: in-place box and approximate-Gaussian blurs of bare interleaved
// buffers (edges repeated, 64-bit running sums), premultiplied window reads and bilinear samples,
// and the luma of a pixel in any colour mode.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/algo/filters/image.hpp"
#include "ostrel/color/pixel_format.hpp"

namespace ostrel::algo::fxutil {

void box_rows_n(std::span<float> data, std::size_t width, std::size_t channels, std::size_t radius,
                std::vector<float>& scratch);
void box_cols_n(std::span<float> data, std::size_t width, std::size_t height, std::size_t channels,
                std::size_t radius, std::vector<float>& scratch);
void box_blur_n(std::span<float> data, std::size_t width, std::size_t height, std::size_t channels, std::size_t radius);
// Three box passes per axis from σ 0.3 up; nothing below.
void gauss_blur_n(std::span<float> data, std::size_t width, std::size_t height, std::size_t channels, float sigma);
// The box radii gauss_blur_n uses (all-zero radii raised to (1, 0, 0)); their sum is its reach.
std::vector<std::size_t> gauss_radii(float sigma);

std::vector<float> premul_window(const image::Image& image, const geom::Rect& rect, bool alpha);
// Adds the bilinear sample at (x, y), clamped into `clamp` (which lies inside the window), to acc.
void add_sample_premul(const image::Image& image, const geom::Rect& clamp, bool premultiply, std::span<float> acc,
                       float x, float y);
void unpremul_px(std::span<float> pixel, bool alpha);
float luma(color::ColorMode mode, bool alpha, std::span<const float> pixel);

}  // namespace ostrel::algo::fxutil
