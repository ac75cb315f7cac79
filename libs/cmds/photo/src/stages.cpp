/*
 * Picks the stage function for a stored filter by comparing its command id, and passes on what
 * that function returns; an unknown id gives nothing.
 */
#include "stages.hpp"

#include "awa_cmds.hpp"
#include "camera_raw_cmds.hpp"
#include "lens_cmds.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::cmds::photo_cmds {

std::optional<raster::Surface> apply_to_surface(std::string_view id, const base::json::Value& params,
                                                const raster::Surface& surface, const geom::Rect& area,
                                                const color::light::ColorIntake& colours) {
  // The lens stage is the one of the three that is handed `colours`.
  if (id == "filter.lensCorrection") return lens_stage(params, surface, area, colours);
  if (id == "filter.adaptiveWideAngle") return wide_stage(params, surface, area);
  if (id == "filter.cameraRaw") return raw_stage(params, surface, area);
  return std::nullopt;
}

}  // namespace ostrel::cmds::photo_cmds
