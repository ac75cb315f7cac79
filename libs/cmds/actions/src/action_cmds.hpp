#pragma once
// The handlers of the action commands and what they share.

#include <cstdint>
#include <optional>
#include <string_view>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/actions.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::actions_cmds {

using engine::EngineResult;
using engine::Session;
using engine::params::bad;

// While an action plays, its list is fixed.
EngineResult<void> guard(const Session& session, std::string_view id);
// A finite number rounded half away from zero, or an unsigned integer; nothing for anything else.
std::optional<double> rounded_number(const base::json::Value& v);

// ---- Panel ----
EngineResult<base::json::Value> list(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> get(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> record(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> stop(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> play(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> remove(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> toggle(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> rename(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> move_item(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> set_color(Session& session, const base::json::Value& params);

// ---- Step editing ----
EngineResult<base::json::Value> insert(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> dialog(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> assign_set(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> conditional(Session& session, const base::json::Value& params);
// Whether the named condition holds for the active document.
EngineResult<bool> evaluate(const Session& session, std::string_view condition);
EngineResult<base::json::Value> stop_message(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> photoshop_step(Session& session, const base::json::Value& params);

}  // namespace ostrel::cmds::actions_cmds
