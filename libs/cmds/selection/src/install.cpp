#include "ostrel/cmds/selection.hpp"

#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "selection_cmds.hpp"

namespace ostrel::cmds::selection {

void install(engine::Installer& in) {
  using engine::commands::has_doc;
  using engine::commands::has_selection;
  in.bind("select.all", has_doc, selection_cmds::select_all);
  in.bind("select.deselect", has_selection, selection_cmds::deselect);
  in.bind("select.inverse", has_selection, selection_cmds::inverse);
  in.bind("select.rect", has_doc, selection_cmds::rect);
}

}  // namespace ostrel::cmds::selection
