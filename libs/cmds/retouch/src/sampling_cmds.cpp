// Clone Stamp, Healing Brush and History Brush: the tools that paint with pixels sampled elsewhere
// in the document or in its history.

#include "ostrel/engine/install.hpp"
#include "retouch_cmds.hpp"

namespace ostrel::cmds::retouch_cmds {

void install_sampling(engine::Installer&) {}

}  // namespace ostrel::cmds::retouch_cmds
