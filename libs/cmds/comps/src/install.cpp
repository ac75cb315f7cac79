/*
 * Binds each layer-comp command name to its handler and to the check that decides whether it is
 * available. A failing check's text is what the caller sees as the reason. Creating a comp needs
 * just an open document, while commands that act on an existing comp ask for has_comps.
 */
#include "ostrel/cmds/comps.hpp"

#include "comps_cmds.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"

namespace ostrel::cmds::comps {

void install(engine::Installer& in) {
  using engine::commands::has_doc;
  in.bind("layerComp.new", has_doc, new_comp);
  in.bind("layerComp.update", has_comps, update).own_words("layerComp.update", {"comp"});
  in.bind("layerComp.apply", has_comps, apply).own_words("layerComp.apply", {"comp"});
  in.bind("layerComp.previous", has_comps, previous);
  in.bind("layerComp.next", has_comps, next);
  in.bind("layerComp.delete", has_comps, remove).own_words("layerComp.delete", {"comp"});
  in.bind("layerComp.duplicate", has_comps, duplicate).own_words("layerComp.duplicate", {"comp"});
  in.bind("layerComp.rename", has_comps, rename).own_words("layerComp.rename", {"name", "comp"});
  in.bind("layerComp.setComment", has_comps, set_comment)
      .own_words("layerComp.setComment", {"comment", "comp"});
  in.bind("layerComp.setOptions", has_comps, set_options).own_words("layerComp.setOptions", {"comp"});
  in.bind("layerComp.restoreLastDocumentState", has_last_state, restore_last_state);
  // has_doc is enough here and for the list below, so both can be called on a document without
  // comps.
  in.bind("layerComp.updateWarnings", has_doc, update_warnings)
      .own_words("layerComp.updateWarnings", {"comp"});
  in.bind("layerComp.list", has_doc, list);
  in.bind("file.export.layerCompsToFiles", has_comps, export_to_files)
      .own_words("file.export.layerCompsToFiles", {"tgaBits", "dpxBits"});
}

}  // namespace ostrel::cmds::comps
