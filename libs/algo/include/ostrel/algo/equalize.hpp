#pragma once
// Histogram equalization of colour pixels: one 256-bin histogram pooled over red, green and blue,
// and one curve applied to the three alike, so a grey stays grey.

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "ostrel/raster/rgba.hpp"

namespace ostrel::algo::equalize {

using Histogram = std::array<double, 256>;
using Curve = std::array<float, 256>;

// The bin of a value: clamp(v, 0, 1) × 255 to the nearest integer, halves away from zero.
std::size_t bin_of(float v) noexcept;
// Adds the red, green and blue bins of every pixel that is covered (coverage above 0) and not
// transparent. `coverage` has one value per pixel; empty, every pixel is covered.
void count(std::span<const raster::Rgba> pixels, std::span<const float> coverage,
           Histogram& histogram) noexcept;
// The cumulative curve that sends the lowest occupied bin to 0 and the highest to 1; the identity
// when every count is in one bin; none when nothing was counted.
std::optional<Curve> curve(const Histogram& histogram) noexcept;
// Red, green and blue through the curve; alpha as it is.
void apply(std::span<raster::Rgba> pixels, const Curve& curve) noexcept;

}  // namespace ostrel::algo::equalize
