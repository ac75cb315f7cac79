#pragma once
// A surface's samples carried into another sample space (color/sample_space.hpp): the one tile walk
// of every road that moves pixels into a document, state or pattern of another depth, mode or
// profile.

#include <expected>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/color/sample_space.hpp"
#include "ostrel/raster/allocation_error.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::raster {

// The colour samples through `carry` into `target`, whose mode is the carry's destination's (any
// depth; alpha taken over, or 1 where the surface has none). The default pixel is carried too, and
// positions that shared a tile share its carried copy; the tiles are carried on the pool. A surface
// whose mode the carry does not take (a mask, an alpha channel) and a carry that changes no colour
// give the plain conversion, which shares the surface's tiles where the format stays. OutOfMemory
// names the new tiles' bytes, refused before any is made.
std::expected<Surface, AllocationError> carry_surface(const Surface& surface, const color::SampleCarry& carry,
                                                      const color::PixelFormat& target);

}  // namespace ostrel::raster
