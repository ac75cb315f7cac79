// Stand-in until the brush model is built: no built-in presets.
#include "ostrel/engine/brush.hpp"

namespace ostrel::engine {

namespace presets {
std::vector<BrushPreset> builtin() { return {}; }
}  // namespace presets

}  // namespace ostrel::engine
