#pragma once
// Edit Contents: a smart object's contents opened as a child document of the session, tied to the
// document that holds it; saving the child, or closing it with changes, writes it back into every
// instance of those contents in that document as one history step.

#include <cstddef>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::smart_cmds {

// → {"document": index, "parentLayer": id}; an open child of the same contents is brought forward.
engine::EngineResult<base::json::Value> edit_contents(engine::Session& session,
                                                      const base::json::Value& params);
// → {"updated": bool}.
engine::EngineResult<base::json::Value> save_contents(engine::Session& session,
                                                      const base::json::Value& params);
// Writes the open document at `index` back when it is a child: false when it is none (or the index
// is out of range), true once written; the child then counts as saved.
engine::EngineResult<bool> commit_child(engine::Session& session, std::size_t index);

}  // namespace ostrel::cmds::smart_cmds
