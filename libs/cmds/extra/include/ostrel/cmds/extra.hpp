#pragma once
// Miscellaneous layer commands: turning live layer content into plain pixels.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::extra {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::extra
