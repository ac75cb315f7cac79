#pragma once

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::rotate_cmds {

engine::EngineResult<base::json::Value> rotate_arbitrary(engine::Session& session, const base::json::Value& params);

}  // namespace ostrel::cmds::rotate_cmds
