#pragma once
// Artboards (creation, editing, placement beside one another, export to files and to a PDF),
// frames and notes.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::board {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::board
