// Capturing, updating and applying layer comps, and the Last Document State.

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "comps_cmds.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/canvas_change/layer_moves.hpp"
#include "ostrel/doc/capture.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/vector/vector_transform.hpp"

namespace ostrel::cmds::comps {
namespace {

using doc::CompLayerState;
using doc::LayerComp;
using engine::EngineError;
using engine::fail;
using engine::params::bad;
using engine::params::member;

// The pointer leads into the document's comp list, so it is good only until that list changes.
// Null means no comp has this id, which is how a stale last applied id shows up.
const LayerComp* find_comp(const doc::Document& d, std::uint32_t id) {
  const auto it = std::ranges::find(d.layer_comps, id, &LayerComp::id);
  return it == d.layer_comps.end() ? nullptr : &*it;
}

// Null means the comp knows nothing about this layer. If a layer is recorded twice, the first
// record counts.
const CompLayerState* state_of(const LayerComp& comp, doc::LayerId layer) {
  const auto it = std::ranges::find(comp.states, layer, &CompLayerState::layer);
  return it == comp.states.end() ? nullptr : &*it;
}

// Offsets are worked out in 64 bits and checked here before being narrowed: 2147483647 - (-1) =
// 2147483648 is one too many and is rejected.
bool fits(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

// Whether the layers still look as the last applied comp made them, in the aspects it applies.
bool shows_last_applied(const doc::Document& d, const std::vector<CompLayerState>& capture) {
  // A false result makes apply_id take a new snapshot; true keeps the one already stored.
  if (!d.last_applied_comp) return false;
  const LayerComp* comp = find_comp(d, *d.last_applied_comp);
  if (!comp) return false;
  // The stored records may name a layer twice, so layers are counted, not records. Equal counts
  // together with a match for each captured layer mean the set of layers is the same; adding or
  // deleting a layer since then gives false.
  std::unordered_set<doc::LayerId> distinct;
  for (const CompLayerState& s : comp->states) distinct.insert(s.layer);
  if (capture.size() != distinct.size()) return false;
  return std::ranges::all_of(capture, [&](const CompLayerState& now) {
    const CompLayerState* then = state_of(*comp, now.layer);
    if (!then) return false;
    // An aspect is compared only when the comp applies it and has recorded it. Moving a layer by
    // hand under a comp with apply_position off therefore still counts as showing that comp.
    if (comp->apply_visibility && then->visible && then->visible != now.visible) return false;
    if (comp->apply_position && then->position && then->position != now.position) return false;
    if (comp->apply_appearance && then->appearance && then->appearance != now.appearance) return false;
    return true;
  });
}

// Needs an open document, and is called after a successful edit so that the missing layers are
// counted in the changed document.
Value applied(Session& session, std::uint32_t id) {
  const doc::Document& d = session.active_doc()->document();
  const LayerComp* comp = find_comp(d, id);
  return Value{{"comp", id}, {"missingLayers", comp ? comp->missing_layers(d).size() : 0}};
}

// Snapshot, apply and the new last applied id belong to one edit. The snapshot has to be taken
// first, as applying overwrites the look it records.
EngineResult<Value> apply_id(Session& session, std::uint32_t id) {
  auto done = session.edit("Apply Layer Comp", [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
    const LayerComp* found = find_comp(d, id);
    if (!found) return fail(EngineError::failed(fmt::format("no layer comp with id {}", id)));
    // A copy, so that what is applied doesn't hang on a pointer into the document being changed.
    const LayerComp comp = *found;
    std::vector<CompLayerState> capture = doc::capture_states(d);
    // Going from comp 1 to 2 to 3 without touching the layers keeps the snapshot taken before comp
    // 1. A manual change that the last comp would show differently replaces it, so the restore
    // returns to that newer look.
    if (!shows_last_applied(d, capture)) {
      LayerComp state;
      state.name = "Last Document State";
      state.states = std::move(capture);
      state.apply_visibility = state.apply_position = state.apply_appearance = true;
      d.last_document_state = std::move(state);
    }
    // A failure returns before the id is recorded, so last_applied_comp isn't pointed at a comp
    // that was applied only in part.
    if (auto done = apply_comp(d, comp, false); !done) return done;
    d.last_applied_comp = id;
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return applied(session, id);
}

// The comp next to the last applied one, wrapping around; without one the first or the last.
EngineResult<Value> step(Session& session, bool forward) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& d = state->document();
  const std::size_t n = d.layer_comps.size();
  if (n == 0) return fail(bad(forward ? "layerComp.next" : "layerComp.previous", "the document has no layer comps"));
  // Used when no comp was applied yet or when the recorded id is no longer in the list.
  std::size_t target = forward ? 0 : n - 1;
  if (d.last_applied_comp) {
    const auto it = std::ranges::find(d.layer_comps, *d.last_applied_comp, &LayerComp::id);
    if (it != d.layer_comps.end()) {
      const auto i = static_cast<std::size_t>(it - d.layer_comps.begin());
      // With n = 3, next from 2 gives 3 % 3 = 0 and previous from 0 gives 2 % 3 = 2. Adding n
      // first keeps the unsigned subtraction from going below zero.
      target = forward ? (i + 1) % n : (i + n - 1) % n;
    }
  }
  return apply_id(session, d.layer_comps[target].id);
}

}  // namespace

// A number is taken as an id and a string as a name; other types are refused. With no "comp"
// given, the last applied comp is used if it still exists, then the first in the list, so commands
// that share this lookup agree on their default.
EngineResult<std::uint32_t> comp_param(const doc::Document& d, const Value& params, std::string_view id) {
  if (const Value* c = member(params, "comp")) {
    if (c->is_number()) {
      auto wanted = engine::params::u32_id(id, "comp", *c);
      if (!wanted) return fail(std::move(wanted.error()));
      if (!find_comp(d, *wanted)) return fail(bad(id, fmt::format("no layer comp with id {}", *wanted)));
      return *wanted;
    }
    if (c->is_string()) {
      const auto& name = c->get_ref<const std::string&>();
      // Names needn't be unique, because new_comp takes a given name unchecked; the first match in
      // list order wins.
      const auto it = std::ranges::find(d.layer_comps, name, &LayerComp::name);
      if (it == d.layer_comps.end()) return fail(bad(id, fmt::format("no layer comp named \"{}\"", base::echoed(name))));
      return it->id;
    }
    return fail(bad(id, "\"comp\" must be a comp id or name"));
  }
  if (d.last_applied_comp && find_comp(d, *d.last_applied_comp)) return *d.last_applied_comp;
  if (d.layer_comps.empty()) return fail(bad(id, "the document has no layer comps"));
  return d.layer_comps.front().id;
}

// One above the largest id, so gaps are left alone: ids 1 and 5 give 6. If the largest is already
// 4294967295, the search wraps to 1 and climbs to the first free id. Zero is never handed out.
std::uint32_t fresh_id(const std::vector<LayerComp>& comps) {
  if (comps.empty()) return 1;
  const std::uint32_t largest = std::ranges::max(comps, {}, &LayerComp::id).id;
  std::uint32_t candidate = largest == std::numeric_limits<std::uint32_t>::max() ? 1 : largest + 1;
  while (std::ranges::find(comps, candidate, &LayerComp::id) != comps.end())
    candidate = candidate == std::numeric_limits<std::uint32_t>::max() ? 1 : candidate + 1;
  return candidate;
}

// Layers without a record keep their look, as does any aspect the record leaves empty. The comp's
// own flags decide which aspects are applied unless force is set. A failed move returns at once
// with earlier layers already changed, so callers run this inside an edit or on a throwaway copy.
EngineResult<void> apply_comp(doc::Document& d, const LayerComp& comp, bool force) {
  std::vector<doc::LayerId> ids;
  // The ids are gathered before anything is changed, so the walk's layer pointers aren't used
  // while layers are being modified.
  for (const doc::WalkEntry& e : d.walk()) ids.push_back(e.layer->id);
  for (const doc::LayerId id : ids) {
    const CompLayerState* state = state_of(comp, id);
    doc::Layer* layer = d.layer_mut(id);
    if (!state || !layer) continue;
    if ((force || comp.apply_position) && state->position) {
      const geom::Rect bounds = doc::captured_bounds(*layer);
      // The stored position is the top left corner of the layer's bounds, so the move is a
      // difference: stored x 10 with bounds starting at 4 gives 6. Widening first keeps the
      // subtraction from overflowing.
      const std::int64_t dx = std::int64_t{state->position->first} - bounds.x0;
      const std::int64_t dy = std::int64_t{state->position->second} - bounds.y0;
      // An empty layer has no corner to line up, and a distance outside 32 bits can't be passed
      // on. In both cases the layer stays put, while visibility and appearance below are still
      // applied.
      if (!bounds.is_empty() && (dx != 0 || dy != 0) && fits(dx) && fits(dy)) {
        // Both translations read the document as it was just before this move while the layer
        // itself is written. The layer is fetched again afterwards, so the writes go through a
        // pointer obtained after the copy was made.
        const doc::Document reference = d;
        layer = d.layer_mut(id);
        auto moved = canvas_change::translate_layer(reference, *layer, static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy));
        if (!moved) return moved;
        vector::translate_vectors(reference, *layer, static_cast<double>(dx), static_cast<double>(dy));
      }
    }
    if ((force || comp.apply_visibility) && state->visible) layer->visible = *state->visible;
    if ((force || comp.apply_appearance) && state->appearance) {
      layer->blend = state->appearance->blend;
      layer->opacity = state->appearance->opacity;
      layer->fill_opacity = state->appearance->fill_opacity;
      layer->effects = state->appearance->effects;
    }
  }
  return {};
}

std::expected<void, std::string> has_comps(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  if (state->document().layer_comps.empty()) return std::unexpected(std::string("the document has no layer comps"));
  return {};
}

// Restoring doesn't clear the stored state, so this stays satisfied afterwards and the restore can
// be repeated.
std::expected<void, std::string> has_last_state(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  if (!state->document().last_document_state)
    return std::unexpected(std::string("no comp has been applied over the document state"));
  return {};
}

// Parameters of the wrong type are ignored, not refused: a numeric "name" gets a generated one,
// and a flag that isn't a boolean counts as on.
EngineResult<Value> new_comp(Session& session, const Value& params) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const auto& comps = state->document().layer_comps;
  const auto text = [&](const char* key) -> const std::string* {
    const Value* v = member(params, key);
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
  };
  const auto flag = [&](const char* key) {
    const Value* v = member(params, key);
    // True unless the parameter is literally false; a missing flag and the number 0 both give
    // true.
    return !(v && v->is_boolean()) || v->get<bool>();
  };
  std::string name = "Layer Comp";
  if (const std::string* given = text("name")) {
    name = *given;
  } else {
    // The existing comps can occupy at most size() of the size() + 1 candidates, so a free one is
    // found. With "Layer Comp 1" and "Layer Comp 3" taken, the result is "Layer Comp 2".
    for (std::size_t n = 1; n <= comps.size() + 1; ++n) {
      std::string candidate = fmt::format("Layer Comp {}", n);
      if (std::ranges::find(comps, candidate, &LayerComp::name) == comps.end()) {
        name = std::move(candidate);
        break;
      }
    }
  }
  LayerComp comp;
  comp.name = std::move(name);
  if (const std::string* comment = text("comment")) comp.comment = *comment;
  comp.apply_visibility = flag("visibility");
  comp.apply_position = flag("position");
  comp.apply_appearance = flag("appearance");
  std::uint32_t id = 0;
  auto done = session.edit("New Layer Comp", [&](doc::Document& d, std::optional<doc::LayerId>&) {
    comp.states = doc::capture_states(d);
    // The id is chosen against the list being edited and carried out through the capture for the
    // answer.
    comp.id = id = fresh_id(d.layer_comps);
    d.layer_comps.push_back(comp);
    // The new comp matches the current look by construction, so it counts as applied; previous and
    // next then step from it.
    d.last_applied_comp = id;
    return EngineResult<void>{};
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"comp", id}};
}

EngineResult<Value> update(Session& session, const Value& params) {
  constexpr std::string_view ID = "layerComp.update";
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  std::string what = "all";
  // Only an unknown string is refused; a "what" of another type leaves the default "all".
  if (const Value* w = member(params, "what"); w && w->is_string()) {
    what = w->get<std::string>();
    if (what != "all" && what != "visibility" && what != "position" && what != "appearance")
      return fail(bad(ID, fmt::format("unknown \"what\" `{}` (all|visibility|position|appearance)", base::echoed(what))));
  }
  std::vector<std::uint32_t> targets;
  // The star is tested before names, so it always means every comp. In a document without comps it
  // succeeds with an empty list, where the lookup below would refuse.
  if (const Value* c = member(params, "comp"); c && *c == "*") {
    for (const LayerComp& comp : state->document().layer_comps) targets.push_back(comp.id);
  } else {
    auto id = comp_param(state->document(), params, ID);
    if (!id) return fail(std::move(id.error()));
    targets.push_back(*id);
  }
  const std::string label = what == "all"          ? "Update Layer Comp"
                            : what == "visibility" ? "Update Layer Comp Visibility"
                            : what == "position"   ? "Update Layer Comp Position"
                                                   : "Update Layer Comp Appearance";
  auto done = session.edit(label, [&](doc::Document& d, std::optional<doc::LayerId>&) {
    const std::vector<CompLayerState> capture = doc::capture_states(d);
    for (const std::uint32_t id : targets) {
      const auto it = std::ranges::find(d.layer_comps, id, &LayerComp::id);
      if (it == d.layer_comps.end()) continue;
      if (what == "all") {
        // Replacing all records also drops those of deleted layers, since the capture holds only
        // layers that exist now.
        it->states = capture;
        continue;
      }
      std::vector<CompLayerState> states;
      // For a single aspect the list is rebuilt from the present layers and the other aspects are
      // carried over. A record with visible true and position (4, 4) updated for position at (9,
      // 4) keeps visible and stores (9, 4). A layer added since gets a record with just this
      // aspect, and deleted layers fall out. The apply flags aren't touched.
      for (const CompLayerState& now : capture) {
        const CompLayerState* old = state_of(*it, now.layer);
        CompLayerState s = old ? *old : CompLayerState{now.layer, {}, {}, {}};
        if (what == "visibility") s.visible = now.visible;
        if (what == "position") s.position = now.position;
        if (what == "appearance") s.appearance = now.appearance;
        states.push_back(std::move(s));
      }
      it->states = std::move(states);
    }
    return EngineResult<void>{};
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"updated", targets}};
}

EngineResult<Value> apply(Session& session, const Value& params) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  auto id = comp_param(state->document(), params, "layerComp.apply");
  if (!id) return fail(std::move(id.error()));
  return apply_id(session, *id);
}

EngineResult<Value> previous(Session& session, const Value&) { return step(session, false); }

EngineResult<Value> next(Session& session, const Value&) { return step(session, true); }

EngineResult<Value> restore_last_state(Session& session, const Value&) {
  if (!session.active_doc()) return fail(EngineError::no_document());
  auto done = session.edit("Restore Last Document State", [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
    if (!d.last_document_state) return fail(EngineError::failed("no Last Document State"));
    const LayerComp snapshot = *d.last_document_state;
    // Forced, so each recorded aspect is restored whatever the snapshot's flags say.
    if (auto done = apply_comp(d, snapshot, true); !done) return done;
    // The layers no longer show a comp. The next apply therefore takes a new snapshot, and
    // previous and next start from the ends of the list again.
    d.last_applied_comp.reset();
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

}  // namespace ostrel::cmds::comps
