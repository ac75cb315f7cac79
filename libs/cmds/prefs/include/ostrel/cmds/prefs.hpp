#pragma once
// The preference commands: reading, setting and resetting preferences by path, the pages of the
// Preferences dialog, the keyboard shortcuts with their named sets, Photoshop shortcut files and HTML
// summary, and the menu and toolbar customisation.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::prefs {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::prefs
