#pragma once
// The Camera Raw Filter command: its parameters read into the develop settings, the document's
// encoding gamma, and the development of a surface region.

#include <optional>
#include <string_view>

#include "ostrel/algo/camera_raw.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::raster {
class Surface;
}
namespace ostrel::doc {
struct Document;
}
namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::photo_cmds {

// The most pixels a region may hold to be developed.
inline constexpr std::uint64_t RAW_MAX_PIXELS = 400'000'000;

// The settings of params without their "layer", exposure and noise reduction clamped to their
// ranges; "bad params: …" for the command id when they do not read.
engine::EngineResult<algo::camera_raw::CameraRaw> raw_params(std::string_view id, const base::json::Value& params);
// 1.8 for a ProPhoto, 2.19921875 for an Adobe RGB (1998) and 1 for a linear sRGB profile; else 0.
float encoding_gamma(const doc::Document& document);
// The surface developed over the area, alpha kept; a copy as it was for an empty or too large area
// or identity settings. Refused only when the machine cannot hold the work.
engine::EngineResult<raster::Surface> camera_raw_surface(const raster::Surface& surface, const geom::Rect& area,
                                                         const algo::camera_raw::CameraRaw& settings);

engine::EngineResult<base::json::Value> camera_raw_cmd(engine::Session& session, const base::json::Value& params);
// The Camera Raw Filter as a smart-filter stage: nothing for another id or params that do not read.
std::optional<raster::Surface> apply_to_surface(std::string_view id, const base::json::Value& params,
                                                const raster::Surface& surface, const geom::Rect& area);

}  // namespace ostrel::cmds::photo_cmds
