#pragma once
// Painting and moving refuse a target layer that is hidden, or sits in a hidden group.

#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/json_fwd.hpp"

namespace ostrel::engine {

class Session;

namespace hidden_target {

// "Could not complete your request because the target layer is hidden." for the painting tools
// and "layer.translate" aimed at layer pixels or a layer mask; none otherwise.
std::optional<std::string> refusal(const Session& session, std::string_view id, const base::json::Value& params);

}  // namespace hidden_target
}  // namespace ostrel::engine
