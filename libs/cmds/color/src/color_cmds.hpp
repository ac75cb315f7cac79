#pragma once
// The tool colours (Set Colors, Switch, Default) and Image > Adjustments > Desaturate.

#include <vector>

#include "ostrel/engine/command_spec.hpp"
#include "ostrel/engine/install.hpp"

namespace ostrel::cmds::color_cmds {

using namespace engine;

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::color_cmds
