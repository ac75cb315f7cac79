#include <cmath>
#include <limits>

#include "indexed_pixels.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/engine/doc_path.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/step_notes.hpp"
#include "restrict_to_color.hpp"

namespace ostrel::engine {
namespace {

std::uint32_t capped(std::uint32_t v) {
  return std::min<std::uint32_t>(v, std::numeric_limits<std::int32_t>::max());
}

// The history keeps the selection that goes with its current document, but offers no way to set
// it without a step: record a throw-away step under the current label and take it back at once. The
// state limit is raised by one meanwhile so that nothing is trimmed on the way.
void set_history_selection(ops::History& history, const ops::DocumentRef& current,
                           const ops::LayerSelection& selection) {
  if (history.current_selection() == selection) return;
  const std::uint64_t limit = history.max_states();
  history.set_max_states(limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1);
  history.record(history.current_label(), current, selection);
  history.purge_last();
  history.set_max_states(limit);
}

void keep_samplers_inside(DocState& state, const std::optional<geom::Affine>& transform,
                          bool canvas_changed) {
  if (!transform && !canvas_changed) return;
  const std::int64_t width = capped(state.document().size.width);
  const std::int64_t height = capped(state.document().size.height);
  std::vector<geom::Point> kept;
  kept.reserve(state.samplers.size());
  for (geom::Point p : state.samplers) {
    if (transform) p = transform->apply(p);
    const auto x = base::saturating_cast<std::int32_t>(std::floor(p.x));
    const auto y = base::saturating_cast<std::int32_t>(std::floor(p.y));
    if (x >= 0 && x < width && y >= 0 && y < height) kept.push_back(p);
  }
  state.samplers = std::move(kept);
}


// Installs an edited copy as the document state's new snapshot with everything that goes with it:
// the one history step of the change (or its merge into the last one), selection, view, samplers,
// damage and revision.
void commit(Session& session, DocState& state, std::string_view label, ops::DocumentRef before,
            const ops::LayerSelection& selection_before, doc::Document after,
            std::optional<doc::LayerId> slot, std::optional<std::size_t> restriction,
            const std::optional<geom::Affine>& transform) {
  if (slot && restriction) channel_view::restrict_to_color(*before, after, *slot, *restriction);
  std::optional<std::string> told = indexed_pixels::keep_to_table(*before, after);
  auto next = std::make_shared<const doc::Document>(std::move(after));

  // An internal fault half-way (an allocation) must not leave a half-installed step behind: the
  // fields go back as they were and the step leaves the history again.
  const ops::DocumentRef old_doc = state.doc;
  const std::optional<doc::LayerId> old_active = state.active;
  const std::optional<doc::LayerId> old_anchor = state.anchor;
  std::vector<doc::LayerId> old_selected = state.selected;
  channel_view::ChannelView old_view = state.view;
  std::vector<geom::Point> old_samplers = state.samplers;
  std::string old_label = state.history.current_label();
  bool recorded = false;
  try {
    state.doc = std::move(next);
    state.active = slot;
    fix_selection(state);
    channel_view::fix_view(state);
    keep_samplers_inside(state, transform, before->size != state.document().size);
    const Damage damage = step_notes::damage_of(step_notes::step_damage(*before, state.document()));

    std::optional<std::string> key = session.coalesce;
    if (key && key == state.last_coalesce && !state.history.undo_entries().empty()) {
      set_history_selection(state.history, state.doc, state.selection());
    } else {
      set_history_selection(state.history, before, selection_before);
      state.history.record(std::string(label), std::move(before), state.selection());
      recorded = true;
      state.trim_history();
    }
    state.last_coalesce = std::move(key);
    ++state.revision;
    state.damage = damage;
    if (!damage.bounded || !damage.rect.is_empty()) {
      session.subject_cache.clear();
      session.object_finder_cache.clear();
    }
    if (told) session.step_warnings.push_back(std::move(*told));
  } catch (...) {
    if (recorded) {
      state.history.purge_last();
      state.history.set_current_label(std::move(old_label));
    }
    state.doc = old_doc;
    state.active = old_active;
    state.anchor = old_anchor;
    state.selected = std::move(old_selected);
    state.view = std::move(old_view);
    state.samplers = std::move(old_samplers);
    throw;
  }
}

DocState* state_of(Session& session, std::uint64_t document_id) {
  for (DocState& s : session.docs) {
    if (s.document().id == document_id) return &s;
  }
  return nullptr;
}

}  // namespace

EngineResult<void> Session::edit_erased(
    std::string_view label,
    base::FunctionRef<EngineResult<void>(doc::Document&, std::optional<doc::LayerId>&)> change) {
  render_authorization::Scope hook_scope(command_hook);
  DocState* state = active_doc();
  auto path_scope = doc_path::scope(state ? state->path : std::nullopt);
  const std::optional<std::size_t> restriction = color_restriction;
  const std::optional<geom::Affine> transform = std::exchange(pending_sampler_transform, std::nullopt);
  if (!state) return fail(EngineError::no_document());

  ops::DocumentRef before = state->doc;
  const ops::LayerSelection selection_before = state->selection();
  // Tiles stay shared; the change copies only the tiles it writes.
  doc::Document copy = *before;
  std::optional<doc::LayerId> slot = state->active;
  if (EngineResult<void> changed = change(copy, slot); !changed) return changed;

  // A change that ran other commands may have moved the document in the list.
  state = state_of(*this, before->id);
  if (!state) return fail(EngineError::no_document());
  commit(*this, *state, label, std::move(before), selection_before, std::move(copy), slot, restriction,
         transform);
  return {};
}

EngineResult<void> Session::commit_edit(std::string_view label, doc::Document edited,
                                        std::optional<doc::LayerId> slot) {
  DocState* state = active_doc();
  const std::optional<geom::Affine> transform = std::exchange(pending_sampler_transform, std::nullopt);
  if (!state) return fail(EngineError::no_document());
  ops::DocumentRef before = state->doc;
  const ops::LayerSelection selection_before = state->selection();
  commit(*this, *state, label, std::move(before), selection_before, std::move(edited), slot,
         color_restriction, transform);
  return {};
}

}  // namespace ostrel::engine
