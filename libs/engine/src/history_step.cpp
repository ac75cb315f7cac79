/*
 * Moves a session's active document one step back or forward in its history and puts the reached
 * state in place. Session::undo and Session::redo share one path: step refuses if a job runs on
 * the document, asks the history for the state, and hands it to install. Install swaps the
 * document and updates the damage and revision counters. Entry_number separately validates a state
 * index given as JSON.
 */
#include "ostrel/engine/history_step.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

#include "ostrel/base/json.hpp"
#include "ostrel/base/number_format.hpp"

#include "ostrel/engine/session.hpp"
#include "ostrel/engine/step_notes.hpp"
#include "running.hpp"

namespace ostrel::engine {
namespace history_step {
namespace {


std::unexpected<std::string> out_of_range(std::string_view index, std::size_t largest) {
  return std::unexpected(fmt::format("`state` = {} is not a state (0..={})", index, largest));
}

}  // namespace

// Accepts fractions by rounding to the nearest state: 2.5 gives 3 and -0.4 gives 0. The range is
// checked before the cast, since converting an out-of-range double to an integer is undefined.
std::expected<std::size_t, std::string> entry_number(const base::json::Value& v, std::size_t largest) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > largest) return out_of_range(std::to_string(n), largest);
    return static_cast<std::size_t>(n);
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > largest) return out_of_range(std::to_string(n), largest);
    return static_cast<std::size_t>(n);
  }
  if (v.is_number_float() && std::isfinite(v.get<double>())) {
    const double r = std::round(v.get<double>());
    if (r < 0 || r > static_cast<double>(largest)) return out_of_range(base::format_number(r), largest);
    return static_cast<std::size_t>(r);
  }
  return std::unexpected(std::string("`state` must be a number"));
}

bool job_on(const Session& session, const DocState& state) {
  const std::uint64_t id = state.document().id;
  for (const auto& job : session.jobs.running) {
    if (job->document == id) return true;
  }
  return false;
}

void install(Session& session, DocState& state, ops::DocumentRef reached,
             const ops::LayerSelection& selection, bool reached_is_older) {
  const ops::DocumentRef& shown = state.doc;
  // The document's name isn't undone or redone. The current name goes onto a copy, leaving the
  // document that was passed in unchanged.
  if (reached->name != shown->name) {
    auto renamed = std::make_shared<doc::Document>(*reached);
    renamed->name = shown->name;
    reached = std::move(renamed);
  }
  // Damage is computed from the older document to the newer one, hence the swapped arguments. It
  // must precede the assignment to state.doc, because `shown` is a reference to that member.
  const Damage damage = step_notes::damage_of(reached_is_older ? step_notes::step_damage(*reached, *shown)
                                                                : step_notes::step_damage(*shown, *reached));
  state.doc = std::move(reached);
  restore_target(state, selection);
  ++state.revision;
  ++state.view_changes;
  state.damage = damage;
  // The smart-selection caches describe the pixels they were made from, which are gone now.
  if (!damage.bounded || !damage.rect.is_empty()) {
    session.subject_cache.clear();
    session.object_finder_cache.clear();
  }
}

}  // namespace history_step

namespace {

// Returns false with nothing installed when there is no active document, a job is running on it,
// or the history has no further step.
bool step(Session& session, bool back) {
  DocState* state = session.active_doc();
  if (!state || history_step::job_on(session, *state)) return false;
  // A coalescing command after an undo or redo records a step of its own.
  state->last_coalesce.reset();
  std::optional<ops::RestoredState> restored =
      back ? state->history.undo(state->doc) : state->history.redo(state->doc);
  if (!restored) return false;
  history_step::install(session, *state, std::move(restored->document), restored->selection, back);
  return true;
}

}  // namespace

bool Session::undo() {
  return step(*this, true);
}

bool Session::redo() {
  return step(*this, false);
}

}  // namespace ostrel::engine
