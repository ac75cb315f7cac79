// The Pattern Stamp.

#include "retouch_cmds.hpp"

namespace ostrel::cmds::pattern_stamp {

void install(engine::Installer&) {}

}  // namespace ostrel::cmds::pattern_stamp
