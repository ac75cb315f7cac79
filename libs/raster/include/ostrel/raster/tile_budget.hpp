#pragma once
// What a pass over a whole surface may make. A surface that stores one shared tile at thousands of
// positions (a canvas grown with the background colour) costs next to nothing, yet a pass that
// gives each of its positions a tile of its own makes them all: a pass weighs the tiles it is
// about to make before it makes the first, and is refused when they would pass what the running
// command may still take. The layer that runs commands installs that measure; without one, or on a
// thread that runs no command, every pass is admitted.

#include <cstdint>
#include <expected>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/raster/allocation_error.hpp"

namespace ostrel::raster::tile_budget {

// Whether `bytes` of new tiles fit what the running command of this thread may still take.
using Measure = bool (*)(std::uint64_t bytes);
void install(Measure measure) noexcept;

// What `positions` tiles of `format` take, saturating.
std::uint64_t tile_bytes(std::uint64_t positions, const color::PixelFormat& format) noexcept;

// OutOfMemory with the byte count when the tiles do not fit.
std::expected<void, AllocationError> admit(std::uint64_t bytes);
std::expected<void, AllocationError> admit_tiles(std::uint64_t positions, const color::PixelFormat& format);

// While one lives on a thread, the passes that thread admits are weighed together, each with all
// admitted before it: a change that rewrites every surface of a document (a turn of the canvas)
// holds all of them at once. One made inside another adds to the outer one.
class Together {
 public:
  Together() noexcept;
  ~Together();
  Together(const Together&) = delete;
  Together& operator=(const Together&) = delete;

 private:
  bool outermost_;
};

}  // namespace ostrel::raster::tile_budget
