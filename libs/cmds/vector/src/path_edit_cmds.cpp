// The anchor, handle and segment edits of the path tools.

#include "ostrel/engine/install.hpp"
#include "vector_family.hpp"

namespace ostrel::cmds::path_edit_cmds {

void install(engine::Installer&) {}

}  // namespace ostrel::cmds::path_edit_cmds
