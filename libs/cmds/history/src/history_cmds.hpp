#pragma once
// The History panel's commands: undo and redo, deleting a state with everything after it, a new
// document from a state, and the snapshots kept beside the history (named copies of the document,
// never history states and never trimmed).
//
// History entries are numbered from 0, the oldest undo state; the current state's number is the
// number of undo states.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/command_spec.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::cmds::history_cmds {

using engine::EngineResult;
using engine::Session;

// ---- Enabled predicates (the active document only) ----
// "nothing to undo", also without a document.
std::expected<void, std::string> can_undo(const Session& session);
// "nothing to redo", also without a document.
std::expected<void, std::string> can_redo(const Session& session);
// "the oldest state can't be deleted", also without a document.
std::expected<void, std::string> can_delete(const Session& session);

// ---- Parameter readers; their errors are InvalidParams of `id` ----
// (index, current) from the optional key `state`, which defaults to the current state.
EngineResult<std::pair<std::size_t, std::size_t>> state_index(const Session& session, std::string_view id,
                                                              const base::json::Value& params);
// The optional key `name`, trimmed; none when missing or null.
EngineResult<std::optional<std::string>> name_param(std::string_view id, const base::json::Value& params);
// The position in the active document's snapshot list of the snapshot the key `snapshot` names.
EngineResult<std::size_t> snapshot_index(const Session& session, std::string_view id,
                                         const base::json::Value& params);

// ---- Handlers ----
EngineResult<base::json::Value> undo(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> redo(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> delete_state(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> new_document(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> new_snapshot(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> select_snapshot(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> rename_snapshot(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> delete_snapshot(Session& session, const base::json::Value& params);

}  // namespace ostrel::cmds::history_cmds
