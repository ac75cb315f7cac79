#include "ostrel/cmds/actions.hpp"

#include "action_cmds.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"

namespace ostrel::cmds::actions {

void install(engine::Installer& in) {
  using namespace actions_cmds;
  using engine::commands::always;
  in.bind("actions.move", always, move_item);
  in.bind("actions.list", always, list);
  in.bind("actions.get", always, get);
  in.bind("actions.record", always, record);
  in.bind("actions.stop", always, stop);
  in.bind("actions.play", always, play);
  in.bind("actions.delete", always, remove);
  in.bind("actions.toggle", always, toggle);
  in.bind("actions.rename", always, rename);
  in.bind("actions.setColor", always, set_color);
  in.bind("actions.insert", always, insert);
  in.bind("actions.dialog", always, dialog);
  in.bind("actions.conditional", always, conditional);
  in.bind("actions.assignSet", always, assign_set);
  in.bind("actions.stopMessage", always, stop_message);
  in.bind("actions.photoshopStep", always, photoshop_step);
}

}  // namespace ostrel::cmds::actions
