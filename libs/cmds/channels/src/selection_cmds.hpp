#pragma once
// Save Selection, Load Selection and Load Luminosity: the selection stored in an alpha channel, and
// any channel source made the selection.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::selection_cmds {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::selection_cmds
