#pragma once
// Edit › Free Transform of layers, masks, alpha channels and the Quick Mask.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::transform {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::transform
