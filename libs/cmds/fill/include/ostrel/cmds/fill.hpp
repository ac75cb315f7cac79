#pragma once
// Edit > Clear, and Layer > New Fill Layer > Solid Color and Gradient.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::fill {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::fill
