#pragma once
// Image > Trap and Filter > Other > Color to Alpha, with their enabled predicates.

#include <expected>
#include <string>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::press_cmds {

using namespace engine;

std::expected<void, std::string> trap_enabled(const Session& session);
EngineResult<base::json::Value> trap(Session& session, const base::json::Value& params);

std::expected<void, std::string> to_alpha_enabled(const Session& session);
EngineResult<base::json::Value> color_to_alpha(Session& session, const base::json::Value& params);

}  // namespace ostrel::cmds::press_cmds
