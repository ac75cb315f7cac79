#pragma once
// Perspective Crop: a quadrilateral mapped onto an upright rectangle that becomes the canvas.

#include <optional>
#include <string_view>
#include <vector>

#include "ostrel/algo/transform.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::raster {
class Surface;
}
namespace ostrel::doc {
struct Layer;
}
namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::perspective_crop_cmds {

using base::json::Value;
using engine::EngineResult;

engine::EngineError bad(std::string_view message);
EngineResult<Value> perspective_crop(engine::Session& session, const Value& params);
// Every pixel layer and mask of the list resampled through the map into the output rectangle; the
// Background layer laid over the background colour.
EngineResult<void> warp_layers(std::vector<doc::Layer>& layers, const algo::transform::Homography& map,
                               algo::transform::Interp interp, const geom::Rect& out,
                               const std::vector<float>& background,
                               std::optional<doc::LayerId> background_id);
// A mask or channel resampled, holding its default value where nothing lands.
EngineResult<raster::Surface> warp_gray(const raster::Surface& surface,
                                        const algo::transform::Homography& map,
                                        algo::transform::Interp interp, const geom::Rect& out);

}  // namespace ostrel::cmds::perspective_crop_cmds
