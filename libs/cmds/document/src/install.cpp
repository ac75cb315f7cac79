/*
 * Binds the document command ids to their handlers, each with the condition under which it may
 * run, and then has the two preset installers add theirs. A handler that works on an open document
 * is bound with has_doc, the rest with always.
 */
#include "ostrel/cmds/document.hpp"

#include "document_cmds.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"

namespace ostrel::cmds::document {

void install(engine::Installer& in) {
  using engine::commands::always;
  using engine::commands::has_doc;
  // The new-document check runs at the door, in its own words for every key, known or not.
  in.bind("file.new", always, document_cmds::new_document)
      .validate("file.new", document_cmds::check_new_params)
      .own_words("file.new", {"width", "height", "mode", "depth", "background", "backgroundColor",
                              "resolution", "name", "target", "coalesce"})
      .own_unknown_words("file.new");
  // With has_doc a call through the session is turned away before the handler runs when nothing is
  // open. The handler still reports a missing document itself, for direct calls.
  in.bind("file.close", has_doc, document_cmds::close);
  in.bind("session.inspect", always, document_cmds::inspect_session);
  in.bind("document.inspect", has_doc, document_cmds::inspect_document)
      .own_words("document.inspect", {"document"});
  in.bind("document.activate", has_doc, document_cmds::activate).own_words("document.activate", {"document"});
  in.bind("document.move", has_doc, document_cmds::move).own_words("document.move", {"document", "to"});
  in.bind("command.list", always, document_cmds::list_commands);
  in.bind("document.pixel", has_doc, document_cmds::pixel);
  document_cmds::install_document_presets(in);
  document_cmds::install_export_presets(in);
}

}  // namespace ostrel::cmds::document
