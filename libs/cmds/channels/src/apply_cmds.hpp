#pragma once
// Apply Image (a channel source blended into the target) and Calculations (two grey sources
// blended into a new channel, a new document or the selection).

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::apply_cmds {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::apply_cmds
