#pragma once
// What the session needs of the pattern commands: the patterns a new session's library starts
// with. Until those commands are built the library starts empty.

#include <vector>

#include "ostrel/doc/pattern.hpp"

namespace ostrel::engine::pattern_cmds {

std::vector<doc::Pattern> builtin();

}  // namespace ostrel::engine::pattern_cmds
