#pragma once
// The segmentation's own CIE Lab (D65, from sRGB 0..1; not the colour library's conversion) and
// SLIC superpixels over a Lab image.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace ostrel::algo::segment::slic {

using Lab = std::array<float, 3>;

Lab rgb_to_lab(const std::array<float, 3>& rgb);

struct Superpixels {
  std::vector<std::uint32_t> labels;  // one per pixel, 0..count − 1, each superpixel 4-connected
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  std::size_t count = 0;
  float step = 1.0f;
};

// About k compact superpixels of the first w × h colours: grid seeds moved to the lowest gradient,
// window-limited k-means for `iterations` passes (at least 1), then small pieces merged into a
// neighbour. Deterministic and single-threaded.
Superpixels slic_lab(std::span<const Lab> lab, std::uint64_t w, std::uint64_t h, std::uint64_t k,
                     std::uint32_t iterations, float compactness);

}  // namespace ostrel::algo::segment::slic
