#include "ostrel/cmds/print.hpp"

#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "print_cmds.hpp"

namespace ostrel::cmds::print {

void install(engine::Installer& in) {
  using namespace print_cmds;
  using engine::commands::always;
  using engine::commands::has_doc;
  // A printer profile is read only where the program manages the printer's colour, and refused there
  // in its own words.
  in.bind("file.print", has_doc, print_cmds::print)
      .own_words("file.print", {"paper", "printerProfile"})
      .own_lengths("file.print", {"paper"});
  in.bind("file.print.printers", always, printers);
  in.bind("file.print.page", always, printer_page);
  in.bind("file.printers", always, system_printers);
  in.bind("file.printOneCopy", has_doc, print_one_copy)
      .own_words("file.printOneCopy", {"paper", "printerProfile"})
      .own_lengths("file.printOneCopy", {"paper"});
  in.bind("file.package", has_doc, package).own_words("file.package", {"dir"});
  in.bind("file.export.pathsToIllustrator", has_paths, paths_to_illustrator);
}

}  // namespace ostrel::cmds::print
