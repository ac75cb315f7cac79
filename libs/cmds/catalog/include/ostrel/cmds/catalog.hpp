#pragma once
// Every command family of this build, installed into the engine at start-up.

namespace ostrel::cmds::catalog {

// Installs every family and the layer-effects renderer, once per process, before anything uses
// the command table. Later calls do nothing.
void install();

}  // namespace ostrel::cmds::catalog
