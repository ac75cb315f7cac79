/*
 * Passes one Installer through the install functions of the painting modules, one after another,
 * so that each binds its own commands; nothing is bound directly here and no state is kept.
 */
#include "ostrel/cmds/paint.hpp"

#include "ostrel/engine/install.hpp"
#include "paint_family.hpp"
#include "stroke.hpp"
#include "symmetry.hpp"
#include "special_cmds.hpp"

namespace ostrel::cmds::paint {

void install(engine::Installer& in) {
  brush_cmds::install_settings(in);
  brush_cmds::install_presets(in);
  brush_cmds::install_groups(in);
  brush_cmds::install_imports(in);
  brush_key_cmds::install(in);
  symmetry_cmds::install(in);
  brush_cmds::install_strokes(in);
  mixer_cmds::install(in);
  replace_cmds::install(in);
  eraser_cmds::install(in);
  redeye_cmds::install(in);
}

}  // namespace ostrel::cmds::paint
