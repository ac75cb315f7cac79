#pragma once
// The session's own commands besides the history: background jobs, the installed colour profiles,
// the linked-file watch, and the View menu's proof simulations and 32-bit preview options.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::session {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::session
