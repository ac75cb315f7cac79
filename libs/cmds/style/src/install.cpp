/*
 * Registers the commands of three groups with the installer and places
 * layer_style::effect_from_params among its services for other code to call.
 */
#include "ostrel/cmds/style.hpp"

#include "layer_style.hpp"
#include "layer_style_cmds.hpp"
#include "ostrel/engine/install.hpp"

namespace ostrel::cmds::style {

void install(engine::Installer& in) {
  layer_style_cmds::install(in);
  style_menu_cmds::install(in);
  fx_visibility_cmds::install(in);
  in.services().effect_from_params = layer_style::effect_from_params;
}

}  // namespace ostrel::cmds::style
