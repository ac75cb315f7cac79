/*
 * Binds each command id to the predicate that enables it and the handler that runs it, with the
 * parameter keys listed for those that take their own.
 */
#include "ostrel/cmds/history.hpp"

#include "history_cmds.hpp"
#include "history_select_cmds.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"

namespace ostrel::cmds::history {

void install(engine::Installer& in) {
  using namespace history_cmds;
  // Edit > Undo and Redo are the History panel's step back and forward under the menu's names.
  in.bind("edit.undo", can_undo, undo);
  // Shares its functions with `history.redo`, so both ids step the same history.
  in.bind("edit.redo", can_redo, redo);
  in.bind("history.undo", can_undo, undo);
  in.bind("history.redo", can_redo, redo);
  in.bind("history.deleteState", can_delete, delete_state).own_words("history.deleteState", {"state"});
  // An open document is enough, because even a history with a single state has a current state to
  // copy.
  in.bind("history.newDocument", engine::commands::has_doc, new_document)
      .own_words("history.newDocument", {"state"});
  in.bind("history.newSnapshot", engine::commands::has_doc, new_snapshot)
      .own_words("history.newSnapshot", {"name", "from"});
  in.bind("history.selectSnapshot", engine::commands::has_doc, select_snapshot)
      .own_words("history.selectSnapshot", {"snapshot"});
  in.bind("history.renameSnapshot", engine::commands::has_doc, rename_snapshot)
      .own_words("history.renameSnapshot", {"snapshot"});
  in.bind("history.deleteSnapshot", engine::commands::has_doc, delete_snapshot)
      .own_words("history.deleteSnapshot", {"snapshot"});
  // Needs its own predicate: redo states alone are enough to make a jump possible.
  in.bind("history.selectState", history_select_cmds::can_select, history_select_cmds::select_state)
      .own_words("history.selectState", {"state"});
}

}  // namespace ostrel::cmds::history
