#pragma once
// Lens Correction: its parameters resolved into the lens settings (profile, sliders, straightening,
// automatic scale), the command that corrects a layer, and its smart-filter stage.

#include <optional>
#include <string_view>

#include "ostrel/algo/lens.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::algo::exif {
struct CameraInfo;
}
namespace ostrel::color::light {
class ColorIntake;
}
namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::photo_cmds {

// The settings of params for the command id; `area` only feeds the automatic scale, `camera` the
// "auto" profile.
engine::EngineResult<algo::lens::LensParams> lens_params(std::string_view id, const base::json::Value& params,
                                                         const geom::Rect& area,
                                                         const std::optional<algo::exif::CameraInfo>& camera);
// The surface corrected over the area.
raster::Surface lens_surface(const raster::Surface& surface, const geom::Rect& area,
                             const algo::lens::LensParams& settings);

engine::EngineResult<base::json::Value> lens_correction(engine::Session& session, const base::json::Value& params);
// The degrees that turn the line `straighten` draws exactly level or upright; none without the key.
engine::EngineResult<std::optional<double>> straighten_param(std::string_view id,
                                                             const base::json::Value& params);
// Lens Correction re-created from stored params alone, its edge colour taken in through `colours`;
// nothing when they do not read.
std::optional<raster::Surface> lens_stage(const base::json::Value& params, const raster::Surface& surface,
                                          const geom::Rect& area, const color::light::ColorIntake& colours);

}  // namespace ostrel::cmds::photo_cmds
