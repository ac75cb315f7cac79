/*
 * Registers the File commands by passing one Installer through the groups' install functions in
 * turn; a new group of commands needs its call added here.
 */
#include "ostrel/cmds/file.hpp"

#include "file_cmds.hpp"

namespace ostrel::cmds::file {

void install(engine::Installer& in) {
  file_cmds::install_documents(in);
  file_cmds::install_exr(in);
  file_cmds::install_batch(in);
  file_cmds::install_exports(in);
  file_cmds::install_edits(in);
  file_cmds::install_place(in);
  file_cmds::install_info(in);
  file_cmds::install_stack(in);
  file_cmds::install_scripts(in);
  file_cmds::install_droplets(in);
  file_cmds::install_sheets(in);
}

}  // namespace ostrel::cmds::file
