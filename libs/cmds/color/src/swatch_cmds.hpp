#pragma once
// The Swatches panel: the session's swatch library edited by name or position, reset to the
// built-in set, and exchanged with .aco and .ase files.

#include "ostrel/engine/install.hpp"

namespace ostrel::cmds::swatch_cmds {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::swatch_cmds
