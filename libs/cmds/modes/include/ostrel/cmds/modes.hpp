#pragma once
// The image mode commands: Indexed Color and its colour table, Bitmap, Duotone, Multichannel, and
// the rotation of the canvas by any angle.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::modes {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::modes
