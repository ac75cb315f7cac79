#pragma once
// The History panel's commands: Undo and Redo (also as Edit > Undo and Edit > Redo), stepping to any
// listed state, deleting states, a new document from a state, and the snapshots kept beside the
// history.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::history {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::history
