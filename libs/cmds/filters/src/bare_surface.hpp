#pragma once
// One smart filter on a bare surface, outside any document, history or job: the stage function of
// the smart-filter renderer. A stage that cannot be rendered changes nothing, so one broken smart
// filter does not stop the rest of the stack.

#include <optional>
#include <string_view>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::color::light {
class ColorIntake;
}

namespace ostrel::cmds::filters {

// The new surface, or none for a stage that changes nothing; the only error is the engine-step
// hook's refusal of the command id. The colours of the params come in through `colours`.
engine::EngineResult<std::optional<raster::Surface>> apply_filter_to_surface(std::string_view id,
                                                                             const base::json::Value& params,
                                                                             const raster::Surface& surface,
                                                                             const geom::Rect& area,
                                                                             const raster::Surface* selection,
                                                                             const geom::Rect& canvas,
                                                                             const color::light::ColorIntake& colours);

}  // namespace ostrel::cmds::filters
