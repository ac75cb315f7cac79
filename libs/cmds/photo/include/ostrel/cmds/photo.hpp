#pragma once
// The photography commands: the photographic filters (the Camera Raw Filter) with their shared run
// path, and their stages when a smart object's filter stack is rendered.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::photo {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::photo
