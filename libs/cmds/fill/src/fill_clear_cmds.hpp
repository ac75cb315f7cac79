#pragma once
// Edit > Clear: the selected pixels of the target cleared, or filled with the background colour on
// the Background and in a targeted channel.

#include <array>
#include <memory>
#include <span>
#include <vector>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/command_spec.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::doc {
struct Document;
}
namespace ostrel::raster {
class Surface;
}
namespace ostrel::color::convert {
class CmykSpace;
}

namespace ostrel::cmds::fill_clear_cmds {

using namespace engine;

void install(engine::Installer& installer);

// Lowers each pixel's alpha inside `area` by the mask's coverage; tiles left transparent are dropped.
EngineResult<void> clear_surface(raster::Surface& surface, const geom::Rect& area, const raster::Surface* mask);

}  // namespace ostrel::cmds::fill_clear_cmds
