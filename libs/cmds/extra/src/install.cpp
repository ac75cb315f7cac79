/*
 * Binds this library's commands by passing one Installer to each group's install function, then
 * adds layer.rasterize.layerStyle itself, whose predicate and handler come from
 * rasterize_style_cmds; own_words is chained to that last binding and names the same command id.
 */
#include "ostrel/cmds/extra.hpp"

#include "extra_cmds.hpp"
#include "ostrel/engine/install.hpp"
#include "rasterize_cmds.hpp"

namespace ostrel::cmds::extra {

void install(engine::Installer& in) {
  extra_cmds::install_stroke(in);
  extra_cmds::install_transform_presets(in);
  extra_cmds::install_paste_into(in);
  extra_cmds::install_document_cmds(in);
  extra_cmds::install_region_filters(in);
  extra_cmds::install_styles(in);
  extra_cmds::install_toggles(in);
  extra_cmds::install_rasterize(in);
  extra_cmds::install_delete_where(in);
  extra_cmds::install_ungroup(in);
  extra_cmds::install_visibility(in);
  in.bind("layer.rasterize.layerStyle", rasterize_style_cmds::enabled,
          rasterize_style_cmds::rasterize_layer_style)
      .own_words("layer.rasterize.layerStyle", {"layer"});
}

}  // namespace ostrel::cmds::extra
