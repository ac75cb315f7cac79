#pragma once
// The Channels panel's own commands: its JSON, the targeted channel (by name, slot or the layer
// mask) and the channels shown. They change the panel of the active document only, never the
// document, so they record no history step.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::panel_cmds {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::panel_cmds
