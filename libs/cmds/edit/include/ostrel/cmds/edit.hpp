#pragma once
// The Edit menu: the session's clipboard with Cut, Copy, Copy Merged and the pastes, Layer via Copy
// and Cut, Merge Visible, the automatic tone and colour corrections, Transform Again and Toggle Last
// State, guides and the ruler origin, Fade, Purge, Content-Aware Fill and Scale, Find and Replace
// Text, the definition of brush presets and custom shapes, the Preset Manager and preset exchange.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::edit {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::edit
