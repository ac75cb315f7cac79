/*
 * Declares the command handlers: each takes a session and JSON parameters and returns JSON or an
 * engine error.
 */
#pragma once

#include "ostrel/base/json.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::align_cmds {

engine::EngineResult<base::json::Value> auto_align(engine::Session& session, const base::json::Value& params);
engine::EngineResult<base::json::Value> auto_blend(engine::Session& session, const base::json::Value& params);

}  // namespace ostrel::cmds::align_cmds
