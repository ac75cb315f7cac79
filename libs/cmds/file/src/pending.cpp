/*
 * Defines install_info and install_stack with empty bodies, so calling them binds no commands.
 */
#include "file_cmds.hpp"
namespace ostrel::cmds::file_cmds {
void install_info(engine::Installer&) {}
void install_stack(engine::Installer&) {}
}  // namespace ostrel::cmds::file_cmds
