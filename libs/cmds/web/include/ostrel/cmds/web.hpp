#pragma once
// Web output: Save for Web (Legacy) with its palette optimiser and sliced HTML pages, Export
// Preferences, Quick Export and Image Assets generated from layer names.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::web {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::web
