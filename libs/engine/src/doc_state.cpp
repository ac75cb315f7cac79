#include "ostrel/engine/doc_state.hpp"

#include "ostrel/base/memory_account.hpp"
#include "ostrel/base/saturating.hpp"

#include <algorithm>
#include <unordered_set>

#include "ostrel/engine/allocation.hpp"

namespace ostrel::engine {

DocState::DocState(doc::Document document, std::optional<std::filesystem::path> file)
    : doc(std::make_shared<const doc::Document>(std::move(document))), path(std::move(file)) {
  if (!doc->layers.empty()) {
    active = doc->layers.back().id;
    anchor = active;
    selected = {*active};
  }
}

void DocState::selection_changed() {
  const bool clean = !dirty();
  ++revision;
  if (clean) saved_revision = revision;
  damage = Damage{true, {}};
}

void DocState::view_changed() {
  selection_changed();
  ++view_changes;
}

void DocState::saved_to(const std::filesystem::path& file) {
  std::string_view text = file.native();
  // A folder bundle saved to "out/" is named "out": the separator that says it is a folder is not
  // the end of its name.
  const std::size_t end = text.find_last_not_of("/\\");
  if (end != std::string_view::npos) text = text.substr(0, end + 1);
  const auto cut = text.find_last_of("/\\");
  const std::string name(cut == std::string_view::npos ? text : text.substr(cut + 1));
  if (doc->name != name) {
    auto renamed = std::make_shared<doc::Document>(*doc);
    renamed->name = name;
    doc = std::move(renamed);
  }
  path = file;
  saved_revision = revision;
}

std::vector<doc::LayerId> DocState::selected_layers() const {
  if (!active) return {};
  const bool among = std::ranges::find(selected, *active) != selected.end();
  std::vector<doc::LayerId> out;
  for (const doc::WalkEntry& e : doc->walk()) {
    const doc::LayerId id = e.layer->id;
    if (among ? std::ranges::find(selected, id) != selected.end() : id == *active) out.push_back(id);
  }
  return out;
}

void DocState::trim_history() {
  std::vector<const doc::Document*> others;
  others.reserve(snapshots.size());
  for (const Snapshot& s : snapshots) {
    if (s.doc) others.push_back(s.doc.get());
  }
  history.trim_to_limit();
  // The works beside the session (its saves running as jobs, and the copies of documents they keep)
  // hold their part of the preference while they run: the history keeps that much less meanwhile,
  // so that what they were admitted at is there for them.
  const std::uint64_t budget = history.memory_budget();
  const std::uint64_t beside =
      base::sat_add(base::memory_account::works_held(), base::memory_account::works_documents());
  if (budget > 0 && beside > 0) history.set_memory_budget(budget > beside ? budget - beside : 1);
  allocation::count_let_go_states(history.trim_with(*doc, others));
  history.set_memory_budget(budget);
}

void fix_selection(DocState& state) {
  if (!state.active) {
    // The anchor stays for a range selection that starts again from it.
    state.selected.clear();
    return;
  }
  if (std::ranges::find(state.selected, *state.active) == state.selected.end()) {
    state.selected = {*state.active};
  } else {
    std::unordered_set<doc::LayerId> existing;
    for (const doc::WalkEntry& e : state.doc->walk()) existing.insert(e.layer->id);
    std::unordered_set<doc::LayerId> seen;
    std::erase_if(state.selected,
                  [&](doc::LayerId id) { return !existing.contains(id) || !seen.insert(id).second; });
  }
  if (state.anchor && std::ranges::find(state.selected, *state.anchor) == state.selected.end()) {
    state.anchor = state.active;
  }
}

void restore_target(DocState& state, const ops::LayerSelection& selection) {
  const doc::Document& document = state.document();
  if (selection.active && document.layer(*selection.active)) {
    state.active = selection.active;
    state.selected = selection.selected;
    fix_selection(state);
  } else if (!selection.active && selection.selected.empty()) {
    state.active.reset();
    state.selected.clear();
    state.anchor.reset();
  } else {
    if (!state.active || !document.layer(*state.active)) {
      state.active = document.layers.empty() ? std::nullopt : std::optional(document.layers.back().id);
    }
    fix_selection(state);
  }
  channel_view::fix_view(state);
}

}  // namespace ostrel::engine
