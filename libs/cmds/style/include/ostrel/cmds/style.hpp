#pragma once
// Layer styles as commands: the ten effects, clearing and replacing a style, the dialog's defaults,
// Blending Options, Global Light, and moving, scaling, showing and folding effects.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::style {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::style
