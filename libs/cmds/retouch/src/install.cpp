/*
 * Registers the retouch commands by handing one installer to each tool group in turn, sampling
 * first, Content-Aware Move last.
 */
#include "ostrel/cmds/retouch.hpp"

#include "content_aware_move.hpp"
#include "dragged_selection.hpp"
#include "retouch_cmds.hpp"

namespace ostrel::cmds::retouch {

void install(engine::Installer& in) {
  retouch_cmds::install_sampling(in);
  dab_cmds::install(in);
  pattern_stamp::install(in);
  patch::install(in);
  content_aware_move::install(in);
}

}  // namespace ostrel::cmds::retouch
