// Purge: undo states, the clipboard, every history and the render caches let go of their memory.
//
// The bytes reported are those of tiles whose last holder went: a tile a purged state shares with
// a document, a snapshot, another history state or the clipboard is still held and is not counted.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "edit_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/compose/effects/cache.hpp"
#include "ostrel/compose/masks_cache.hpp"
#include "ostrel/compose/shape_split.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/ops/tiles.hpp"

namespace ostrel::cmds::edit_menu_cmds {

using base::json::Value;
using engine::EngineResult;
using engine::Session;

namespace {

using Enabled = std::expected<void, std::string>;
using Docs = std::vector<const doc::Document*>;

// The clipboard's pixels and layers as one document, for measuring.
doc::Document clip_document(const engine::Clip& clip) {
  // Taking the clip's own mode and sample type lets its pixels go in as a layer without
  // conversion.
  doc::Document d("", 1, 1, clip.pixels.format().mode, clip.pixels.format().sample);
  d.layers.emplace_back("", doc::LayerContent(clip.pixels));
  if (clip.layers) {
    for (const doc::Layer& layer : clip.layers->layers) d.layers.push_back(layer);
  }
  return d;
}

// Bytes of the tiles the dropped documents hold that none of the kept ones does, each once.
std::uint64_t freed(const Docs& kept, const Docs& dropped) {
  // One SeenSet serves both loops, and their order matters: the kept documents go first, their
  // sizes thrown away, so that their tiles are already met when the dropped ones are measured.
  // Kept {T1} with dropped {T1, T2} and {T2, T3} gives the bytes of T2 and T3, with T2 counted
  // once.
  ops::SeenSet seen;
  for (const doc::Document* d : kept) ops::tile_bytes(*d, seen);
  std::uint64_t sum = 0;
  for (const doc::Document* d : dropped) sum = base::sat_add(sum, ops::tile_bytes(*d, seen));
  return sum;
}

// The open documents and their History-panel snapshots.
void add_current(const Session& session, Docs& out) {
  // The pointers are borrowed from the session, so the list has to be used before a document,
  // snapshot or history state goes.
  for (const engine::DocState& state : session.docs) {
    out.push_back(&state.document());
    for (const engine::Snapshot& snapshot : state.snapshots) out.push_back(snapshot.doc.get());
  }
}

void add_history(const ops::History& history, Docs& out, std::size_t skip_newest_undo = 0,
                 bool skip_redo = false) {
  const auto& undo = history.undo_entries();
  // The skipped states come off the back: five entries with a skip of 1 give indices 0 to 3.
  // Adding the skip to i, not subtracting it from size(), means a skip larger than the list adds
  // nothing instead of wrapping round.
  for (std::size_t i = 0; i + skip_newest_undo < undo.size(); ++i) out.push_back(undo[i].document.get());
  if (!skip_redo) {
    for (const ops::HistoryState& s : history.redo_entries()) out.push_back(s.document.get());
  }
}

bool has_history(const engine::DocState& state) {
  return !state.history.undo_entries().empty() || !state.history.redo_entries().empty();
}

bool any_history(const Session& session) {
  return std::ranges::any_of(session.docs, has_history);
}

bool has_clipboard(const Session& session) {
  return session.clipboard || session.copied_style;
}

Enabled can_purge_undo(const Session& session) {
  const engine::DocState* state = session.active_doc();
  // Redo states alone do not enable the command; purge() makes the same test before it drops the
  // newest undo state together with the redo states.
  if (!state || state->history.undo_entries().empty())
    return std::unexpected(std::string("nothing to purge"));
  return {};
}

Enabled can_purge_clipboard(const Session& session) {
  if (!has_clipboard(session)) return std::unexpected(std::string("the clipboard is empty"));
  return {};
}

Enabled can_purge_histories(const Session& session) {
  if (!any_history(session)) return std::unexpected(std::string("no history to purge"));
  return {};
}

Enabled can_purge_all(const Session& session) {
  // The smart filter cache is asked with false here, since a predicate must not empty it; purge()
  // passes true.
  if (any_history(session) || has_clipboard(session) || compose::effect_cache_bytes() > 0 ||
      compose::masks::cache_bytes() > 0 || engine::services().smart_stage_cache(false) > 0)
    return {};
  return std::unexpected(std::string("nothing to purge"));
}

// Each section measures what it is about to drop, then drops it, so the next one sees the session
// as it now stands. Under "all" a tile held only by the newest undo state and the clipboard counts
// 0 in the first section and its full size in the second.
Value purge(Session& session, std::string_view what) {
  const bool all = what == "all";
  Value names = Value::array();
  std::uint64_t bytes = 0;
  std::optional<doc::Document> clip;
  if (session.clipboard) clip = clip_document(*session.clipboard);

  if (what == "undo" || all) {
    engine::DocState* state = session.active_doc();
    if (state && !state->history.undo_entries().empty()) {
      Docs kept, dropped;
      add_current(session, kept);
      if (clip) kept.push_back(&*clip);
      for (const engine::DocState& other : session.docs) {
        if (&other != state) add_history(other.history, kept);
      }
      // Leaves out just what goes into dropped below, the newest undo state and the redo list;
      // listed as kept, their tiles would count as 0.
      add_history(state->history, kept, 1, true);
      dropped.push_back(state->history.undo_entries().back().document.get());
      for (const ops::HistoryState& s : state->history.redo_entries()) dropped.push_back(s.document.get());
      // Measured before purge_last(), because dropped points into the states being let go.
      bytes = base::sat_add(bytes, freed(kept, dropped));
      state->history.purge_last();
      names.push_back("undo");
    }
  }
  if (what == "clipboard" || all) {
    if (has_clipboard(session)) {
      if (clip) {
        Docs kept;
        add_current(session, kept);
        for (const engine::DocState& state : session.docs) add_history(state.history, kept);
        bytes = base::sat_add(bytes, freed(kept, {&*clip}));
        // Under "all" the histories section must no longer see the clipboard as a holder. A plain
        // "histories" purge still has clip set, and its tiles stay out of the sum.
        clip.reset();
      }
      session.clipboard.reset();
      // A copied style alone is enough to get here; clip is then empty and "clipboard" is reported
      // with no bytes added.
      session.copied_style.reset();
      names.push_back("clipboard");
    }
  }
  if (what == "histories" || all) {
    if (any_history(session)) {
      Docs kept, dropped;
      add_current(session, kept);
      if (clip) kept.push_back(&*clip);
      for (const engine::DocState& state : session.docs) add_history(state.history, dropped);
      bytes = base::sat_add(bytes, freed(kept, dropped));
      for (engine::DocState& state : session.docs) {
        state.history.clear();
        state.last_coalesce.reset();
      }
      names.push_back("histories");
    }
  }
  if (all) {
    // Each entry returns the bytes its cache gave up. The lambda captures nothing, so it converts
    // to the same plain function pointer as the others.
    const std::pair<const char*, std::uint64_t (*)()> caches[] = {
        {"effect cache", compose::purge_effect_cache},
        {"mask cache", compose::masks::purge_cache},
        {"smart filter cache", [] { return engine::services().smart_stage_cache(true); }},
        {"shape stroke cache", compose::shape_split::purge_cache},
    };
    for (const auto& [name, purge_cache] : caches) {
      const std::uint64_t n = purge_cache();
      // An empty cache is not named, unlike the sections above, which are named even when they add
      // 0 bytes.
      if (n == 0) continue;
      names.push_back(name);
      bytes = base::sat_add(bytes, n);
    }
  }
  // Runs for each of the four kinds, also when nothing was found to purge.
  session.edit_state.fade.reset();
  std::string message = "nothing to purge";
  if (!names.empty()) {
    std::vector<std::string> list;
    for (const Value& n : names) list.push_back(n.get<std::string>());
    message = fmt::format("purged {}", fmt::join(list, ", "));
  }
  return Value{{"purged", std::move(names)}, {"bytes", bytes}, {"message", message}};
}

EngineResult<Value> purge_undo(Session& session, const Value&) {
  return purge(session, "undo");
}
EngineResult<Value> purge_clipboard(Session& session, const Value&) {
  return purge(session, "clipboard");
}
EngineResult<Value> purge_histories(Session& session, const Value&) {
  return purge(session, "histories");
}
EngineResult<Value> purge_all(Session& session, const Value&) {
  return purge(session, "all");
}

EngineResult<Value> purge_video_cache(Session&, const Value&) {
  return Value{{"purged", Value::array()}, {"bytes", 0}, {"message", "nothing to purge (no video layers)"}};
}

}  // namespace

void install_purge(engine::Installer& in) {
  in.bind("edit.purge.undo", can_purge_undo, purge_undo);
  in.bind("edit.purge.clipboard", can_purge_clipboard, purge_clipboard);
  in.bind("edit.purge.histories", can_purge_histories, purge_histories);
  in.bind("edit.purge.videoCache", engine::commands::always, purge_video_cache);
  in.bind("edit.purge.all", can_purge_all, purge_all);
}

}  // namespace ostrel::cmds::edit_menu_cmds
