#pragma once
// Working buffers of commands, taken before their edit step: the size is checked for overflow and
// a refused allocation becomes an error that names the activity ("copying pixels") and says the
// document was not changed, instead of ending the process.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::raster {
class Surface;
}

namespace ostrel::engine::allocation {

using Quad = std::array<float, 4>;

// count copies of value.
EngineResult<std::vector<Quad>> filled(std::size_t count, const Quad& value, std::string_view what);
EngineResult<std::vector<float>> filled(std::size_t count, float value, std::string_view what);
// count false values; the activity is always "Content-Aware fill", the only user.
EngineResult<std::vector<bool>> filled_bool(std::size_t count);
// An empty list with room for count elements.
EngineResult<std::vector<float>> capacity(std::size_t count, std::string_view what);
EngineResult<std::vector<geom::TileCoord>> capacity_tiles(std::size_t count, std::string_view what);
// The rectangle's normalized samples, interleaved by channel, read straight into one buffer; an
// empty or inverted rectangle gives an empty list.
EngineResult<std::vector<float>> read_region(const raster::Surface& surface, const geom::Rect& rect,
                                             std::string_view what);
// "not enough memory for {what} (requested size overflowed); the document was not changed"
EngineError error(std::string_view what);

}  // namespace ostrel::engine::allocation
