// Stand-in until plug-in filters are built: no module format can be loaded yet.
#include "ostrel/engine/plugin_cmds.hpp"

#include "ostrel/base/json.hpp"

namespace ostrel::engine::plugin_cmds {

LoadedFolder& folder() {
  static LoadedFolder f;
  return f;
}

base::json::Value load_folder(const std::string& folder) {
  return base::json::Value{{"folder", folder}, {"error", "plug-in filters are not available in this build"}};
}

}  // namespace ostrel::engine::plugin_cmds
