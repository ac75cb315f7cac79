#pragma once
// The process-wide registry of loaded plug-ins, by id. It lives in memory only: installing copies
// nothing to disk. Any thread may use it; no plug-in code runs while its lock is held, and a
// plug-in replaced or removed lives on, unchanged, while callers still hold it.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/plugins/error.hpp"
#include "ostrel/plugins/plugin.hpp"

namespace ostrel::plugins::registry {

using Handle = std::shared_ptr<const Plugin>;

struct FolderReport {
  std::vector<std::string> loaded;                         // ids, in file order
  std::vector<std::pair<std::string, std::string>> failed;  // file, error text
};

// Reads and loads one module file (not installed); the plug-in's path is the file's.
std::expected<Plugin, Error> load_file(const std::string& path, const PluginLimits& limits);
// Installs, replacing a plug-in of the same id.
Handle install(Plugin plugin);
std::optional<Handle> get(std::string_view id);
// Every plug-in, by id in byte order.
std::vector<Handle> list();
bool remove(std::string_view id);
// Loads and installs every .wasm file of the folder (any letter case, the first 1000 by name),
// one after another; Io when the folder cannot be listed.
std::expected<FolderReport, Error> load_folder(const std::string& folder);

}  // namespace ostrel::plugins::registry
