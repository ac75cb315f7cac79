#pragma once
// The road every photographic filter takes into a document: its target layer resolved, a smart
// filter added to a smart object or the pixel layer's surface replaced through the selection, and
// one history step.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::raster {
class Surface;
}
namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::photo_cmds {

// "no document open", "no active layer", or "filters need a pixel layer (active layer is …)".
std::expected<void, std::string> filterable(const engine::Session& session);
// filterable, then an RGB or Grayscale document.
std::expected<void, std::string> raw_enabled(const engine::Session& session);

// The filter's work on the layer's surface over the canvas rectangle; the new surface.
using SurfaceOperation =
    std::function<engine::EngineResult<raster::Surface>(const raster::Surface& surface, const geom::Rect& area)>;

// The filtered layer's id.
engine::EngineResult<doc::LayerId> run_filter(engine::Session& session, std::string_view id, std::string_view label,
                                              base::json::Value params, const SurfaceOperation& operation);

}  // namespace ostrel::cmds::photo_cmds
