/*
 * Binds the layer library's commands by handing one Installer by reference to each command group's
 * install function in turn. layer_multi_cmds is split into seven such functions, one of them for
 * copying between documents. Nothing is returned, so a new group takes effect only once it is
 * called here.
 */
#include "ostrel/cmds/layer.hpp"

#include "new_layer_cmds.hpp"
#include "layer_dup_cmds.hpp"
#include "layer_props_cmds.hpp"
#include "arrange_cmds.hpp"
#include "float_cmds.hpp"
#include "mask_cmds.hpp"
#include "merge_cmds.hpp"
#include "layer_menu_cmds.hpp"
#include "layer_multi_cmds.hpp"
#include "ostrel/engine/install.hpp"

namespace ostrel::cmds::layer {

void install(engine::Installer& in) {
  new_layer_cmds::install(in);
  layer_dup_cmds::install(in);
  layer_props_cmds::install(in);
  arrange_cmds::install(in);
  mask_cmds::install(in);
  merge_cmds::install(in);
  layer_multi_cmds::install_selection(in);
  layer_multi_cmds::install_moves(in);
  layer_multi_cmds::install_stack(in);
  layer_multi_cmds::install_edits(in);
  layer_multi_cmds::install_copies(in);
  layer_multi_cmds::install_views(in);
  layer_multi_cmds::install_mask_and_background(in);
  float_cmds::install(in);
  layer_menu_cmds::install(in);
}

}  // namespace ostrel::cmds::layer
