/*
 * Holds one LoadedFolder for the whole process, created on first use.
 */
#include "ostrel/engine/plugin_folder.hpp"

namespace ostrel::engine::plugin_folder {

LoadedFolder& folder() {
  static LoadedFolder f;
  return f;
}

}  // namespace ostrel::engine::plugin_folder
