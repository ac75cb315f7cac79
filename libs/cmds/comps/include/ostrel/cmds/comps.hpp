#pragma once
// Layer comps: capturing how the layers look, updating and applying comps, the Last Document State,
// comp management, missing-layer warnings, the list and one exported file per comp.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::comps {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::comps
