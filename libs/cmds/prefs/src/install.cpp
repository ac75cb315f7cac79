/*
 * Connects the preference command ids to the functions that carry them out. The pages of the
 * Preferences dialog get one id per section, all served by the same handler. The keyboard
 * shortcuts command also gets a reader that checks its import and export parameters before the
 * handler runs; it uses the same file_target() as the handler, so both accept the same forms.
 */
#include "ostrel/cmds/prefs.hpp"

#include "ostrel/base/json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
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
                 {"alternates", "importKys", "useSet", "saveSet", "deleteSet", "sets", "activeSet"})
      // The import and the export targets word what they refuse of their records before the check
      // looks at the records' members.
      .own_reader("edit.keyboardShortcuts",
                  [](const base::json::Value& params) -> std::optional<engine::EngineError> {
                    const base::json::Value* given = engine::params::member(params, "importKys");
                    // An import given as null counts as not given.
                    if (given && !given->is_null()) {
                      if (auto refused = kys::form_refusal(*given))
                        return engine::params::bad("edit.keyboardShortcuts", *refused);
                    }
                    for (const char* key : {"exportKys", "summarize"}) {
                      // Only the refusal matters here; the handler works out the target again when
                      // it needs it.
                      if (auto target = file_target(engine::params::member(params, key)); !target)
                        return std::move(target.error());
                    }
                    return std::nullopt;
                  });
  in.bind("edit.menus", always, menus);
  in.bind("edit.toolbar", always, toolbar);
}

}  // namespace ostrel::cmds::prefs
