#pragma once
// The selection algorithms' marquee shapes and their combination with a selection: the ellipse
// inscribed in a rectangle, two selection surfaces combined by a coverage rule, masks read from and
// merged into a selection, Gaussian feathering, and the inversion of a selection over the canvas.

#include <cstdint>
#include <vector>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::marquee {

// 8-bit grey, no alpha, default 0 (unselected); 255 is fully selected.
inline constexpr color::PixelFormat SELECTION{color::ColorMode::Grayscale, color::SampleType::U8, false};

// A coverage rule of two selection values 0..1: the old selection and the new shape.
using Rule = float (*)(float a, float b);

// The ellipse inscribed in `bounds`, limited to `clip`; partial coverage along the edge with
// anti-aliasing.
raster::Surface ellipse_surface(const geom::Rect& bounds, const geom::Rect& clip, bool anti_alias);
// rule(first, second) over `rect` (through a byte table), 0 outside it.
raster::Surface combine_surfaces(const raster::Surface& first, const raster::Surface& second,
                                 const geom::Rect& rect, Rule rule);
// The coverage of `rect`, row-major; zeros without a selection.
std::vector<float> mask_from_surface(const raster::Surface* selection, const geom::Rect& rect);
// The mask blurred by a Gaussian whose standard deviation is the radius; outside the canvas is 0.
std::vector<float> feather(const std::vector<float>& mask, std::uint32_t width, std::uint32_t height,
                           float radius);
// The mask merged over `rect` into the current selection by the mode (0 replace, 1 add,
// 2 subtract, 3 intersect); nothing is kept outside `rect`.
raster::Surface combine(const raster::Surface* current, const std::vector<float>& mask,
                        const geom::Rect& rect, std::uint8_t mode);

// Every sample v of the canvas becomes 1 − v in a fresh selection surface; whatever lay outside the
// canvas goes. A source of another format is converted first.
raster::Surface inverted(const raster::Surface& source, const geom::Rect& canvas);

}  // namespace ostrel::algo::marquee
