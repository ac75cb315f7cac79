#include <fmt/format.h>

#include <array>

#include "ostrel/base/json.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/engine/session_records.hpp"
#include "ostrel/engine/brush.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "installation.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;

// The same shared tiles at the same positions; both absent counts as the same.
bool same_tiles(const raster::Surface* a, const raster::Surface* b) {
  if (!a || !b) return !a && !b;
  return std::ranges::equal(a->tiles(), b->tiles(), [](const auto& x, const auto& y) {
    return x.first == y.first && x.second.get() == y.second.get();
  });
}

const raster::Surface* mask_surface(const doc::Layer* layer) {
  return layer && layer->mask ? &layer->mask->surface : nullptr;
}

void note_fade_source(Session& session, std::string_view id) {
  const DocState* state = session.active_doc();
  if (!state || !state->active) return;
  const doc::Layer* layer = state->document().layer(*state->active);
  if (!layer) return;
  const ops::History& history = state->history;
  const bool has_undo = !history.undo_entries().empty();
  bool mask_only = false;
  if (layer->mask && has_undo) {
    const doc::Layer* old = history.undo_entries().back().document->layer(layer->id);
    const raster::Surface* old_pixels = old ? old->surface() : nullptr;
    mask_only = same_tiles(layer->surface(), old_pixels) &&
                (!mask_surface(old) || !same_tiles(mask_surface(layer), mask_surface(old)));
  }
  session.edit_state.fade = FadeSource{has_undo ? history.current_label() : std::string(id),
                                       state->document().id, state->revision, layer->id, mask_only};
}

// A layer recorded by its name (and its place among layers of that name) rather than its id, so that
// the step replays in another document.
Value select_by_name(const doc::Document& document, const Value& params) {
  const auto& layer_value = params.at("layer");
  const doc::LayerId id{layer_value.is_number_unsigned()
                            ? layer_value.get<std::uint64_t>()
                            : static_cast<std::uint64_t>(layer_value.get<std::int64_t>())};
  const doc::Layer* layer = document.layer(id);
  Value out = params;
  out.erase("layer");
  out["name"] = layer->name;
  std::size_t same = 0;
  std::size_t rank = 0;
  for (const doc::WalkEntry& e : document.walk()) {
    if (e.layer->name != layer->name) continue;
    if (e.layer->id == id) rank = same;
    ++same;
  }
  if (same > 1) out["occurrence"] = rank;
  return out;
}

bool names_layer(const DocState* state, const Value& params) {
  if (!state || !params.is_object()) return false;
  const Value* it = engine::params::member(params, "layer");
  if (!it) return false;
  std::optional<std::uint64_t> n;
  if (it->is_number_unsigned()) n = it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    n = static_cast<std::uint64_t>(it->get<std::int64_t>());
  return n && state->document().layer(doc::LayerId{*n});
}

// Roughly what a JSON value takes in memory: its nodes, its texts and its keys.
std::size_t footprint(const Value& root) {
  std::size_t bytes = 0;
  std::vector<const Value*> pending{&root};
  while (!pending.empty()) {
    const Value* v = pending.back();
    pending.pop_back();
    bytes = base::sat_add(bytes, sizeof(Value));
    if (v->is_string()) {
      bytes = base::sat_add(bytes, v->get_ref<const std::string&>().capacity());
    } else if (v->is_object()) {
      for (const auto& [key, member] : v->items()) {
        bytes = base::sat_add(bytes, key.capacity() + 48);  // the map node and its key
        pending.push_back(&member);
      }
    } else if (v->is_array()) {
      for (const Value& element : *v) pending.push_back(&element);
    }
  }
  return bytes;
}

void journal_command(Session& session, std::string_view id, Value params, const CommandSpec* spec,
                     CommandFlags flags, std::size_t journal_length) {
  auto& journal = session.journal;
  if (spec && actions_cmds::replayable(*spec) && journal.size() >= journal_length) {
    journal.resize(journal_length, JournalEntry{});
  }
  if (services().coalesce_journal(session, id, params)) return;
  const DocState* state = session.active_doc();
  if (flags.has(CommandFlag::JournalLayerByName) && session.actions.recording && names_layer(state, params)) {
    params = select_by_name(state->document(), params);
  }
  const std::size_t bytes = footprint(params);
  journal.push_back(JournalEntry{std::string(id), JsonBox(std::move(params)),
                                 state ? std::optional(state->document().id) : std::nullopt, bytes});
}

}  // namespace

