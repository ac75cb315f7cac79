#pragma once
// Retouching: the Clone and Pattern Stamps, the healing brushes, Patch, Content-Aware Move, Remove,
// the toning and focus tools and the History Brush.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::retouch {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::retouch
