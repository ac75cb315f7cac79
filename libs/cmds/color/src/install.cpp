#include "ostrel/cmds/color.hpp"

#include "color_cmds.hpp"
#include "ostrel/engine/install.hpp"

namespace ostrel::cmds::color {

void install(engine::Installer& in) {
  color_cmds::install(in);
}

}  // namespace ostrel::cmds::color
