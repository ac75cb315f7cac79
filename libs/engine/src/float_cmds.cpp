// Stand-in until the floating-selection commands are built: no command can float a selection yet,
// so there is never one to commit.
#include "ostrel/engine/float_cmds.hpp"

#include "ostrel/base/json.hpp"

namespace ostrel::engine::float_cmds {

std::expected<std::optional<base::json::Value>, EngineError> before_command(Session&, std::string_view) {
  return std::nullopt;
}

}  // namespace ostrel::engine::float_cmds
