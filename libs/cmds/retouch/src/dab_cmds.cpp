// Dodge, Burn, Sponge, Blur, Sharpen and Smudge.

#include "retouch_cmds.hpp"

namespace ostrel::cmds::dab_cmds {

void install(engine::Installer&) {}

}  // namespace ostrel::cmds::dab_cmds
