#pragma once

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::layer_style_cmds {
void install(engine::Installer& in);
}
namespace ostrel::cmds::style_menu_cmds {
// Blending Options, Global Light, Scale Effects and Move or Copy Layer Effects.
void install(engine::Installer& in);
}
namespace ostrel::cmds::fx_visibility_cmds {
// Show/Hide Effects and Expand/Collapse Effects.
void install(engine::Installer& in);
}
