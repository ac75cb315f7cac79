#pragma once
// Adaptive Wide Angle: its parameters read into the wide-angle settings (with the focal length the
// document's EXIF data fills in), the command that re-projects a layer, and its smart-filter stage.

#include <optional>
#include <string_view>

#include "ostrel/algo/wideangle.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::algo::exif {
struct CameraInfo;
}
namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::photo_cmds {

// The settings of params for the command id, scale and crop factor clamped; with camera
// information, a focal length of 0 or less is taken from it.
engine::EngineResult<algo::wideangle::WideAngle> wide_params(std::string_view id, const base::json::Value& params,
                                                             const std::optional<algo::exif::CameraInfo>& camera);

engine::EngineResult<base::json::Value> adaptive_wide_angle(engine::Session& session, const base::json::Value& params);
// Adaptive Wide Angle re-created from stored params alone, always bicubic; nothing when they do not
// read.
std::optional<raster::Surface> wide_stage(const base::json::Value& params, const raster::Surface& surface,
                                          const geom::Rect& area);

}  // namespace ostrel::cmds::photo_cmds
