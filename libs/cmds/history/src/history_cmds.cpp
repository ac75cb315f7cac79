/*
 * Steps the active document's history back and forward, cuts it off at a chosen state, and opens a
 * copy of a state as a new document. The two commands that take a state resolve it through one
 * shared reader, which returns the requested index together with the current one, so a successful
 * read also proves that a document is open. Deleting steps back and then drops the redo states,
 * while copying leaves the source's history alone.
 */
#include "history_cmds.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "ostrel/base/json.hpp"
#include "ostrel/base/panic.hpp"
#include "ostrel/canvas_change/canvas_change.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/history_step.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/white_space.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::history_cmds {

using namespace engine;
namespace {

using base::json::Value;

constexpr std::string_view DELETE_STATE = "history.deleteState";
constexpr std::string_view NEW_DOCUMENT = "history.newDocument";

EngineError bad(std::string_view id, std::string message) {
  return EngineError::invalid_params(std::string(id), std::move(message));
}

}  // namespace

std::expected<void, std::string> can_undo(const Session& session) {
  const DocState* state = session.active_doc();
  if (!state || state->history.undo_entries().empty()) return std::unexpected(std::string("nothing to undo"));
  return {};
}

std::expected<void, std::string> can_redo(const Session& session) {
  const DocState* state = session.active_doc();
  if (!state || state->history.redo_entries().empty()) return std::unexpected(std::string("nothing to redo"));
  return {};
}

// Deleting needs an older state to fall back to, so at least one undo state must exist.
std::expected<void, std::string> can_delete(const Session& session) {
  const DocState* state = session.active_doc();
  if (!state || state->history.undo_entries().empty()) {
    return std::unexpected(std::string("the oldest state can't be deleted"));
  }
  return {};
}

EngineResult<std::pair<std::size_t, std::size_t>> state_index(const Session& session, std::string_view id,
                                                              const Value& params) {
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const std::size_t current = state->history.undo_entries().size();
  const Value* it = engine::params::member(params, "state");
  // Only an absent key means the current state; an explicit null goes on to the number check and
  // is refused there.
  if (!it) return std::pair{current, current};
  // The upper bound is `current`, so redo states can't be named here. Fractions are rounded: 1.5
  // selects state 2.
  auto index = history_step::entry_number(*it, current);
  if (!index) return fail(bad(id, std::move(index.error())));
  return std::pair{*index, current};
}

EngineResult<Value> undo(Session& session, const Value&) {
  return Value(session.undo());
}

EngineResult<Value> redo(Session& session, const Value&) {
  return Value(session.redo());
}

EngineResult<Value> delete_state(Session& session, const Value& params) {
  auto read = state_index(session, DELETE_STATE, params);
  if (!read) return fail(std::move(read.error()));
  const auto [index, current] = *read;
  if (index == 0) return fail(bad(DELETE_STATE, "the oldest state can't be deleted"));
  // Back to the state before the deleted one; the deleted state is then the first redo state.
  for (std::size_t i = 0; i < current - index + 1; ++i) {
    // With current 4 and index 2 this runs 4 - 2 + 1 = 3 times and ends on state 1.
    if (!session.undo()) return fail(EngineError::failed("the history can't step back right now"));
  }
  DocState& state = *session.active_doc();
  // Drops the deleted state and its successors, along with redo states that existed before the
  // call.
  state.history.clear_redo();
  const std::vector<std::string> entries = state.history.entries();
  Value result = Value::object();
  result["states"] = entries.size();
  result["current"] = entries.back();
  return result;
}

EngineResult<Value> new_document(Session& session, const Value& params) {
  auto read = state_index(session, NEW_DOCUMENT, params);
  if (!read) return fail(std::move(read.error()));
  const auto [index, current] = *read;
  const DocState& state = *session.active_doc();
  ops::DocumentRef source = state.doc;
  // The current state is not among the undo states, so it comes from the live document instead.
  if (index != current) {
    std::optional<ops::DocumentRef> undo_state = state.history.state(index);
    if (!undo_state) base::panic_index(index, state.history.undo_entries().size());
    source = std::move(*undo_state);
  }
  // The list ends with the current state's label, so `index == current` is in range too.
  std::string label = state.history.entries().at(index);

  doc::Document copy = *source;
  copy.id = doc::draw_id();
  const Value* given = engine::params::member(params, "name");
  std::string name;
  // A missing, null, non-string or blank name falls through to the state's label; an accepted name
  // keeps its outer spaces.
  if (given && given->is_string() &&
      !white_space::is_blank(given->get_ref<const std::string&>())) {
    name = given->get<std::string>();
  } else if (!white_space::is_blank(label)) {
    name = std::move(label);
  } else {
    name = fmt::format("{} copy", source->name);
  }
  copy.name = name;
  canvas_change::reidentify_copied_layers(copy);
  // Checked before the document is added, so a refusal leaves the session's list as it was.
  if (auto room = allocation::admit_document(session, copy, "creating a document"); !room)
    return fail(std::move(room.error()));
  const std::size_t at = session.add_document(std::move(copy), std::nullopt);

  Value result = Value::object();
  result["document"] = at;
  result["name"] = std::move(name);
  return result;
}

}  // namespace ostrel::cmds::history_cmds
