#pragma once
// Marquee shapes straight into selection surfaces, and the tile-by-tile merge of two selection
// surfaces through a byte rule.

#include <cstdint>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::selection::marquee {

// One row of the clipped ellipse: [inner_start, inner_end) fully selected, [start, inner_start) and
// [inner_end, end) edge pixels, everything else unselected.
struct RowSpan {
  std::int32_t start = 0;
  std::int32_t inner_start = 0;
  std::int32_t inner_end = 0;
  std::int32_t end = 0;
};

// The ellipse inscribed in `bounds`, limited to `clip`: a 4 × 4 sample grid per edge pixel with
// anti-aliasing, the pixel centre without.
raster::Surface ellipse_surface(const geom::Rect& bounds, const geom::Rect& clip, bool anti_alias);

using Rule = base::FunctionRef<std::uint8_t(std::uint8_t, std::uint8_t)>;

// rule(first, second) over `rect` and 0 elsewhere. Tiles that one surface leaves at its default and
// the rule passes through unchanged are shared, not recomputed.
raster::Surface combine_surfaces(const raster::Surface& first, const raster::Surface& second,
                                 const geom::Rect& rect, Rule rule);

// The marquee's rules for the add, subtract and intersect modes (first = current selection,
// second = the new shape).
std::uint8_t add_rule(std::uint8_t a, std::uint8_t b);
std::uint8_t subtract_rule(std::uint8_t a, std::uint8_t b);
std::uint8_t intersect_rule(std::uint8_t a, std::uint8_t b);

}  // namespace ostrel::algo::selection::marquee
