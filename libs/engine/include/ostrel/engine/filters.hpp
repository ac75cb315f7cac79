#pragma once
// What the session needs of the filter commands: whether an id and its parameters make a filter,
// the last filter of the command journal, and the check of a filter's parameters. Until the filter
// commands are built no id makes a filter and every parameter list passes.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {

class Session;

namespace filters {

// Whether the id is a filter command whose parameters build from `params` (dispatch asks with null).
bool builds_filter(std::string_view id, const base::json::Value& params);
// The newest journal entry that names a filter, with its params less the "layer" key.
std::optional<std::pair<std::string, base::json::Value>> last_filter(const Session& session);

namespace validation {
// Checks a filter command's params against its rules; other ids pass.
EngineResult<void> validate_params(std::string_view id, const base::json::Value& params);
}  // namespace validation

}  // namespace filters
}  // namespace ostrel::engine
