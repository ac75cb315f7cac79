#include "ostrel/cmds/extra.hpp"

#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "rasterize_cmds.hpp"

namespace ostrel::cmds::extra {

void install(engine::Installer& in) {
  in.bind("layer.rasterize.smartObject", engine::commands::has_layer, extra_cmds::rasterize_smart_object);
  in.bind("layer.rasterize.layerStyle", rasterize_style_cmds::enabled, rasterize_style_cmds::rasterize_layer_style);
}

}  // namespace ostrel::cmds::extra
