#pragma once
// What the session needs of the floating-selection commands. Until they are built no floating
// selection can exist: nothing is ever pending, and every command is admitted as it is.

#include <expected>
#include <optional>
#include <string_view>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {

class Session;

namespace float_cmds {

// The parts of a floating selection held by a document state; owned by the floating-selection
// commands.
struct CutParts {};

// Runs before the admission of every dispatched command: commits a pending floating selection,
// except for the commands that keep it. A value answers the command at once.
std::expected<std::optional<base::json::Value>, EngineError> before_command(Session& session, std::string_view id);

}  // namespace float_cmds
}  // namespace ostrel::engine
