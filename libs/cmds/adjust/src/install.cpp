/*
 * Passes the installer straight to adjust_cmds::install and adds nothing of its own.
 */
#include "ostrel/cmds/adjust.hpp"

#include "adjust_cmds.hpp"
#include "ostrel/engine/install.hpp"

namespace ostrel::cmds::adjust {

void install(engine::Installer& in) {
  adjust_cmds::install(in);
}

}  // namespace ostrel::cmds::adjust
