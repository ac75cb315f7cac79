#pragma once
// The photographic filters as smart-filter stages: each re-created from its stored parameters
// alone, without a document, a session, EXIF data or a history step.

#include <optional>
#include <string_view>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::raster {
class Surface;
}
namespace ostrel::color::light {
class ColorIntake;
}

namespace ostrel::cmds::photo_cmds {

// The filtered surface; nothing for an id that is not one of the three filters, or stored
// parameters that do not read. The colours the parameters give come in through `colours`.
std::optional<raster::Surface> apply_to_surface(std::string_view id, const base::json::Value& params,
                                                const raster::Surface& surface, const geom::Rect& area,
                                                const color::light::ColorIntake& colours);

}  // namespace ostrel::cmds::photo_cmds
