#pragma once
// How the Channels panel of the active document reaches the commands that honour it (the routed
// ones): the session's dispatch asks for the panel's target before the command is admitted, and for
// the colour channel the command may change before its handler runs.

#include <cstddef>
#include <optional>
#include <string_view>

#include "ostrel/base/json_fwd.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::channel_cmds {

// The command honours the Channels panel.
bool routed(std::string_view id);
// The params with the active document's panel target added as "target" when the command is routed
// and names none; a null params becomes an object holding only the target.
base::json::Value inject_target(const engine::Session& session, std::string_view id, base::json::Value params);
// The one colour channel a routed command on the layer's pixels may change while the panel
// targets a single colour channel.
std::optional<std::size_t> color_restriction(const engine::Session& session, std::string_view id,
                                             const base::json::Value& params);

}  // namespace ostrel::cmds::channel_cmds
