// Procedural texture patterns at the precision a texture is sampled in.

#include "ostrel/paint/procedural.hpp"

#include <algorithm>

namespace ostrel::paint {

PatternImage pattern(std::uint32_t style, std::uint32_t size, std::uint32_t seed) {
  PatternImage img;
  img.width = img.height = std::clamp<std::uint32_t>(size, 8, 1024);
  img.values = brush::procedural::pattern_values(style, size, seed);
  return img;
}

}  // namespace ostrel::paint
