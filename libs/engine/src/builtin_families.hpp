#pragma once
// The command families still built inside the engine, installed like any other family.

#include "ostrel/engine/install.hpp"

namespace ostrel::engine {

void install_builtin_families(Installer& installer);

}  // namespace ostrel::engine
