#pragma once
// Stack statistics: a stack of images of one canvas reduced to one image, pixel by pixel and colour
// channel by colour channel. The smart-object stack modes use it.

#include <cstdint>
#include <span>

#include "ostrel/raster/rgba.hpp"

namespace ostrel::algo::stack {

// In the order of the document's stack modes, whose positions they share.
enum class Statistic : std::uint8_t {
  Entropy,
  Kurtosis,
  Maximum,
  Mean,
  Median,
  Minimum,
  Range,
  Skewness,
  StandardDeviation,
  Summation,
  Variance,
};
inline constexpr std::size_t STATISTIC_COUNT = 11;

// `out` must be as long as the longest layer. A layer covers a pixel when it reaches it and its
// alpha there is above 0; the result's alpha is the largest covering alpha, and a pixel no layer
// covers is (0, 0, 0, 0). Alpha never weights a value.
void combine(std::span<const std::span<const raster::Rgba>> layers, Statistic statistic,
             std::span<raster::Rgba> out);

}  // namespace ostrel::algo::stack
