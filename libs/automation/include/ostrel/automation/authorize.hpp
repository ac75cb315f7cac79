#pragma once
// Which engine commands a confined session may run. Many commands take a path and open it with the
// process's own rights, or change settings that later make other commands do so; a confined
// session reaches files only through its workspace, so those commands are refused by id and
// parameters alone, before anything of them runs.

#include <string_view>

#include "ostrel/automation/error.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/render_authorization.hpp"

namespace ostrel::automation {

// Nothing, or "automation command `{id}` uses ambient filesystem paths and is disabled; use
// capability-scoped document methods". Pure.
AutomationResult<void> authorize_engine_command(std::string_view id, const base::json::Value& params);

// The same check as the engine session's command hook: a refusal is the command's Failed error with
// the same text. Installed in every confined session, so nested commands are checked too.
engine::CommandHook authorize_engine_step();

// Whether the dotted preference key lies in a section that holds folders or file paths.
bool preference_uses_ambient_filesystem(std::string_view key);

}  // namespace ostrel::automation
