// Stand-in until the pattern commands are built: the built-in patterns are generated there.
#include "ostrel/engine/pattern_cmds.hpp"

namespace ostrel::engine::pattern_cmds {

std::vector<doc::Pattern> builtin() { return {}; }

}  // namespace ostrel::engine::pattern_cmds
