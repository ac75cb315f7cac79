#include "ostrel/cmds/layer.hpp"

#include "new_layer_cmds.hpp"
#include "layer_dup_cmds.hpp"
#include "layer_props_cmds.hpp"
#include "arrange_cmds.hpp"
#include "float_cmds.hpp"
#include "mask_cmds.hpp"
#include "merge_cmds.hpp"
#include "ostrel/engine/install.hpp"

namespace ostrel::cmds::layer {

void install(engine::Installer& in) {
  new_layer_cmds::install(in);
  layer_dup_cmds::install(in);
  layer_props_cmds::install(in);
  arrange_cmds::install(in);
  mask_cmds::install(in);
  merge_cmds::install(in);
  // The floating-selection hook runs before every command. Until the commands that float a selection
  // are built nothing floats, and it lets every command pass.
  in.services().before_command = float_cmds::before_command;
}

}  // namespace ostrel::cmds::layer
