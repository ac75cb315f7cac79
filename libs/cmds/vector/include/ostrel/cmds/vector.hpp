#pragma once
// Paths, shape layers and vector masks.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::vector {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::vector
