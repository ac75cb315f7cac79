#include "ostrel/engine/session_records.hpp"

#include "ostrel/engine/commands.hpp"

namespace ostrel::engine::actions_cmds {

bool replayable(const CommandSpec& spec) {
  if (spec.flags.has(CommandFlag::ReplayAlways)) return true;
  return !spec.flags.has(CommandFlag::ReplayNever) && spec.recordable;
}

bool replayable(std::string_view id) {
  const CommandSpec* spec = commands::find(id);
  return spec && replayable(*spec);
}

}  // namespace ostrel::engine::actions_cmds
