#pragma once
// The tool colours (Set Colors, Switch, Default) and Image > Adjustments > Desaturate.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::color {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::color
