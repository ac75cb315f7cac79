#pragma once
// The tool colours (Set Colors, Switch, Default) and Image > Adjustments > Desaturate.

#include <vector>

#include "ostrel/engine/command_spec.hpp"

namespace ostrel::engine::color_cmds {

std::vector<CommandSpec> specs();

}  // namespace ostrel::engine::color_cmds
