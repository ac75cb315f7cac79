#pragma once
// The road every photographic filter takes into a document: its target layer resolved, a smart
// filter added to a smart object or the pixel layer's surface replaced through the selection, and
// one history step.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::raster {
class Surface;
}
namespace ostrel::algo::exif {
struct CameraInfo;
}
namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::photo_cmds {

// "no document open", "no active layer", or "filters need a pixel layer (active layer is …)".
std::expected<void, std::string> filterable(const engine::Session& session);
// filterable, then an RGB or Grayscale document.
std::expected<void, std::string> raw_enabled(const engine::Session& session);

// The layer a photographic filter works on: "layer" when it is a non-negative integer (not looked
// up here), else the active layer; any other "layer" value counts as absent.
engine::EngineResult<doc::LayerId> target_layer(const engine::Session& session,
                                                const base::json::Value& params);

// The filter's work on the layer's surface over the canvas rectangle; the new surface.
using SurfaceOperation =
    std::function<engine::EngineResult<raster::Surface>(const raster::Surface& surface, const geom::Rect& area)>;

// The filtered layer's id. With `convert_background`, a Background target becomes the ordinary
// "Layer 0" first, as a filter that can leave transparency needs.
engine::EngineResult<doc::LayerId> run_filter(engine::Session& session, std::string_view id, std::string_view label,
                                              base::json::Value params, bool convert_background,
                                              const SurfaceOperation& operation);

// What the active document's EXIF block tells of the camera; nothing without a readable block.
std::optional<algo::exif::CameraInfo> camera_info(const engine::Session& session);
// The active document's canvas {0, 0, width, height}, each side at most the largest 32-bit value.
geom::Rect canvas_area(const engine::Session& session);

}  // namespace ostrel::cmds::photo_cmds
