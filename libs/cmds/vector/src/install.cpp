#include "ostrel/cmds/vector.hpp"

#include "ostrel/engine/install.hpp"
#include "shape_cmds.hpp"

namespace ostrel::cmds::vector {

void install(engine::Installer& in) {
  vector_cmds::install_shapes(in);
  vector_cmds::install_shape_styles(in);
  vector_cmds::install_combine(in);
}

}  // namespace ostrel::cmds::vector
