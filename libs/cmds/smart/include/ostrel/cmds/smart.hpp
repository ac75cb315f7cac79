#pragma once
// The smart-object commands: contents read from a smart object's source, its placement and the
// process-wide caches of decoded contents and filter stages.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::smart {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::smart
