#pragma once
// The filter commands: the core and extended filters, the Filter Gallery, the last filter and the
// plug-in filters, with the smart-filter stage that renders any of them on a bare surface.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::filters {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::filters
