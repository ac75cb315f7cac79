/*
 * Registers the edit commands by passing one Installer to each command group's install function in
 * turn, from both edit_cmds and edit_menu_cmds; a group takes part in this call only if it is
 * listed here.
 */
#include "ostrel/cmds/edit.hpp"

#include "edit_cmds.hpp"
#include "ostrel/engine/install.hpp"

namespace ostrel::cmds::edit {

void install(engine::Installer& in) {
  edit_cmds::install_clipboard(in);
  edit_cmds::install_paste(in);
  edit_cmds::install_layer_via(in);
  edit_cmds::install_auto(in);
  edit_cmds::install_history(in);
  edit_cmds::install_guides(in);
  edit_cmds::install_migrate(in);
  edit_menu_cmds::install_purge(in);
  edit_menu_cmds::install_content_aware(in);
  edit_menu_cmds::install_content_aware_scale(in);
  edit_menu_cmds::install_fade(in);
  edit_menu_cmds::install_find(in);
  edit_menu_cmds::install_define(in);
  edit_menu_cmds::install_presets(in);
}

}  // namespace ostrel::cmds::edit
