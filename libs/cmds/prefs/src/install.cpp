#include "ostrel/cmds/prefs.hpp"

#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "prefs_family.hpp"

namespace ostrel::cmds::prefs {

void install(engine::Installer& in) {
  using namespace prefs_cmds;
  using engine::commands::always;
  in.bind("prefs.get", always, prefs_get);
  in.bind("prefs.set", always, prefs_set);
  in.bind("prefs.reset", always, prefs_reset);
  for (const engine::prefs::Section& s : engine::prefs::SECTIONS)
    in.bind(std::string("edit.preferences.") + std::string(s.key), always, page);
  in.bind("edit.keyboardShortcuts", always, keyboard_shortcuts)
      .own_words("edit.keyboardShortcuts",
                 {"alternates", "importKys", "useSet", "saveSet", "deleteSet", "sets", "activeSet"});
  in.bind("edit.menus", always, menus);
  in.bind("edit.toolbar", always, toolbar);
}

}  // namespace ostrel::cmds::prefs
