#pragma once
// What the channel commands say when a tile pass of theirs stops: the document is left as it was.

#include "ostrel/engine/engine_error.hpp"
#include "ostrel/raster/tile_driver.hpp"

namespace ostrel::cmds::channel_cmds {

// "not enough memory for this operation ({}); the document was not changed"
engine::EngineError pass_stopped(const raster::tile_driver::Stop& stop);

}  // namespace ostrel::cmds::channel_cmds
