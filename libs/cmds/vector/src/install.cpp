#include "ostrel/cmds/vector.hpp"

#include "ostrel/engine/install.hpp"
#include "vector_family.hpp"

namespace ostrel::cmds::vector {

void install(engine::Installer& in) {
  vector_cmds::install_paths(in);
  path_edit_cmds::install(in);
}

}  // namespace ostrel::cmds::vector
