#pragma once
// Filter > Render > Flame, Tree and Picture Frame: their parameters prepared and read as the
// generators' records, the generators' primitives painted onto the target layer or a new one
// through the selection, as one history step.

#include <initializer_list>
#include <span>
#include <string_view>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::render_cmds {

// A copy of the params without "layer", "newLayer" and "path", each colour key either turned into
// [r, g, b, a] (from an array of three or more, or "#rrggbb") or dropped.
base::json::Value normalized(const base::json::Value& params, std::initializer_list<std::string_view> colour_keys);
// A text member becomes the 1-based position of the name it folds to (ASCII case, blanks, '-' and
// '_' ignored), 1 when none matches.
void index_param(base::json::Value& map, std::string_view key, std::span<const std::string_view> names);
// Fractional numbers of these members rounded half away from zero.
void whole_numbers(base::json::Value& map, std::initializer_list<std::string_view> keys);

engine::EngineResult<base::json::Value> run_flame(engine::Session& session, const base::json::Value& params);
engine::EngineResult<base::json::Value> run_tree(engine::Session& session, const base::json::Value& params);
engine::EngineResult<base::json::Value> run_frame(engine::Session& session, const base::json::Value& params);

}  // namespace ostrel::cmds::render_cmds
