#pragma once
// Jumping to any state the History panel lists, undone states included, in one step.

#include <expected>
#include <string>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/command_spec.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::cmds::history_select_cmds {

using engine::EngineResult;
using engine::Session;

// "no document open"; "the history holds only one state" without undo and redo states.
std::expected<void, std::string> can_select(const Session& session);

// {"state": i} with i counting the undo states from 0, then the current state, then the redo states.
EngineResult<base::json::Value> select_state(Session& session, const base::json::Value& params);

}  // namespace ostrel::cmds::history_select_cmds
