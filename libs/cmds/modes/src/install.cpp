/*
 * Binds the arbitrary rotation and the image mode commands to their handlers, together with the
 * check that tells whether each applies. Indexed Color and Color Table are bound right here, while
 * the bitmap, duotone and multichannel parts each bring their own install function.
 */
#include "ostrel/cmds/modes.hpp"

#include "bitmap_cmds.hpp"
#include "color_table_cmds.hpp"
#include "duotone_cmds.hpp"
#include "indexed_cmds.hpp"
#include "mode_cmds.hpp"
#include "multichannel_cmds.hpp"
#include "ostrel/engine/install.hpp"
#include "rotate_cmds.hpp"

namespace ostrel::cmds::modes {

void install(engine::Installer& in) {
  in.bind("image.rotation.arbitrary", mode_cmds::rotate_enabled, rotate_cmds::rotate_arbitrary);
  in.services().band_filters.push_back(&rotate_cmds::band_filter);
  in.bind("image.mode.indexedColor", mode_cmds::indexed_enabled, indexed_cmds::indexed_color)
      .own_words("image.mode.indexedColor", {"colors"});
  in.bind("image.mode.colorTable", mode_cmds::color_table_enabled, color_table_cmds::color_table);
  bitmap_cmds::install(in);
  duotone_cmds::install(in);
  multichannel_cmds::install(in);
}

}  // namespace ostrel::cmds::modes
