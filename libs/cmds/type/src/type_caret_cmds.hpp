#pragma once
// What an on-canvas Type tool asks without changing anything: the caret for a character index in
// document pixels, the type layer and character under a document point, and keyboard caret moves.

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::type {

engine::EngineResult<base::json::Value> type_caret(engine::Session& session, const base::json::Value& params);
engine::EngineResult<base::json::Value> type_hit_test(engine::Session& session, const base::json::Value& params);
engine::EngineResult<base::json::Value> type_navigate(engine::Session& session, const base::json::Value& params);

}  // namespace ostrel::cmds::type
