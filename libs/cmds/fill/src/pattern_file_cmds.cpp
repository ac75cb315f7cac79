// Define Pattern, Import Patterns and Export Patterns.

#include "pattern_cmds.hpp"

namespace ostrel::cmds::pattern_cmds {

void install_files(engine::Installer&) {}

}  // namespace ostrel::cmds::pattern_cmds
