/*
 * Connects the `actions.*` command ids to the handlers that run them. Each bind passes the
 * `always` condition, so limits on when a command may run, such as during recording or playback,
 * are left to the handlers. Some bindings also carry an own_words list, which need not name each
 * parameter: actions.move also reads `to`.
 */
#include "ostrel/cmds/actions.hpp"

#include "action_cmds.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"

namespace ostrel::cmds::actions {

// The ids are repeated as literals in the handlers, and conditional runs actions.play by its id,
// so renaming one means changing those places too.
void install(engine::Installer& in) {
  using namespace actions_cmds;
  using engine::commands::always;
  in.bind("actions.move", always, move_item).own_words("actions.move", {"action", "step"});
  in.bind("actions.list", always, list);
  in.bind("actions.get", always, get).own_words("actions.get", {"action"});
  in.bind("actions.record", always, record).own_words("actions.record", {"name", "action"});
  in.bind("actions.stop", always, stop);
  in.bind("actions.play", always, play).own_words("actions.play", {"action"});
  // The handler is called remove because delete is a reserved word in C++.
  in.bind("actions.delete", always, remove).own_words("actions.delete", {"action", "step"});
  in.bind("actions.toggle", always, toggle).own_words("actions.toggle", {"action", "step", "enabled"});
  in.bind("actions.rename", always, rename).own_words("actions.rename", {"action", "name"});
  in.bind("actions.setColor", always, set_color).own_words("actions.setColor", {"action", "color"});
  in.bind("actions.insert", always, insert).own_words("actions.insert", {"action", "params", "at"});
  in.bind("actions.dialog", always, dialog).own_words("actions.dialog", {"action", "step", "enabled"});
  in.bind("actions.conditional", always, conditional);
  in.bind("actions.assignSet", always, assign_set).own_words("actions.assignSet", {"action", "set"});
  in.bind("actions.stopMessage", always, stop_message);
  in.bind("actions.photoshopStep", always, photoshop_step);
  in.bind("actions.load", always, load_actions);
  in.bind("actions.save", always, save_actions)
      .own_words("actions.save", {"set", "action", "skipUnsupported", "path"});
}

}  // namespace ostrel::cmds::actions
