#pragma once
// Measurement and analysis: the measurement scale, data points and the Measurement Log, Record
// Measurements from the selection, the ruler or the count markers, the ruler and count tools, scale
// markers, straightening by the ruler and analysis info.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::analysis {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::analysis
