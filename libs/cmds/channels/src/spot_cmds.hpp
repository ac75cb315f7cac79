#pragma once
// Spot channels: New Spot Channel, and Merge Spot Channel, which prints one spot ink into the image
// and flattens the document.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::spot_cmds {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::spot_cmds
