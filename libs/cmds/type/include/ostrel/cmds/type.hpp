#pragma once
// The Type menu and the Character and Paragraph Styles panels: the commands that read and change type
// layers, and the missing-font report every front end gives for a document.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::type {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::type
