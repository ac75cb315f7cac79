/*
 * Moves the active document to a chosen history state, walking the undo or redo states one by one
 * but installing only the state it ends on. All refusals that depend on the parameters or on a
 * running job come before the first step, so they leave the history where it was.
 */
#include "history_select_cmds.hpp"

#include <fmt/format.h>

#include "ostrel/engine/history_step.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::history_select_cmds {

using namespace engine;
namespace {

using base::json::Value;

constexpr std::string_view SELECT_STATE = "history.selectState";

EngineError bad(std::string message) {
  return EngineError::invalid_params(std::string(SELECT_STATE), std::move(message));
}

}  // namespace

std::expected<void, std::string> can_select(const Session& session) {
  const DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  if (state->history.undo_entries().empty() && state->history.redo_entries().empty()) {
    return std::unexpected(std::string("the history holds only one state"));
  }
  return {};
}

EngineResult<Value> select_state(Session& session, const Value& params) {
  DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  ops::History& history = state->history;
  const std::size_t current = history.undo_entries().size();
  // Redo states count on from the current one: with one undo and one redo state, the valid range
  // is 0 to 2.
  const std::size_t largest = current + history.redo_entries().size();

  const Value* it = engine::params::member(params, "state");
  if (!it) {
    return fail(bad("missing `state` (the History entry to return to, 0 = oldest)"));
  }
  auto read = history_step::entry_number(*it, largest);
  if (!read) return fail(bad(std::move(read.error())));
  const std::size_t index = *read;
  if (history_step::job_on(session, *state)) {
    return fail(
        EngineError::failed("the history can't move while a command is still running on this document"));
  }

  Value result = Value::object();
  result["state"] = index;
  // Choosing the current state succeeds without touching the document, its revision or the
  // coalesce key.
  if (index == current) {
    result["changed"] = false;
    return result;
  }

  // Without this, a later edit with the same key could merge into the state reached here instead
  // of recording its own.
  state->last_coalesce.reset();
  // Every state on the way is passed, never shown: only the last one reached is installed.
  ops::DocumentRef reached = state->doc;
  ops::LayerSelection selection;
  std::size_t at = current;
  while (at != index) {
    // Each step is given the document reached so far, not the one still shown. From 3 to 1 this
    // undoes twice.
    std::optional<ops::RestoredState> next = index < at ? history.undo(reached) : history.redo(reached);
    if (!next) break;
    reached = std::move(next->document);
    selection = std::move(next->selection);
    at = index < at ? at - 1 : at + 1;
  }
  // Not a single step worked, so there is nothing to install.
  if (at == current) return fail(EngineError::failed("the history can't step right now"));
  // Installed even when the walk stopped early, so that the shown document matches the history's
  // position; only then is the early stop reported.
  history_step::install(session, *state, std::move(reached), selection, at < current);
  if (at != index) return fail(EngineError::failed(fmt::format("the history stopped at state {}", at)));

  result["changed"] = true;
  result["current"] = history.current_label();
  return result;
}

}  // namespace ostrel::cmds::history_select_cmds
