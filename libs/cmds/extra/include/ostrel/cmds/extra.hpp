#pragma once
// Miscellaneous layer and edit commands: stroke, rotate and flip, Paste Into, rasterizing, layer
// visibility and styles, mask and lock toggles, Equalize, Average and Clouds, and a few document
// commands.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::extra {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::extra
