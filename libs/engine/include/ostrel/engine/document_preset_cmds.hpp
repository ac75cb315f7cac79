#pragma once
// What the session needs of the document preset commands: the check of "file.new" parameters
// before dispatch goes on. Until those commands are built every parameter list passes.

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {

class Session;

namespace document_preset_cmds {

EngineResult<void> validate_new_params(const Session& session, const base::json::Value& params);

}  // namespace document_preset_cmds
}  // namespace ostrel::engine
