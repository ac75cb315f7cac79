#pragma once
// The channel commands: the Channels panel's part in every routed command (its target added to the
// command's parameters, the one colour channel the command may change).

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::channels {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::channels
