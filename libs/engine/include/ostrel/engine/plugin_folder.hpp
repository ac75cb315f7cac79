#pragma once
// The additional plug-in folder loaded last in this process and the report of that load: applying
// the preferences loads the folder they name unless it is this one, and the plug-in commands list
// and reload it. The loading itself is a service (services.hpp).

#include <mutex>
#include <optional>
#include <string>

#include "ostrel/engine/session_records.hpp"

namespace ostrel::engine::plugin_folder {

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

}  // namespace ostrel::engine::plugin_folder
