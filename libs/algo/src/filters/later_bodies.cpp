#include "later_bodies.hpp"

namespace ostrel::algo {

bool is_later_body(std::size_t kind) {
  // Minimum, Maximum, Offset, Mosaic, Emboss, Find Edges, Solarize, Desaturate, the distortions, the
  // pixelate and stylize filters, the render filters, Custom to NTSC Colors, the Gallery.
  constexpr bool later[60] = {
      false, false, false, false, false, false, false, false, false, false,  // 0-9
      false, true,  true,  true,  true,  true,  true,  true,  false, true,   // 10-19
      true,  true,  true,  true,  true,  true,  true,  true,  true,  true,   // 20-29
      true,  true,  true,  true,  true,  true,  true,  true,  true,  true,   // 30-39
      true,  true,  true,  true,  false, false, false, false, false, false,  // 40-49
      false, false, false, false, true,  true,  true,  true,  true,  true,   // 50-59
  };
  return kind < 60 && later[kind];
}

}  // namespace ostrel::algo
