/*
 * Registers the engine's own command families with an installer, one family after another, through
 * a single local helper.
 */
#include "builtin_families.hpp"

#include "ostrel/engine/adjust_cmds.hpp"
#include "ostrel/engine/arrange_cmds.hpp"
#include "ostrel/engine/color_cmds.hpp"
#include "ostrel/engine/fill_clear_cmds.hpp"
#include "ostrel/engine/fill_layer_cmds.hpp"
#include "ostrel/engine/layer_dup_cmds.hpp"
#include "ostrel/engine/layer_props_cmds.hpp"
#include "ostrel/engine/mask_cmds.hpp"
#include "ostrel/engine/merge_cmds.hpp"
#include "ostrel/engine/new_layer_cmds.hpp"

namespace ostrel::engine {

void install_builtin_families(Installer& installer) {
  // The list is taken by value and dies when the lambda returns. Of each spec only the id, the
  // enabled test and the handler are passed on; the label and menu path are not forwarded here.
  auto bind = [&](std::vector<CommandSpec> list) {
    for (const CommandSpec& spec : list) installer.bind(spec.id, spec.enabled, spec.handler);
  };
  bind(color_cmds::specs());
  bind(fill_clear_cmds::specs());
  bind(adjust_cmds::specs());
  bind(merge_cmds::specs());
  bind(fill_layer_cmds::specs());
  bind(layer_props_cmds::specs());
  bind(arrange_cmds::specs());
  bind(mask_cmds::specs());
  bind(new_layer::specs());
  bind(layer_dup_cmds::specs());
}

}  // namespace ostrel::engine
