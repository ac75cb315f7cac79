#pragma once
// Image > Adjustments and Layer > New Adjustment Layer for every adjustment kind, and Adjustment
// Properties of an adjustment layer.

namespace ostrel::engine {
class Installer;
}

namespace ostrel::cmds::adjust {

void install(engine::Installer& installer);

}  // namespace ostrel::cmds::adjust
