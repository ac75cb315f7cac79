#pragma once
// Corner points of a grey image with 256-bit binary descriptors, and the matching of two descriptor
// lists: the evidence from which the panorama and Auto-Align registrations relate their images.
// Grey planes are row-major 32-bit floats, pixel (x, y) at y·w + x; nothing depends on their range.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace ostrel::algo::features {

struct Corner {
  float x = 0;  // whole pixel column
  float y = 0;  // whole pixel row
  float score = 0;
  friend bool operator==(const Corner&, const Corner&) = default;
};

// Bit t is bit t % 64 (from the least significant end) of word t / 64.
using Descriptor = std::array<std::uint64_t, 4>;

// (dx1, dy1, dx2, dy2): the offsets of the two points bit t compares.
using SamplePair = std::array<float, 4>;

// The (2r + 1)² box mean with replicated edges; empty when a side is 0.
std::vector<float> blur(std::size_t w, std::size_t h, std::span<const float> values, std::size_t radius);

// Corners weaker than this share of the image's strongest response are not candidates.
constexpr float CORNER_QUALITY = 0.01f;

// Harris corners, strongest first, no two nearer than `min_distance`; at most `max_corners`. With a
// mask (w·h flags, true on the image's content) a corner needs content on a 7 × 7 grid reaching 15
// pixels around it. With `cells` the share `quality` is taken of the strongest response of the
// corner's own cell, of a grid of square cells, `cells` of them along the longest side.
std::vector<Corner> harris(std::size_t w, std::size_t h, std::span<const float> values,
                           std::size_t max_corners, std::span<const std::uint8_t> mask, float min_distance,
                           float quality = CORNER_QUALITY, std::size_t cells = 0);

// One descriptor per corner, in corner order; `upright` leaves the pattern unrotated.
std::vector<Descriptor> describe(std::size_t w, std::size_t h, std::span<const float> values,
                                 std::span<const Corner> corners, bool upright);

// Mutual nearest neighbours within 80 bits that pass the ratio test, as (index in a, index in b), in
// increasing order of the first index.
std::vector<std::pair<std::size_t, std::size_t>> match_descriptors(std::span<const Descriptor> a,
                                                                   std::span<const Descriptor> b, float ratio);

// The process's sampling pattern, built on first use.
std::span<const SamplePair, 256> pairs();

}  // namespace ostrel::algo::features
