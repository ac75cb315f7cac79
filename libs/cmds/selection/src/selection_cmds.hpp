#pragma once
// Select All, Deselect, Inverse and the marquee ("select.rect"): each replaces the active
// document's selection in one history step and answers null.

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::selection_cmds {

using engine::EngineResult;
using engine::Session;

EngineResult<base::json::Value> select_all(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> deselect(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> inverse(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> rect(Session& session, const base::json::Value& params);

}  // namespace ostrel::cmds::selection_cmds
