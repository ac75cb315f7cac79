#pragma once
// The actions file of `batch`: a Photoshop action file, a JSON Actions set as the Actions panel
// keeps it, or one action's steps (a recorded action, a droplet, a plain list).

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/engine/session_records.hpp"

namespace ostrel::cli {

struct LoadedActions {
  engine::StepList steps;               // played on each input
  std::vector<engine::Action> actions;  // the session's action list while they play
  std::vector<std::string> warnings;    // said once, before any input
};

std::expected<LoadedActions, std::string> load_actions_file(const std::string& path,
                                                            const std::optional<std::string>& action);
std::expected<LoadedActions, std::string> load_actions(std::string_view text, const std::optional<std::string>& action);

}  // namespace ostrel::cli
