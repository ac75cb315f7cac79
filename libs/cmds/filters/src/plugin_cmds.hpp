#pragma once
// The plug-in filter commands. The WebAssembly runtime is not in this build: the registry is empty,
// every parameter is still checked at the door, and loading or running a module says it is not
// available.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::plugin_cmds {

engine::EngineResult<base::json::Value> list(engine::Session& session, const base::json::Value& params);
engine::EngineResult<base::json::Value> install(engine::Session& session, const base::json::Value& params);
engine::EngineResult<base::json::Value> remove(engine::Session& session, const base::json::Value& params);
engine::EngineResult<base::json::Value> reload(engine::Session& session, const base::json::Value& params);
engine::EngineResult<base::json::Value> run(engine::Session& session, const base::json::Value& params);

// Standard or URL-safe base64, blanks and "=" skipped anywhere; nothing when it is not base64.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace ostrel::cmds::plugin_cmds
