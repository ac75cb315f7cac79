#pragma once
// The brush routines every brush command shares: patches deep-merged into a brush through its JSON
// form, the limits of a brush that is stored or painted with, the smallest patch between two
// brushes, picking a preset, and the brush of one painting command.

#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/brush/preset.hpp"
#include "ostrel/brush/settings.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::brush_cmds {

inline constexpr float MAX_BRUSH_SIZE = 5000.0f;
inline constexpr float MAX_SCATTER = 10.0f;

// Deep merge in place: objects merge key by key, anything else replaces; an object of one key
// replaced by an object of another single key is taken whole, so that switching a variant (a tip
// from "sampled" to "stored") never mixes the keys of both.
void merge(base::json::Value& base, const base::json::Value& patch);

// The brush with the patch merged into its JSON form. The images of the tip, the dual tip and the
// texture stay out of the round trip unless the patch names them.
engine::EngineResult<brush::BrushSettings> merge_brush(const brush::BrushSettings& brush,
                                                       const base::json::Value& patch, std::string_view id);

// The size and scatter limits of a brush that is kept or painted with.
engine::EngineResult<void> validate_brush(const brush::BrushSettings& brush, std::string_view id);

// The members of `now` that differ from `old`, recursively; none when nothing differs. Keys only in
// `old` are not reported.
std::optional<base::json::Value> diff(const base::json::Value& old, const base::json::Value& now);
// The smallest patch that turns one brush into the other (an empty object when they are equal);
// equal images are compared by identity, never encoded.
base::json::Value brush_patch(const brush::BrushSettings& old, const brush::BrushSettings& now);

// The preset's brush picked over the current one, with its size and tool-settings captures applied.
// The colour capture is the caller's.
brush::BrushSettings pick_preset(const brush::BrushPreset& preset, const brush::BrushSettings& current);

// The brush of one painting command: the current brush, the named preset, the `brush` patch, the
// images it names loaded, then the top-level numbers, the paint and background colours, `erase`
// and the seed, checked against the limits.
engine::EngineResult<brush::BrushSettings> resolve_brush(engine::Session& session,
                                                         const base::json::Value& params,
                                                         std::string_view id);

// The required `name` of the preset commands, trimmed; "missing `name`" when absent or blank.
engine::EngineResult<std::string> name_param(const base::json::Value& params, std::string_view id);

// "no brush preset named `{name}`"
engine::EngineError no_preset(std::string_view id, std::string_view name);

}  // namespace ostrel::cmds::brush_cmds
