#include "ostrel/cmds/transform.hpp"

#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "transform_cmds.hpp"

namespace ostrel::cmds::transform {

void install(engine::Installer& in) {
  in.bind("edit.transform", transform_cmds::has_layer, transform_cmds::transform)
      .own_words("edit.transform", {"layer", "scaleX", "scaleY", "rotate", "dx", "dy"})
      // Six numbers, wherever they stand among the elements.
      .own_lengths("edit.transform", {"matrix"});
}

}  // namespace ostrel::cmds::transform
