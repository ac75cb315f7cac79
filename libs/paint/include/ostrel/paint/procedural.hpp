#pragma once
// Brush material drawn in code: the tips the built-in presets use and the procedural texture
// patterns. The tips are the brush model's own generators; patterns come here as floats, at the
// precision a texture is sampled in.

#include <cstdint>

#include "ostrel/brush/procedural.hpp"
#include "ostrel/paint/brush_context.hpp"

namespace ostrel::paint {

using brush::procedural::bristle_tip;
using brush::procedural::chalk_tip;
using brush::procedural::charcoal_tip;
using brush::procedural::grass_tip;
using brush::procedural::leaf_tip;
using brush::procedural::rake_tip;
using brush::procedural::spatter_tip;
using brush::procedural::sponge_tip;
using brush::procedural::star_tip;

// The n × n grid of a procedural texture, n = size within 8..1024; styles past "dots" draw dots.
PatternImage pattern(std::uint32_t style, std::uint32_t size, std::uint32_t seed);

}  // namespace ostrel::paint
