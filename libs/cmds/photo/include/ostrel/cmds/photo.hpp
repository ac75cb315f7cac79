#pragma once
// The photography commands: the photographic filters (Lens Correction, Adaptive Wide Angle, the
// Camera Raw Filter) with their shared run path, their stages when a smart object's filter stack is
// rendered, and Lens Correction over a folder of files.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::photo {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::photo
