#include "swatch_cmds.hpp"

namespace ostrel::cmds::swatch_cmds {

void install(engine::Installer&) {}

}  // namespace ostrel::cmds::swatch_cmds
