#pragma once
// Tips and texture patterns drawn in code. Every generator is deterministic: the same arguments
// always give the same tile, and nothing else is read. The size argument is the side of the square
// tile in pixels, so its cost grows with its square.

#include <cstdint>
#include <vector>

#include "ostrel/brush/texture.hpp"
#include "ostrel/brush/tile.hpp"

namespace ostrel::brush::procedural {

GrayTile chalk_tip(std::uint32_t size, std::uint32_t seed);
GrayTile charcoal_tip(std::uint32_t size, std::uint32_t seed);
GrayTile bristle_tip(std::uint32_t size, std::uint32_t seed);
GrayTile rake_tip(std::uint32_t size, std::uint32_t seed, std::uint32_t teeth);
GrayTile sponge_tip(std::uint32_t size, std::uint32_t seed);
GrayTile spatter_tip(std::uint32_t size, std::uint32_t seed, std::uint32_t dots);
GrayTile leaf_tip(std::uint32_t size);
GrayTile grass_tip(std::uint32_t size, std::uint32_t seed, std::uint32_t blades);
GrayTile star_tip(std::uint32_t size);

// The pattern of a procedural texture as n × n values 0..1 row by row, n the size clamped to
// 8..1024; styles are numbered in PatternStyle's order, and any number past the last draws dots.
std::vector<float> pattern_values(std::uint32_t style, std::uint32_t size, std::uint32_t seed);
// The same pattern as a tile of 16-bit samples.
GrayTile pattern(PatternStyle style, std::uint32_t size, std::uint32_t seed);

}  // namespace ostrel::brush::procedural
