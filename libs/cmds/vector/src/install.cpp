#include "ostrel/cmds/vector.hpp"

#include "ostrel/engine/install.hpp"
#include "shape_cmds.hpp"
#include "vector_family.hpp"

namespace ostrel::cmds::vector {

void install(engine::Installer& in) {
  vector_cmds::install_paths(in);
  vector_cmds::install_shapes(in);
  path_edit_cmds::install(in);
}

}  // namespace ostrel::cmds::vector
