#include "ostrel/cmds/comps.hpp"

#include "comps_cmds.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"

namespace ostrel::cmds::comps {

void install(engine::Installer& in) {
  using engine::commands::has_doc;
  in.bind("layerComp.new", has_doc, new_comp);
  in.bind("layerComp.update", has_comps, update);
  in.bind("layerComp.apply", has_comps, apply);
  in.bind("layerComp.previous", has_comps, previous);
  in.bind("layerComp.next", has_comps, next);
  in.bind("layerComp.delete", has_comps, remove);
  in.bind("layerComp.duplicate", has_comps, duplicate);
  in.bind("layerComp.rename", has_comps, rename);
  in.bind("layerComp.setComment", has_comps, set_comment);
  in.bind("layerComp.setOptions", has_comps, set_options);
  in.bind("layerComp.restoreLastDocumentState", has_last_state, restore_last_state);
  in.bind("layerComp.updateWarnings", has_doc, update_warnings);
  in.bind("layerComp.list", has_doc, list);
  in.bind("file.export.layerCompsToFiles", has_comps, export_to_files);
}

}  // namespace ostrel::cmds::comps
