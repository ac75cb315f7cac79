// Procedural texture patterns as floats.

#include "ostrel/paint/procedural.hpp"

namespace ostrel::paint {

PatternImage pattern(std::uint32_t, std::uint32_t size, std::uint32_t) {
  PatternImage p;
  p.width = p.height = size;
  p.values.assign(std::size_t{size} * size, 0.0f);
  return p;
}

}  // namespace ostrel::paint
