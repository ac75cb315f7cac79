#pragma once
// Tips and texture patterns drawn in code. Every generator is deterministic: the same arguments
// always give the same tile, and nothing else is read. The size argument is the side of the square
// tile in pixels, so its cost grows with its square.

#include <cstdint>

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

// The pattern tile of a procedural texture; its side is the size clamped to 8..1024.
GrayTile pattern(PatternStyle style, std::uint32_t size, std::uint32_t seed);

}  // namespace ostrel::brush::procedural
