#pragma once
// Auto-Align and Auto-Blend Layers: layers of one scene brought into register and merged along seams
// or by sharpness.

#include "ostrel/engine/install.hpp"

namespace ostrel::cmds::align {

void install(engine::Installer& in);

}  // namespace ostrel::cmds::align
