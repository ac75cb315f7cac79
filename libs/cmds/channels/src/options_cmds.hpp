#pragma once
// Channel Options: the name, overlay and kind (alpha or spot) of a channel, and the display options
// of the Quick Mask, which live in the session and reach the document's Quick Mask while it exists.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::options_cmds {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::options_cmds
