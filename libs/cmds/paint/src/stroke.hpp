#pragma once
// The stroke core that the brush and the pencil share, and what a stroke command reads first.

#include <span>
#include <string_view>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/brush/settings.hpp"
#include "ostrel/engine/brush.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/paint/stroke.hpp"

namespace ostrel::engine {
class Installer;
class Session;
}  // namespace ostrel::engine

namespace ostrel::cmds::brush_cmds {

inline constexpr double MAX_COORDINATE = 1000000.0;

// The `points` of a stroke command: [x, y, pressure?, tiltX?, tiltY?, rotation?, timeMs?, wheel?]
// arrays or point objects; elements that are neither are skipped. Refused when missing, empty or
// off the coordinate range.
engine::EngineResult<std::vector<ostrel::paint::StrokePoint>> parse_points(const base::json::Value& params,
                                                                           std::string_view id);

// Paints the stroke with this brush onto the command's target, mirrored by the document's painting
// symmetry, as one history step labelled `label` (or from the matching live rendering).
engine::EngineResult<base::json::Value> stroke_with(engine::Session& session, std::string_view id,
                                                    const base::json::Value& params, std::string_view label,
                                                    brush::BrushSettings brush,
                                                    std::vector<ostrel::paint::StrokePoint> points,
                                                    bool auto_erase);

// Whether the `mode` parameter is "clear" in any letter case.
bool mode_is_clear(const base::json::Value& params);

// paint.stroke and paint.pencil.
void install_strokes(engine::Installer& installer);

}  // namespace ostrel::cmds::brush_cmds
