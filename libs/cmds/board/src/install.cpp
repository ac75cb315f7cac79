/*
 * Connects the artboard, frame and note commands to the engine by binding each command name to a
 * check and a handler. A check sees the session as const and returns either nothing or a text
 * saying why the command is unavailable. The handlers do the work and return a JSON value or an
 * error.
 */
#include "ostrel/cmds/board.hpp"

#include "board_cmds.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"

namespace ostrel::cmds::board {

void install(engine::Installer& in) {
  using engine::commands::has_doc;
  in.bind("layer.new.artboard", has_doc, new_artboard).own_lengths("layer.new.artboard", {"rect"});
  in.bind("layer.new.artboardFromGroup", has_plain_group, artboard_from_group);
  in.bind("layer.new.artboardFromLayers", has_free_layers, artboard_from_layers);
  in.bind("layer.artboard.set", has_active_artboard, set_props);
  in.bind("view.clearSelectedArtboardGuides", has_active_artboard, clear_guides);
  in.bind("layer.artboard.addBeside", has_active_artboard, add_beside);
  // Both exports share one check, since neither has anything to write without an artboard.
  in.bind("file.export.artboardsToFiles", export_artboards, artboards_to_files)
      .own_words("file.export.artboardsToFiles", {"output"});
  in.bind("file.export.artboardsToPdf", export_artboards, artboards_to_pdf)
      .own_words("file.export.artboardsToPdf", {"path"});

  in.bind("layer.new.frame", has_doc, new_frame)
      .own_words("layer.new.frame", {"x", "y", "width", "height", "shape", "layer"});
  in.bind("layer.new.frameFromLayers", has_layer, frame_from_layers);

  in.bind("notes.add", has_doc, notes_add).own_words("notes.add", {"x", "y"});
  in.bind("notes.set", has_notes, notes_set).own_words("notes.set", {"index"});
  in.bind("notes.delete", has_notes, notes_delete);
  // Listing needs only an open document, because an empty list is a valid answer.
  in.bind("notes.list", has_doc, notes_list);
  in.bind("file.import.notes", has_doc, notes_import).own_words("file.import.notes", {"path"});
}

}  // namespace ostrel::cmds::board
