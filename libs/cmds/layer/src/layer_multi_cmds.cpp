/*
 * Resolves the layers a command acts on and writes the layer selection of the session's active
 * document. The tree helpers hash the given ids and then walk the layer vectors depth-first, a
 * group before its children; bounded_selection and dedup_moves build on top_level, so a group and
 * a layer inside it are not both handled. set_selection and reselect write the same DocState
 * fields and repair them with fix_selection, but only reselect passes the result to the history.
 * move_layers works on the document it is given and does not look at the session.
 */
#include "layer_multi_cmds.hpp"

#include <algorithm>
#include <unordered_set>

#include "arrange_cmds.hpp"
#include "ostrel/canvas_change/layer_moves.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/compose/bounds.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/background.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/vector/vector_transform.hpp"

namespace ostrel::cmds::layer_multi_cmds {

using namespace engine;

namespace {

using doc::LayerId;

Enabled refuse(const char* reason) {
  return std::unexpected(std::string(reason));
}

// Visits a group before its children. `visit` is passed on as an lvalue, so one callable with its
// captured state serves every depth.
template <class F>
void walk_layers(const std::vector<doc::Layer>& list, F&& visit) {
  for (const doc::Layer& layer : list) {
    visit(layer);
    if (const auto* g = layer.content.group()) walk_layers(g->children, visit);
  }
}

}  // namespace

EngineError bad(std::string_view id, std::string_view message) {
  return params::bad(id, message);
}

// ---- Enabled predicates ----

Enabled has_doc(const Session& session) {
  if (!session.active_doc()) return refuse("no document open");
  return {};
}

// Without a document `selected` is empty, so that case gets this same reason.
Enabled has_layer(const Session& session) {
  if (selected(session).empty()) return refuse("no layer selected");
  return {};
}

Enabled two_plus(const Session& session) {
  if (selected(session).size() < 2) return refuse("select two or more layers");
  return {};
}

// One selected layer with a link group is enough; whether another layer shares that group is not
// looked at.
Enabled has_linked(const Session& session) {
  const DocState* state = session.active_doc();
  if (!state) return refuse("no document open");
  if (link_groups(state->document().layers, state->selected_layers()).empty()) {
    return refuse("the selected layers are not linked");
  }
  return {};
}

Enabled has_layers(const Session& session) {
  const DocState* state = session.active_doc();
  if (!state) return refuse("no document open");
  if (state->document().layers.empty()) return refuse("the document has no layers");
  return {};
}

// ---- The selection ----

std::vector<LayerId> selected(const Session& session) {
  const DocState* state = session.active_doc();
  return state ? state->selected_layers() : std::vector<LayerId>{};
}

// All checks come before the first write, so a failed call leaves the old selection whole. The
// anchor is stored unchecked; select_range looks it up in the document before using it.
EngineResult<void> set_selection(Session& session, std::vector<LayerId> ids, std::optional<LayerId> active,
                                 std::optional<LayerId> anchor) {
  DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  for (LayerId id : ids) {
    if (!document.layer(id)) return fail(EngineError::no_such_layer(id));
  }
  if (active && !document.layer(*active)) return fail(EngineError::no_such_layer(*active));
  // Without an explicit active layer the last id takes the role: {3, 7} makes 7 active. No ids and
  // no active layer leaves none, which is how `deselect` clears everything.
  const std::optional<LayerId> effective = active ? active : ids.empty() ? std::nullopt : std::optional(ids.back());
  // The active layer has to be part of the selection, so ids {3} with active 7 become {3, 7}.
  // Callers that drop a layer must therefore not pass it as active.
  if (effective && std::ranges::find(ids, *effective) == ids.end()) ids.push_back(*effective);
  state->selected = std::move(ids);
  state->active = effective;
  state->anchor = anchor ? anchor : effective;
  // Runs once all three fields are written, as it gets the whole state and would otherwise see old
  // and new values mixed. selection_changed comes last, when the fields are final.
  fix_selection(*state);
  channel_view::fix_view(*state);
  state->selection_changed();
  return {};
}

// The ids are not checked here but left to fix_selection. Without `active` the previous active
// layer and anchor stay in place.
void reselect(Session& session, std::vector<LayerId> ids, std::optional<LayerId> active) {
  DocState* state = session.active_doc();
  if (!state) return;
  state->selected = std::move(ids);
  if (active) {
    state->active = active;
    state->anchor = active;
  }
  fix_selection(*state);
  // Reads the fields back instead of using the arguments, so the history gets the selection as
  // fix_selection left it.
  state->history.set_current_selection(ops::LayerSelection{state->active, state->selected});
}

// ---- Targets ----

EngineResult<std::vector<LayerId>> targets(const Session& session, const base::json::Value& params) {
  // Tests for the key, not its value: a null `layer` counts as named and skips the selection even
  // when several layers are selected.
  const bool named = engine::params::has(params, "layer");
  if (!named) {
    if (const DocState* state = session.active_doc()) {
      std::vector<LayerId> chosen = state->selected_layers();
      if (!chosen.empty()) return chosen;
    }
  }
  // Reached with the key present, without a document or with an empty selection; layer_param
  // decides what each of these gives, and its error is passed on.
  auto id = params::layer_param(session, params);
  if (!id) return fail(std::move(id.error()));
  return std::vector<LayerId>{*id};
}

EngineResult<std::vector<LayerId>> mask_targets(const Session& session, const base::json::Value& params) {
  auto ids = targets(session, params);
  if (!ids) return fail(std::move(ids.error()));
  // A single target is returned unfiltered, even if it has a mask or is the Background, so the
  // caller has to deal with that case.
  if (ids->size() == 1) return ids;
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  std::vector<LayerId> out;
  for (LayerId id : *ids) {
    const doc::Layer* layer = document.layer(id);
    if (layer && !layer->mask && !background::is_background(document, id)) out.push_back(id);
  }
  if (out.empty()) return fail(EngineError::failed("none of the selected layers can take a layer mask"));
  return out;
}

// ---- The tree ----

std::vector<LayerId> top_level(const std::vector<doc::Layer>& layers, const std::vector<LayerId>& ids) {
  // With group 1 holding layer 2 and layer 3 after the group, ids {3, 2, 1} give {1, 3}: the walk
  // sets the order, and 2 is covered by its group.
  const std::unordered_set<LayerId> wanted(ids.begin(), ids.end());
  std::unordered_set<LayerId> seen;
  std::vector<LayerId> out;
  // In a pre-order walk everything between a kept layer and its last descendant lies inside it, so
  // the last kept path is the only one that can be an ancestor of the next hit.
  doc::IndexPath last_kept;
  bool any_kept = false;
  doc::IndexPath path;
  auto visit = [&](auto&& self, const std::vector<doc::Layer>& list) -> void {
    for (std::size_t i = 0; i < list.size(); ++i) {
      path.push_back(i);
      const doc::Layer& layer = list[i];
      if (wanted.contains(layer.id)) {
        // A kept path is an ancestor when it is a strictly shorter prefix: [0] covers [0, 2] but
        // not [1]. The size test also keeps std::equal from reading past the end of `path`.
        const bool nested = any_kept && last_kept.size() < path.size() &&
                            std::equal(last_kept.begin(), last_kept.end(), path.begin());
        if (!nested && seen.insert(layer.id).second) {
          out.push_back(layer.id);
          last_kept = path;
          any_kept = true;
        }
      }
      // Kept groups are walked too; hits inside them are rejected by the prefix test. The pop
      // after it must match the push above, or all later paths would be wrong.
      if (const auto* g = layer.content.group()) self(self, g->children);
      path.pop_back();
    }
  };
  visit(visit, layers);
  return out;
}

// Only the front of the top-level list can qualify; that is the bottom of the stack, since
// range_order reads the list backwards to get the top row first.
std::optional<LayerId> background_id(const doc::Document& document) {
  if (!document.layers.empty() && background::is_background(document, document.layers.front())) {
    return document.layers.front().id;
  }
  return std::nullopt;
}

// The visitor runs before the group's children are looked up, so changes it makes to the layer's
// content are seen by the walk. It must not add to or remove from the list being walked, which
// would invalidate the loop.
void for_each_layer(std::vector<doc::Layer>& list, const std::function<void(doc::Layer&)>& visit) {
  for (doc::Layer& layer : list) {
    visit(layer);
    if (auto* g = layer.content.group()) for_each_layer(g->children, visit);
  }
}

std::vector<Bounded> bounded_selection(const std::vector<doc::Layer>& layers, const std::vector<LayerId>& ids) {
  const std::vector<LayerId> tops = top_level(layers, ids);
  const std::unordered_set<LayerId> wanted(tops.begin(), tops.end());
  std::vector<Bounded> found;
  walk_layers(layers, [&](const doc::Layer& layer) {
    if (!wanted.contains(layer.id)) return;
    // A layer without bounds is left out, so the result can be shorter than the selection, or
    // empty.
    if (const auto b = layer_bounds(layer)) found.push_back({layer.id, *b});
  });
  // top_level lists them in tree order already, which the walk repeats.
  return found;
}

// The ascending order is part of the contract: with_links and select_linked run a binary search on
// the result.
std::vector<std::uint64_t> link_groups(const std::vector<doc::Layer>& layers, const std::vector<LayerId>& ids) {
  const std::unordered_set<LayerId> wanted(ids.begin(), ids.end());
  std::vector<std::uint64_t> out;
  walk_layers(layers, [&](const doc::Layer& layer) {
    if (layer.link_group && wanted.contains(layer.id)) out.push_back(*layer.link_group);
  });
  // std::unique drops only adjacent repeats, so the sort has to come first: 9, 4, 9 becomes 4, 9.
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// The given ids keep their order. If 5 and 2 share a link group, ids {5} give {5, 2}.
std::vector<LayerId> with_links(const std::vector<doc::Layer>& layers, const std::vector<LayerId>& ids) {
  const std::vector<std::uint64_t> groups = link_groups(layers, ids);
  std::vector<LayerId> out = ids;
  if (groups.empty()) return out;
  std::unordered_set<LayerId> listed(ids.begin(), ids.end());
  walk_layers(layers, [&](const doc::Layer& layer) {
    // The insert is tested last, so it only runs for linked layers, and it fails for ids already
    // in the output.
    if (layer.link_group && std::ranges::binary_search(groups, *layer.link_group) && listed.insert(layer.id).second) {
      out.push_back(layer.id);
    }
  });
  return out;
}

// Moves of 4 by 1, 2 by 5 and 4 by 9 first shrink to 4 by 1 and 2 by 5; if 4 lies inside group 2,
// only the move of 2 is left. Survivors keep the order of `moves`, and ids not in the tree vanish
// without an error.
std::vector<Move> dedup_moves(const std::vector<doc::Layer>& layers, const std::vector<Move>& moves) {
  std::vector<Move> first;
  std::unordered_set<LayerId> seen;
  for (const Move& m : moves) {
    if (seen.insert(m.id).second) first.push_back(m);
  }
  std::vector<LayerId> ids;
  for (const Move& m : first) ids.push_back(m.id);
  const std::vector<LayerId> tops = top_level(layers, ids);
  const std::unordered_set<LayerId> kept(tops.begin(), tops.end());
  std::erase_if(first, [&](const Move& m) { return !kept.contains(m.id); });
  return first;
}

void translate_vectors(const doc::Document& reference, doc::Layer& layer, double dx, double dy) {
  vector::translate_vectors(reference, layer, dx, dy);
}

// Expects moves cleaned by dedup_moves: translate_vectors passes a group's offset to its children,
// so listing both a group and its child would shift the child's vectors twice.
EngineResult<void> move_layers(doc::Document& document, const doc::Document& reference, const std::vector<Move>& moves) {
  for (const Move& m : moves) {
    // Skipped before the lookup, so a zero move of a missing or locked layer is no error.
    if (m.dx == 0 && m.dy == 0) continue;
    doc::Layer* layer = document.layer_mut(m.id);
    if (!layer) return fail(EngineError::no_such_layer(m.id));
    if (document.effective_locks(m.id).position_locked()) {
      return fail(EngineError::failed("layer \"" + layer->name + "\" is position-locked"));
    }
    if (auto moved = canvas_change::translate_layer(reference, *layer, m.dx, m.dy); !moved) return moved;
    translate_vectors(reference, *layer, m.dx, m.dy);
  }
  return {};
}

// Lists are stored bottom first, hence the reverse walk, with a group's row ahead of its children.
// [1, group 2 of {3, 4}] gives 2, 4, 3, 1, or 2, 1 when the group is collapsed and `all` is false.
// It appends, so a reused `out` must be cleared first.
void range_order(const std::vector<doc::Layer>& layers, bool all, std::vector<LayerId>& out) {
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    out.push_back(it->id);
    if (const auto* g = it->content.group(); g && (all || g->expanded)) range_order(g->children, all, out);
  }
}

}  // namespace ostrel::cmds::layer_multi_cmds
