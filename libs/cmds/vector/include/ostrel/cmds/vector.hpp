#pragma once
// Paths, shape layers and vector masks: the saved and work paths with the clipping path, the anchor
// and segment edits of the path tools, shapes with their fills and strokes, and vector masks.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::vector {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::vector
