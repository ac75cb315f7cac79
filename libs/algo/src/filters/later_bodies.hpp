/*
 * Declares the filter bodies that turn a window of source pixels and a tile rectangle into a flat
 * vector of float samples. The window and tile come in by const reference and the result is
 * returned by value, so a body hands nothing back through its inputs. Most bodies get their
 * surroundings in one of two ways, either as a whole FilterContext or as a bare mode and alpha
 * flag, and a caller has to match the form each one declares. running_extreme stands apart,
 * working on a single line of samples and writing to a vector the caller owns.
 */
#pragma once
// The filter bodies of the distortion and artistic subsystems that the kernel dispatch calls (Relight
// has its own module).

#include <span>
#include <vector>

#include "ostrel/algo/filters/apply.hpp"
#include "ostrel/algo/relight.hpp"

namespace ostrel::algo {

using Samples = std::vector<float>;
using Window = image::Image;
using Tile = geom::Rect;

namespace distort {
Samples twirl(const Window&, const Tile&, const FilterContext&, float angle);
Samples pinch(const Window&, const Tile&, const FilterContext&, float amount);
Samples spherize(const Window&, const Tile&, const FilterContext&, filters::SpherizeMode mode, float amount);
Samples wave(const Window&, const Tile&, const FilterContext&, const filters::Wave&);
Samples ripple(const Window&, const Tile&, const FilterContext&, filters::RippleSize size, float amount);
Samples polar(const Window&, const Tile&, const FilterContext&, filters::PolarMode mode);
}  // namespace distort
namespace distort2 {
Samples displace(const Window&, const Tile&, const FilterContext&, const filters::Displace&);
Samples shear(const Window&, const Tile&, const FilterContext&, const filters::Points& points,
              filters::UndefinedAreas undefined);
// The two trailing floats share a type, so a call that swaps amount and ridges still compiles.
Samples zigzag(const Window&, const Tile&, const FilterContext&, filters::ZigZagStyle style, float amount, float ridges);
}  // namespace distort2
namespace artistic_fx {
Samples run(const std::vector<artistic::GalleryEffect>& effects, const Window&, const Tile&, const FilterContext&);
}
namespace other {
// The extreme of every window of n samples along a line (len − n + 1 values; a NaN loses against any
// number); n below 2 copies the line, a line shorter than n gives nothing.
void running_extreme(std::span<const float> samples, std::size_t n, bool maximum, std::vector<float>& out);
// Takes no context, mode or alpha flag, so all that sets this result apart comes through the
// window, the tile and the last three arguments.
Samples min_max_preserve(const Window&, const Tile&, bool maximum, filters::Preserve preserve, float radius);
Samples offset(const Window&, const Tile&, const FilterContext&, const filters::Offset&);
}  // namespace other
namespace stylize {
Samples mosaic(const Window&, const Tile&, const FilterContext&, float cell_size);
// mode is a plain integer and alpha a bool, which convert into each other silently; the compiler
// doesn't catch the two being passed in the wrong order here or in the other bodies of this form.
Samples emboss(const Window&, const Tile&, std::uint8_t mode, bool alpha, const filters::Emboss&);
Samples find_edges(const Window&, const Tile&, std::uint8_t mode, bool alpha);
Samples solarize(const Window&, const Tile&, std::uint8_t mode, bool alpha);
Samples desaturate(const Window&, const Tile&, std::uint8_t mode, bool alpha);
}  // namespace stylize
namespace pixelate {
Samples color_halftone(const Window&, const Tile&, const FilterContext&, const filters::ColorHalftone&);
// The seed is an argument of its own here, separate from the cell size and the context.
Samples crystallize(const Window&, const Tile&, const FilterContext&, std::uint32_t seed, float cell_size);
Samples facet(const Window&, const Tile&, std::uint8_t mode, bool alpha);
Samples fragment(const Window&, const Tile&, bool alpha);
Samples mezzotint(const Window&, const Tile&, std::uint8_t mode, bool alpha, const filters::Mezzotint&);
Samples pointillize(const Window&, const Tile&, const FilterContext&, const filters::Pointillize&);
}  // namespace pixelate
namespace stylize2 {
Samples diffuse(const Window&, const Tile&, std::uint8_t mode, bool alpha, const filters::Diffuse&);
Samples extrude(const Window&, const Tile&, const FilterContext&, const filters::Extrude&);
Samples tiles(const Window&, const Tile&, const FilterContext&, const filters::Tiles&);
Samples trace_contour(const Window&, const Tile&, const FilterContext&, bool upper, float level);
Samples wind(const Window&, const Tile&, std::uint8_t mode, bool alpha, const filters::Wind&);
}  // namespace stylize2
namespace oil {
Samples oil_paint(const Window&, const Tile&, std::uint8_t mode, bool alpha, const filters::OilPaint&);
}
namespace render {
Samples fibers(const Window&, const Tile&, std::uint8_t mode, bool alpha, const filters::Fibers&);
Samples lens_flare(const Window&, const Tile&, const FilterContext&, const filters::LensFlare&);
Samples lighting(const Window&, const Tile&, const FilterContext&, const filters::LightingEffects&);
}  // namespace render
namespace other2 {
Samples custom(const Window&, const Tile&, std::uint8_t mode, bool alpha, const filters::Custom&);
// Input and output models have the same type, so their order at the call alone decides which way
// the conversion runs.
Samples hsb_hsl(const Window&, const Tile&, std::uint8_t mode, bool alpha, filters::HsbModel input,
                filters::HsbModel output);
}  // namespace other2
namespace color_to_alpha {
// The function shares its namespace's name, so a caller in the enclosing namespace writes
// color_to_alpha::color_to_alpha.
Samples color_to_alpha(const Window&, const Tile&, std::uint8_t mode, bool alpha, const filters::ColorToAlpha&);
}
namespace video {
// Two adjacent bools: the first is eliminate_even, the second interpolate, and a swap compiles.
Samples deinterlace(const Window&, const Tile&, const FilterContext&, bool eliminate_even, bool interpolate);
Samples ntsc(const Window&, const Tile&, std::uint8_t mode, bool alpha);
}  // namespace video

}  // namespace ostrel::algo
