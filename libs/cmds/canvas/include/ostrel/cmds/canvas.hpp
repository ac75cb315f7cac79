#pragma once
// Image > Image Rotation: the quarter turns and flips of the whole canvas.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::canvas {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::canvas
