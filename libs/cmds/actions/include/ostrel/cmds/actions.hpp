#pragma once
// The Actions panel: listing, recording, playing and editing actions, their steps' switches and
// dialog flags, sets and colours; conditional steps, stop messages, and Photoshop action files
// with the steps kept from them.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::actions {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::actions
