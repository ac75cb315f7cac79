#pragma once
// The commands about fonts: the list of families and faces, and the report and replacement of the
// fonts a document names that are not installed.

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::type {

engine::EngineResult<base::json::Value> list_fonts(engine::Session& session, const base::json::Value& params);
engine::EngineResult<base::json::Value> resolve_missing(engine::Session& session,
                                                        const base::json::Value& params);
engine::EngineResult<base::json::Value> replace_all_missing(engine::Session& session,
                                                            const base::json::Value& params);

}  // namespace ostrel::cmds::type
