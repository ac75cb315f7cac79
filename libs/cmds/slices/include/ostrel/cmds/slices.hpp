#pragma once
// Web slices: drawing, editing, dividing and deleting slices, layer-based slices that follow their
// layer after every command, and the session's slice lock.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::slices {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::slices
