#pragma once
// Image › Mode › Indexed Color: the document flattened into one layer of at most 256 colours, whose
// palette becomes the document's colour table.

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::indexed_cmds {

// {"colors": n, "transparentIndex": i | null}
engine::EngineResult<base::json::Value> indexed_color(engine::Session& session, const base::json::Value& params);

}  // namespace ostrel::cmds::indexed_cmds
