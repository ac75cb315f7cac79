#pragma once
// What the fill-layer dialogs (Solid Color…, Pattern Fill…) check before they change a layer: the
// request's shape, a dialog left open on a document that is no longer active, and locks.

#include <string_view>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::doc {
struct Document;
}
namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::fill_dialogs {

// The layer the dialog aims at: the params must be an object whose "layer" is an unsigned id when
// present; a "document" must be the active document's id.
engine::EngineResult<doc::LayerId> target(const engine::Session& session, const base::json::Value& params,
                                          std::string_view command);
// "Could not complete your request because the layer "{}" is locked" under a pixel or all lock.
engine::EngineResult<void> check_unlocked(const doc::Document& document, doc::LayerId id);

}  // namespace ostrel::cmds::fill_dialogs
