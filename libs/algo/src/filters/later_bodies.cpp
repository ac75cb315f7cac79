/*
 * Supplies the distort and distort2 functions, whose bodies return an empty sample vector, and a
 * lookup that tells from a filter's number whether it belongs to the later group. The lookup is a
 * fixed table indexed by that number; it keeps no state, so calls may come in any order and from
 * any thread.
 */
#include "later_bodies.hpp"

namespace ostrel::algo {

namespace distort {
Samples twirl(const Window&, const Tile&, const FilterContext&, float angle) { return {}; }
Samples pinch(const Window&, const Tile&, const FilterContext&, float amount) { return {}; }
Samples spherize(const Window&, const Tile&, const FilterContext&, filters::SpherizeMode mode, float amount) { return {}; }
Samples wave(const Window&, const Tile&, const FilterContext&, const filters::Wave&) { return {}; }
Samples ripple(const Window&, const Tile&, const FilterContext&, filters::RippleSize size, float amount) { return {}; }
Samples polar(const Window&, const Tile&, const FilterContext&, filters::PolarMode mode) { return {}; }
}  // namespace distort
namespace distort2 {
Samples displace(const Window&, const Tile&, const FilterContext&, const filters::Displace&) { return {}; }
Samples shear(const Window&, const Tile&, const FilterContext&, const filters::Points& points,
              filters::UndefinedAreas undefined) { return {}; }
Samples zigzag(const Window&, const Tile&, const FilterContext&, filters::ZigZagStyle style, float amount, float ridges) { return {}; }
}  // namespace distort2

// The position in the table is the filter number, so the entries can't be reordered on their own:
// 17 gives true, 18 false, 19 true.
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
  // The range test has to stand first: for kind 60 it ends the expression before the table is read
  // past its last entry, 59. A longer table needs this 60 raised with it.
  return kind < 60 && later[kind];
}

}  // namespace ostrel::algo
