#pragma once
// The Actions panel: listing, recording, playing and editing actions, their steps' switches and
// dialog flags, sets and colours; conditional steps, stop messages and the steps kept from
// Photoshop action files.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::actions {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::actions
