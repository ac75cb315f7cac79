#pragma once
// Image › Image Rotation › Arbitrary: the canvas turned by any angle and grown to hold the turned
// image. Every raster of the document is resampled through one map, the vector data and marks are
// carried through it, and the Background takes the background colour where canvas is uncovered.

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::rotate_cmds {

// {"width": W, "height": H} of the new canvas.
engine::EngineResult<base::json::Value> rotate_arbitrary(engine::Session& session, const base::json::Value& params);

}  // namespace ostrel::cmds::rotate_cmds
