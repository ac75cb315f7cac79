#pragma once
// Edit > Clear, and the routines that fill, erase or mix pixels of a surface through an optional mask
// (normally the selection): tile by tile on the worker pool, replacing only tiles whose bytes change,
// and leaving the surface as it was when memory runs out.

#include <array>
#include <memory>
#include <span>
#include <vector>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/engine/command_spec.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::raster {
class Surface;
}
namespace ostrel::color::convert {
class CmykSpace;
}

namespace ostrel::engine::pixels {

using Rgba = std::array<float, 4>;

// Moves each pixel of the area toward the colour by coverage × the colour's alpha, keeping its
// alpha. `cmyk` is the space a CMYK surface's colours are converted in.
EngineResult<void> try_fill_surface(raster::Surface& surface, const geom::Rect& area, const Rgba& color,
                                    const raster::Surface* mask,
                                    const std::shared_ptr<const color::convert::CmykSpace>& cmyk = {});
// Lowers the alpha of each pixel of the area by its coverage; a pixel left without alpha becomes all
// zeros. A surface without alpha is left alone.
EngineResult<void> try_clear_surface(raster::Surface& surface, const geom::Rect& area,
                                     const raster::Surface* mask);
// The "before" pixels moved toward the "after" pixels by the selection along each row of the
// rectangle, as samples of the format (alpha flag and mode), interleaved, row-major.
std::vector<float> mix_through_selection(bool alpha, color::ColorMode mode, const geom::Rect& rect,
                                         std::span<const Rgba> before, std::span<const Rgba> after,
                                         const raster::Surface* selection);

}  // namespace ostrel::engine::pixels

namespace ostrel::engine::fill_clear_cmds {

std::vector<CommandSpec> specs();

}  // namespace ostrel::engine::fill_clear_cmds
