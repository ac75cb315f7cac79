#pragma once
// Layer > New Fill Layer > Solid Color and Gradient.

#include <vector>

#include "ostrel/engine/command_spec.hpp"
#include "ostrel/engine/install.hpp"

namespace ostrel::cmds::fill_layer_cmds {

using namespace engine;

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::fill_layer_cmds
