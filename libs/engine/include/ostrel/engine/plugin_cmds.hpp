#pragma once
// What the session needs of the plug-in filters: loading the plug-ins of the additional plug-in
// folder, and the process-wide record of the folder loaded last. Until plug-in filters are built a
// load finds nothing it can run and says so in its report.

#include <mutex>
#include <optional>
#include <string>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/json_box.hpp"

namespace ostrel::engine::plugin_cmds {

// The additional plug-in folder loaded last in this process and the report of that load.
struct FolderRecord {
  std::optional<std::string> folder;  // trimmed
  JsonBox report;
};

struct LoadedFolder {
  std::mutex lock;  // held for the comparison and, when needed, for the whole load
  FolderRecord record;
};

// FOLDER: empty until a folder is loaded.
LoadedFolder& folder();

// Loads every plug-in module of the folder into the plug-in registry; a report of the folder and
// the modules that failed, or of why the folder could not be read. Does not fail.
base::json::Value load_folder(const std::string& folder);

}  // namespace ostrel::engine::plugin_cmds
