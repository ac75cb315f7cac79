#pragma once
// Text bent without touching its characters: set along a subpath of the work path or of a shape
// layer, released from it, or warped by a named envelope style.

#include <expected>
#include <string>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::type {

engine::EngineResult<base::json::Value> attach_to_path(engine::Session& session, const base::json::Value& params);
engine::EngineResult<base::json::Value> detach_from_path(engine::Session& session, const base::json::Value& params);
engine::EngineResult<base::json::Value> warp_text(engine::Session& session, const base::json::Value& params);
std::expected<void, std::string> is_path_text(const engine::Session& session);

}  // namespace ostrel::cmds::type
