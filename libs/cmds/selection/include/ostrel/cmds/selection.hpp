#pragma once
// The selection commands: Select All, Deselect, Inverse, the marquee, and the selections made
// from pixels (Magic Wand, Grow, Similar, Modify, the lassos, Color Range), with the colour
// samplers, Sample Color, the layer-mask view, Isolate Layers and layer picking.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::selection {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::selection
