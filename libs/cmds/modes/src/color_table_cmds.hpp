#pragma once
// Image › Mode › Color Table: the palette of an Indexed document replaced by a preset or by given
// colours, edited entry by entry, and its transparent entry set or cleared; the pixels follow their
// palette positions.

#include <string_view>
#include <vector>

#include "mode_cmds.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::color_table_cmds {

// The colours of a named table; none for "custom" or an unknown name.
std::optional<std::vector<mode_cmds::Rgb8>> preset_table(std::string_view name);

// {"colors": ["#rrggbb", …], "transparent": i | null}
engine::EngineResult<base::json::Value> color_table(engine::Session& session, const base::json::Value& params);

}  // namespace ostrel::cmds::color_table_cmds
