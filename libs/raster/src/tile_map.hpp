#pragma once
// The one walk of the surface operations that make every tile anew in another format (the plain
// conversion and the carry into another sample space).

#include <cstdint>
#include <expected>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/raster/allocation_error.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::raster::detail {

// One entry per tile of `surface`, in its order, each distinct tile made once in `target` by
// fill(its bytes, the new tile's bytes) on the pool: positions that shared a tile share its new
// one. The new tiles' bytes are weighed before any is made; OutOfMemory names them.
std::expected<std::vector<TileEntry>, AllocationError> remake_tiles(
    const Surface& surface, const color::PixelFormat& target,
    base::FunctionRef<void(const std::uint8_t* in, std::uint8_t* out)> fill);

}  // namespace ostrel::raster::detail
