#pragma once
// Warp and its split and grid commands, Liquify, Puppet Warp, Perspective Warp, Vanishing Point and
// Perspective Crop.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::warp {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::warp
