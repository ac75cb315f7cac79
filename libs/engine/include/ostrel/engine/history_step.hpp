#pragma once
// What every move through a document's history shares: the refusal while a job works on the
// document, and installing the state reached with its name, damage, layer targets and revision.

#include <cstddef>
#include <expected>
#include <string>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/doc_state.hpp"
#include "ostrel/ops/history.hpp"

namespace ostrel::engine {

class Session;

namespace history_step {

// The History entry a `state` value names, in 0..=largest: integers as they are, fractions
// rounded to the nearest integer with halves away from zero. The message when it names none.
std::expected<std::size_t, std::string> entry_number(const base::json::Value& v, std::size_t largest);

// A running background job is bound to the document.
bool job_on(const Session& session, const DocState& state);

// Makes `reached` (a state of the history, with the selection recorded with it) the current
// document: it keeps the current name, which the history does not track; the damage runs from the
// older of the two documents to the newer; the recorded targets are restored; the revision rises.
void install(Session& session, DocState& state, ops::DocumentRef reached,
             const ops::LayerSelection& selection, bool reached_is_older);

}  // namespace history_step
}  // namespace ostrel::engine
