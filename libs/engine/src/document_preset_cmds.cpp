// Stand-in until the document preset commands are built: "file.new" parameters are not checked
// before dispatch; the command checks its own.
#include "ostrel/engine/document_preset_cmds.hpp"

namespace ostrel::engine::document_preset_cmds {

EngineResult<void> validate_new_params(const Session&, const base::json::Value&) { return {}; }

}  // namespace ostrel::engine::document_preset_cmds
