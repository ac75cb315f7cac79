#pragma once
// Stamp Visible and Stamp Down: what is shown merged into pixels without removing the layers it
// came from.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::stamp {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::stamp
