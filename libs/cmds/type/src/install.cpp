#include "ostrel/cmds/type.hpp"

#include "font_cmds.hpp"
#include "missing_fonts.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "type_predicates.hpp"

namespace ostrel::cmds::type {

void install(engine::Installer& in) {
  in.bind("type.fonts", engine::commands::always, list_fonts);
  in.bind("type.replaceAllMissingFonts", any_text, replace_all_missing);
  in.bind("type.resolveMissingFonts", any_text, resolve_missing);
  // convert, info and run (and the automation's open and save) report what this finds.
  in.services().missing_fonts = [](const doc::Document& document) { return missing_fonts(document); };
}

}  // namespace ostrel::cmds::type
