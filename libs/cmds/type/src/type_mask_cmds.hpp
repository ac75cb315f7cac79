#pragma once
// The Type Mask tools: the coverage of rendered type becomes a selection, combined with the current
// one; the tools' temporary text layer can go in the same step.

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::type {

engine::EngineResult<base::json::Value> create_selection(engine::Session& session, const base::json::Value& params);

}  // namespace ostrel::cmds::type
