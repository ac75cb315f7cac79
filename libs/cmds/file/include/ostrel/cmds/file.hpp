#pragma once
// The File menu: revert, close, reveal, Save a Copy, Open As, place, File Info, the batch engine and
// Image Processor, Fit Image, Conditional Mode Change, Load Files into Stack, Layers to Files, the
// lookup-table export, the flatten scripts, the guide commands that live with them, and the
// OpenEXR part commands.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::file {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::file
