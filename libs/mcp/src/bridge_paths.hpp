#pragma once
// Paths a bridged tool hands to the editor. The editor opens them with the user's full rights, so
// each one passes the workspace's path policy first and is then walked beneath its root's folder
// handle without following a link: what is relayed is the absolute path of a place inside the
// root, never a link or a device that leads elsewhere.

#include <string>
#include <string_view>

#include "ostrel/automation/workspace.hpp"

namespace ostrel::mcp {

// An existing regular file beneath the read root.
automation::AutomationResult<std::string> relay_read_path(const automation::AuthorizedWorkspace& ws,
                                                          std::string_view path);
// A file to be written beneath the write root: its folder exists; the file, if it exists, is a
// regular file.
automation::AutomationResult<std::string> relay_write_path(const automation::AuthorizedWorkspace& ws,
                                                           std::string_view path);
// A folder beneath the write root, possibly still to be made: every part of it that exists is a
// real folder.
automation::AutomationResult<std::string> relay_folder(const automation::AuthorizedWorkspace& ws,
                                                       std::string_view path);

}  // namespace ostrel::mcp
