// Stand-ins until the brush model and the brush commands are built: no built-in presets, and no
// brush-setting call whose journal entries could merge.
#include "ostrel/engine/brush.hpp"

namespace ostrel::engine {

namespace presets {
std::vector<BrushPreset> builtin() { return {}; }
}  // namespace presets

namespace brush_cmds {
bool coalesce_journal(Session&, std::string_view, const base::json::Value&) { return false; }
}  // namespace brush_cmds

}  // namespace ostrel::engine
