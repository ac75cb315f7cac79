#include "ostrel/cmds/fill.hpp"

#include "fill_clear_cmds.hpp"
#include "fill_layer_cmds.hpp"
#include "ostrel/engine/install.hpp"

namespace ostrel::cmds::fill {

void install(engine::Installer& in) {
  fill_clear_cmds::install(in);
  fill_layer_cmds::install(in);
}

}  // namespace ostrel::cmds::fill
