#pragma once
// Layer > New Fill Layer > Solid Color and Gradient.

#include <vector>

#include "ostrel/engine/command_spec.hpp"

namespace ostrel::engine::fill_layer_cmds {

std::vector<CommandSpec> specs();

}  // namespace ostrel::engine::fill_layer_cmds
