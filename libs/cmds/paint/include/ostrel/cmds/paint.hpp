#pragma once
// Painting: brush strokes, the pencil and the Eraser's block mode, painting symmetry, and the
// commands that read and change the session's brush, its presets and the bracket keys.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::paint {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::paint
