/*
 * Sets two service hooks, the inject target and the colour restriction, from the channel commands,
 * then has each command group of the library bind its own commands through the same installer.
 */
#include "ostrel/cmds/channels.hpp"

#include "alpha_cmds.hpp"
#include "apply_cmds.hpp"
#include "channel_cmds.hpp"
#include "ostrel/engine/install.hpp"
#include "options_cmds.hpp"
#include "panel_cmds.hpp"
#include "selection_cmds.hpp"
#include "split_cmds.hpp"
#include "spot_cmds.hpp"

namespace ostrel::cmds::channels {

void install(engine::Installer& in) {
  in.services().inject_target = channel_cmds::inject_target;
  in.services().color_restriction = channel_cmds::color_restriction;
  panel_cmds::install(in);
  alpha_cmds::install(in);
  selection_cmds::install(in);
  apply_cmds::install(in);
  options_cmds::install(in);
  spot_cmds::install(in);
  split_cmds::install(in);
}

}  // namespace ostrel::cmds::channels
