#include "ostrel/cmds/document.hpp"

#include "document_cmds.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"

namespace ostrel::cmds::document {

void install(engine::Installer& in) {
  using engine::commands::always;
  using engine::commands::has_doc;
  in.bind("file.new", always, document_cmds::new_document);
  in.bind("file.close", has_doc, document_cmds::close);
  in.bind("session.inspect", always, document_cmds::inspect_session);
  in.bind("document.inspect", has_doc, document_cmds::inspect_document);
  in.bind("document.activate", has_doc, document_cmds::activate);
  in.bind("document.move", has_doc, document_cmds::move);
  in.bind("command.list", always, document_cmds::list_commands);
  in.bind("document.pixel", has_doc, document_cmds::pixel);
  document_cmds::install_document_presets(in);
  document_cmds::install_export_presets(in);
}

}  // namespace ostrel::cmds::document
