#pragma once
// Non-local patch completion: every hole pixel of a float image receives content copied from the
// image's own known pixels, found by matching the square patches that overlap the hole with hole-free
// patches, coarse to fine, then corrected along the border of the copied region and along the seams
// inside it. The completion behind the Remove tool. Known pixels come back bit for bit, and the same
// input and seed give the same pixels whatever the number of worker threads.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/algo/inpaint.hpp"

namespace ostrel::algo::nonlocal {

using Cancelled = raster::interrupt::Cancelled;
using Callbacks = inpaint::Callbacks;

struct CompletionOptions {
  std::uint64_t patch_radius = 3;     // 0 acts as 1
  std::uint64_t max_iterations = 10;  // per level; 0 acts as 1
  std::uint64_t passes = 2;           // PatchMatch passes per iteration; 0 acts as 1
  std::uint64_t seed = 0;
  float texture_weight = 50.0f;     // negative or NaN acts as 0
  float tolerance = 0.1f / 255.0f;  // mean colour change that ends a level's iterations
};

// The filled pixels; none when some level has no hole-free patch to copy from. Inconsistent sizes,
// zero channels and a mask without a hole give a copy of the pixels. Mask entries are non-zero for
// hole pixels.
std::expected<std::optional<std::vector<float>>, Cancelled> complete_with(
    std::size_t width, std::size_t height, std::size_t channels, std::span<const float> pixels,
    std::span<const std::uint8_t> mask, const CompletionOptions& options, Callbacks callbacks);

// The local mean of |gray(p + e) − gray(p)| over the known pairs of the (2m + 1)² window around every
// known pixel, e = (dx, dy); 0 at hole pixels.
std::vector<float> texture_features(std::size_t width, std::size_t height, std::span<const std::uint8_t> hole,
                                    std::span<const float> gray, std::size_t m, int dx, int dy);

}  // namespace ostrel::algo::nonlocal
