/*
 * Binds the align and blend ids to their handlers, both behind the same test for two selected
 * pixel layers.
 */
#include "ostrel/cmds/align.hpp"

#include "align_cmds.hpp"
#include "handlers.hpp"

namespace ostrel::cmds::align {

void install(engine::Installer& in) {
  in.bind(align_cmds::ALIGN_ID, align_cmds::two_layers, align_cmds::auto_align);
  in.bind(align_cmds::BLEND_ID, align_cmds::two_layers, align_cmds::auto_blend)
      .own_words(align_cmds::BLEND_ID, {"haloControl"});
}

}  // namespace ostrel::cmds::align
