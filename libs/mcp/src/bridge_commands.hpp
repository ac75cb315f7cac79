#pragma once
// Commands and UI fields that bridge mode hands to the editor. The editor runs a command with the
// user's full rights and knows nothing of the automation roots, so what a confined session checks
// while a command runs (the steps an action is given, the effects of a Filter Gallery, the settings
// a smart filter is given, the images a data set names) is checked here, before anything is sent;
// what cannot be seen from here (the steps of an action stored in the editor) is refused.

#include <string_view>

#include "ostrel/automation/workspace.hpp"
#include "ostrel/base/json_fwd.hpp"

namespace ostrel::mcp {

// The parameters to send with the command, the images a data set names made absolute beneath the
// read root; or why the command may not be sent.
automation::AutomationResult<base::json::Value> relayed_command(const automation::AuthorizedWorkspace& ws,
                                                                std::string_view id,
                                                                const base::json::Value& params);

// Nothing, or why the fields of "ui.set" may not be sent: one of them names a file or a folder.
automation::AutomationResult<void> check_ui_fields(const base::json::Value& fields);

}  // namespace ostrel::mcp
