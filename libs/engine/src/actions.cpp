#include "ostrel/engine/actions.hpp"

#include <array>
#include <string_view>

#include "ostrel/engine/commands.hpp"

namespace ostrel::engine {
namespace actions_cmds {

bool replayable(std::string_view id) {
  if (id == "actions.play") return true;
  if (id.starts_with("actions.")) return false;
  static constexpr std::array<std::string_view, 7> always{"file.save",   "file.saveAs",       "file.saveACopy",
                                                          "view.zoomIn", "view.zoomOut",      "view.fitOnScreen",
                                                          "view.actualPixels"};
  static constexpr std::array<std::string_view, 3> never{"file.scripts.browse", "edit.transform.again",
                                                         "edit.transform.againCopy"};
  for (std::string_view a : always) {
    if (id == a) return true;
  }
  for (std::string_view n : never) {
    if (id == n) return false;
  }
  const CommandSpec* spec = commands::find(id);
  return spec && spec->recordable;
}

}  // namespace actions_cmds

namespace automate_cmds {

// Stand-in until the automation commands are built: no script event can be bound yet.
void fire_event(Session&, std::string_view) {}

}  // namespace automate_cmds
}  // namespace ostrel::engine
