#include "ostrel/cmds/filters.hpp"

#include "ostrel/engine/install.hpp"

namespace ostrel::cmds::filters {

void install(engine::Installer&) {}

}  // namespace ostrel::cmds::filters
