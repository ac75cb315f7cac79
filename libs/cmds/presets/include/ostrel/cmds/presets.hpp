#pragma once
// The preset libraries' commands: gradient, layer-style, custom-shape, pattern and tool presets with
// their built-in sets, the clone sources, and the import of gradient files.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::presets {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::presets
