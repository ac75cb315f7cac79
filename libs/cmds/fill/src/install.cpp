/*
 * Registers the whole fill command family by handing one installer to each group's own install
 * function in turn; no state is kept here.
 */
#include "ostrel/cmds/fill.hpp"

#include "fill_clear_cmds.hpp"
#include "fill_family.hpp"
#include "fill_layer_cmds.hpp"
#include "ostrel/engine/install.hpp"
#include "pattern_cmds.hpp"

namespace ostrel::cmds::fill {

void install(engine::Installer& in) {
  fill_clear_cmds::install(in);
  fill_layer_cmds::install(in);
  pattern_cmds::install(in);
  solid_fill_cmds::install(in);
  fill_cmds::install(in);
  fill_key_cmds::install(in);
  gradient_fill_cmds::install(in);
  paint_cmds::install(in);
}

}  // namespace ostrel::cmds::fill