void Session::after_command(std::string_view id, Value params, bool recordable, std::size_t journal_length) {
  if (DocState* state = active_doc(); state && state->view.mask_view) {
    const auto& view = *state->view.mask_view;
    const doc::Layer* layer = state->active ? state->document().layer(*state->active) : nullptr;
    if (!layer || view.layer != layer->id || !layer->mask) state->view.mask_view.reset();
  }

  const CommandSpec* spec = commands::find(id);
  const CommandFlags flags = spec ? spec->flags : CommandFlags{};
  if (flags.has(CommandFlag::FadeSource)) note_fade_source(*this, id);

  // The families' own bookkeeping, such as the script events of opening and closing documents and
  // the layer-based slices that follow their layers.
  for (ObserverFn observe : installation::observers()) observe(*this, id, params);

  sync_preset_store();

  if (recordable) journal_command(*this, id, std::move(params), spec, flags, journal_length);
  trim_journal();
}

void Session::trim_journal() {
  // A command under way may cut the journal back to a length it noted, and a recording reads it
  // from the place where it began: both need every entry where it is.
  if (running_commands_ > 0 || actions.recording || journal.empty()) return;
  // The newest entry always, since the next command may merge into it; before it the newest entries
  // of open documents (or of none) while they fit both bounds.
  std::vector<bool> keep(journal.size(), false);
  keep.back() = true;
  bool keeps_all = true;
  bool full = false;
  std::size_t count = 1;
  std::size_t bytes = journal.back().bytes;
  for (std::size_t i = journal.size() - 1; i-- > 0;) {
    const JournalEntry& entry = journal[i];
    const bool open = !entry.document || std::ranges::any_of(docs, [&](const DocState& s) {
      return s.document().id == *entry.document;
    });
    full = full || (open && (count == JOURNAL_ENTRIES || bytes > JOURNAL_BYTES || entry.bytes > JOURNAL_BYTES - bytes));
    if (open && !full) {
      keep[i] = true;
      ++count;
      bytes += entry.bytes;
    } else {
      keeps_all = false;
    }
  }
  if (keeps_all) return;
  for (JournalKeepFn wanted : installation::journal_keeps()) {
    for (std::size_t i = journal.size(); i-- > 0;) {
      if (!wanted(journal[i].id, journal[i].params.get())) continue;
      keep[i] = true;
      break;
    }
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < journal.size(); ++i) {
    if (!keep[i]) continue;
    if (kept != i) journal[kept] = std::move(journal[i]);
    ++kept;
  }
  journal.erase(journal.begin() + static_cast<std::ptrdiff_t>(kept), journal.end());
}

namespace {
// The three places of a brush that may hold a tile: its tip, its texture's pattern and its dual tip.
template <class F>
void for_each_tile_place(brush::BrushSettings& b, F&& f) {
  f(b.tip);
  f(b.texture.pattern);
  f(b.dualBrush.tip);
}
}  // namespace

void Session::sync_preset_store() {
  if (!preset_store) return;
  const std::optional<std::uint64_t> seen = preset_store->synced_generation();
  if (!seen || *seen != tools.presets_generation) {
    preset_store->sync(tools.brush_presets(), tools.presets_generation);
    bool linked = false;
    for_each_tile_place(tools.brush, [&](auto& place) {
      const auto* tile = std::get_if<brush::GrayTile>(&place);
      if (!tile) return;
      if (auto stored = preset_store->link_stored_tip(*tile)) {
        // The current brush keeps its pixels loaded: it is about to be painted with.
        stored->resolved = *tile;
        place = std::move(*stored);
        linked = true;
      }
    });
    if (linked) ++tools.brush_generation;
  }
  preset_store->sync_actions(actions, actions.revision);
}

std::expected<void, std::string> Session::load_brush_tips(brush::BrushSettings& b) {
  std::expected<void, std::string> out;
  for_each_tile_place(b, [&](auto& place) {
    auto* stored = std::get_if<brush::StoredTile>(&place);
    if (!out || !stored || stored->resolved) return;
    // Keys arrive with brushes from clients; only the store's own id form ever reaches the store.
    if (!brush::is_store_key(stored->key)) {
      out = std::unexpected(fmt::format("brush tip {} is not a tile id of the preset store",
                                        base::debug_quoted(stored->key)));
      return;
    }
    if (!preset_store) {
      out = std::unexpected(
          fmt::format("brush tip {} is not available: no preset store is attached", stored->key));
      return;
    }
    auto tile = preset_store->load_tile(*stored);
    if (!tile) {
      out = std::unexpected(std::move(tile.error()));
      return;
    }
    stored->resolved = std::move(*tile);
  });
  return out;
}

}  // namespace ostrel::engine
