#pragma once
// Free Transform: the matrix from one of its three forms, the target, and the job that warps.

#include <expected>
#include <optional>
#include <string>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/layer_transform/layer_transform.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::transform_cmds {

using base::json::Value;
using engine::EngineResult;

std::expected<void, std::string> has_layer(const engine::Session& session);
EngineResult<Value> transform(engine::Session& session, const Value& params);
// The relative form: scale and rotate about the frame's centre, then move; none when no key is given.
EngineResult<std::optional<layer_transform::Homography>> relative_matrix(const Value& params,
                                                                         const std::array<double, 4>& frame);

}  // namespace ostrel::cmds::transform_cmds
