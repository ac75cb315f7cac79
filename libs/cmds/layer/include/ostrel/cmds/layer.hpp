#pragma once
// The core layer commands: new layers and groups, duplicating and deleting, the Layers panel's
// properties and clipping masks, Arrange, layer masks, and the merges.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::layer {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::layer
