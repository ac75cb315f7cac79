#pragma once
// The core selection commands: Select All, Deselect, Inverse and the rectangular and elliptical
// marquee.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::selection {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::selection
