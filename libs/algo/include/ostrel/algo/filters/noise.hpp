#pragma once
// Add Noise (a stateless hash of position, channel and seed, so tiling never shows), and the disc
// median behind Median and Dust & Scratches.

#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/algo/filters/image.hpp"
#include "ostrel/algo/filters/params.hpp"

namespace ostrel::algo::noise {

// The lowbias32 hash as a unit number in [0, 1) with 24 bits.
float unit_hash(std::uint32_t v);
// The position hash of an absolute pixel.
inline std::uint32_t position_hash(std::int32_t x, std::int32_t y) {
  return (static_cast<std::uint32_t>(x) * 0x8DA6B343u) ^ (static_cast<std::uint32_t>(y) * 0xD8163841u);
}

// Adds the noise to samples laid out over rect, as `add` does to its crop of the window.
void add_in_place(std::span<float> samples, const geom::Rect& rect, std::size_t channels, bool alpha,
                  filters::Distribution distribution, bool mono, std::uint32_t seed, float amount);
std::vector<float> add(const image::Image& window, const geom::Rect& rect, bool alpha,
                       filters::Distribution distribution, bool mono, std::uint32_t seed, float amount);
std::vector<float> median(const image::Image& window, const geom::Rect& rect, bool dust, float radius, float threshold);

}  // namespace ostrel::algo::noise
