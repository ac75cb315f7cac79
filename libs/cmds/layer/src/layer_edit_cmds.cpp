// Locking, renaming, showing and hiding the selected layers, and merging them into one.

#include <algorithm>

#include "ostrel/engine/clip_group.hpp"
#include "layer_multi_cmds.hpp"
#include "merge_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/pixels.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/white_space.hpp"

namespace ostrel::cmds::layer_multi_cmds {

namespace clip_group = engine::clip_group;

namespace {

using base::json::Value;
using doc::LayerId;

// ---- Locks ----

enum class LockKey { Transparency, Pixels, Position, Artboard, All };

// Gathers the requested changes first, then applies the same list to each selected layer inside
// one edit. An id that no longer resolves fails that edit, and with an empty selection the loop
// does nothing and the result reports 0 layers.
EngineResult<Value> lock_layers(Session& session, const Value& params) {
  static constexpr std::pair<const char*, LockKey> keys[] = {{"transparency", LockKey::Transparency},
                                                             {"pixels", LockKey::Pixels},
                                                             {"position", LockKey::Position},
                                                             {"artboard", LockKey::Artboard},
                                                             {"all", LockKey::All}};
  std::vector<std::pair<LockKey, bool>> changes;
  // Changes are collected in table order, not in the order the caller wrote them, and the switch
  // below relies on that. A value that is not a boolean is passed over, so {"pixels": 1} counts as
  // no request and leads to the toggle.
  for (const auto& [name, lock] : keys) {
    const Value* v = params::member(params, name);
    if (v && v->is_boolean()) changes.emplace_back(lock, v->get<bool>());
  }
  const std::vector<LayerId> chosen = selected(session);
  if (changes.empty()) {
    const DocState* state = session.active_doc();
    // With no explicit request the command toggles the All lock. One unlocked layer among three
    // makes all_locked false, so all three become locked; a second run finds them all locked and
    // unlocks them. An id without a layer counts as unlocked.
    const bool all_locked = std::ranges::all_of(chosen, [&](LayerId id) {
      const doc::Layer* layer = state ? state->document().layer(id) : nullptr;
      return layer && layer->locks.all;
    });
    changes.emplace_back(LockKey::All, !all_locked);
  }
  auto done = session.edit("Lock Layers", [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
    for (LayerId id : chosen) {
      doc::Layer* layer = document.layer_mut(id);
      if (!layer) return fail(EngineError::no_such_layer(id));
      doc::Locks& locks = layer->locks;
      for (const auto& [lock, on] : changes) {
        switch (lock) {
          // The pixels lock protects transparency too, so the two are never both set.
          case LockKey::Transparency: locks.transparency = on && !locks.pixels; break;
          // Transparency comes before pixels in the table, so a request that turns both on sets
          // transparency first and clears it again here, which leaves the pixels lock alone.
          case LockKey::Pixels:
            locks.pixels = on;
            if (on) locks.transparency = false;
            break;
          case LockKey::Position: locks.position = on; break;
          case LockKey::Artboard: locks.artboard = on; break;
          case LockKey::All: locks.all = on; break;
        }
      }
    }
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"layers", chosen.size()}};
}

// ---- Names ----

EngineResult<Value> rename_layer(Session& session, const Value& params) {
  const Value* name = params::member(params, "name");
  // Trimming serves the test alone: a name of blanks is refused, while "  Sky " is stored further
  // down with its spaces kept.
  if (!name || !name->is_string() || white_space::trim(name->get_ref<const std::string&>()).empty()) {
    return fail(bad("layer.renameLayer", "missing `name`"));
  }
  auto target = params::layer_param(session, params);
  if (!target) return fail(std::move(target.error()));
  auto done = session.edit("Rename Layer", [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
    doc::Layer* layer = document.layer_mut(*target);
    if (!layer) return fail(EngineError::no_such_layer(*target));
    layer->name = name->get<std::string>();
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

// ---- Merging ----

// One layer selected: Merge Group on a group, else Merge Down, each with its own predicate and step.
EngineResult<Value> delegate(Session& session, std::string_view id, const Value& params) {
  // Runs another command by id through that command's own admission, so its predicate and
  // parameter rules decide rather than those of Merge Layers. The handler receives the admitted
  // parameters, not the ones passed in, and an entry without a handler is reported as an unknown
  // command.
  const CommandSpec* spec = commands::find(id);
  if (!spec || !spec->handler) return fail(EngineError::unknown_command(std::string(id)));
  auto admitted = session.admit(id, *spec, params);
  if (!admitted) return fail(std::move(admitted.error()));
  return spec->handler(session, id, *admitted);
}

// Composites the visible selected layers into one raster layer that takes the place of the topmost
// one, then removes the rest. Everything that can be refused about the selection is checked before
// the first removal.
EngineResult<Value> merge_layers(Session& session, const Value&) {
  const std::vector<LayerId> chosen = selected(session);
  const DocState* state = session.active_doc();
  // Fewer than two layers, or no document, means there is nothing to merge here. A single group is
  // passed on by id; in the remaining cases `only` is null or a plain layer, and Merge Down gets
  // an empty object.
  if (!state || chosen.size() < 2) {
    const doc::Layer* only = state && chosen.size() == 1 ? state->document().layer(chosen.front()) : nullptr;
    if (only && only->content.group()) return delegate(session, "layer.mergeGroup", Value{{"layer", only->id.value}});
    return delegate(session, "layer.mergeDown", Value::object());
  }
  LayerId made;
  auto done = session.edit("Merge Layers", [&](doc::Document& document, std::optional<LayerId>& active) -> EngineResult<void> {
    const std::vector<LayerId> set = top_level(document.layers, chosen);
    if (set.empty()) return fail(EngineError::failed("Merge Layers needs two or more layers"));
    // The last id of the set is taken as the top of the stack. It supplies the name, locks and
    // label, and its slot receives the result.
    const LayerId top = set.back();
    const doc::Layer* topmost = document.layer(top);
    if (!topmost) return fail(EngineError::no_such_layer(top));
    // A copy of the whole document keeps the size and colour settings the compositor needs, while
    // its layer list is refilled with the visible members. Hidden members add no pixels but are
    // still removed later, because `gone` is built from the full set.
    doc::Document flat = document;
    flat.layers.clear();
    for (LayerId id : set) {
      const doc::Layer* layer = document.layer(id);
      if (layer && layer->visible) flat.layers.push_back(*layer);
    }
    if (flat.layers.empty()) return fail(EngineError::failed("the selected layers are all hidden"));

    const color::PixelFormat format = merge_cmds::composite_format(document);
    doc::Layer merged = doc::Layer::raster(topmost->name, format);
    merged.locks = topmost->locks;
    merged.label = topmost->label;
    // The merge stays in a clipping chain only when all it keeps is clipped onto that chain's base.
    const std::vector<LayerId> chain = clip_group::group_of(document, top);
    // For a base with A and B clipped to it, merging A and B stays clipped, since both share that
    // base. Merging the base with A does not, because the base itself is not clipped. The chains
    // are read from `document`, where the neighbours are still present.
    merged.clipped = !chain.empty() && std::ranges::all_of(flat.layers, [&](const doc::Layer& member) {
      const std::vector<LayerId> its = clip_group::group_of(document, member.id);
      return member.clipped && !its.empty() && its.front() == chain.front();
    });
    auto pixels = pixels::composite_layers_uncropped(flat, format);
    if (!pixels) return fail(std::move(pixels.error()));
    *merged.content.raster() = std::move(*pixels);
    std::vector<LayerId> gone;
    for (LayerId id : set) {
      if (id != top) gone.push_back(id);
    }
    // Layers clipped to a base that goes into the merge keep clipping only where they now rest on
    // the merged layer, which holds that base's pixels; the others would fall onto whatever lies
    // under them, so they are released.
    const std::vector<LayerId> orphans = clip_group::Before::read(document, gone).orphans;
    // Removal has to follow the reading of `orphans`, because clipping is worked out from
    // neighbours in the stack and the bases are about to leave it.
    for (LayerId id : gone) {
      if (!document.remove(id)) return fail(EngineError::no_such_layer(id));
    }
    doc::Layer* place = document.layer_mut(top);
    if (!place) return fail(EngineError::no_such_layer(top));
    // The id is saved before `merged` is moved from; the orphan test, the new active layer and the
    // reselection after the edit all use it.
    made = merged.id;
    *place = std::move(merged);
    for (LayerId orphan : orphans) {
      doc::Layer* layer = document.layer_mut(orphan);
      // An orphan that no longer resolves is skipped rather than failing the merge.
      if (!layer) continue;
      const std::vector<LayerId> chain_now = clip_group::group_of(document, orphan);
      // The chain is worked out again in the new stack. An orphan keeps clipping when the chain
      // now starts at the merged layer; with no chain, or another base, it becomes an ordinary
      // layer.
      if (chain_now.empty() || chain_now.front() != made) layer->clipped = false;
    }
    active = made;
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  // The old selection still names removed layers, so it is replaced by the merged one, and only
  // once the edit has succeeded.
  reselect(session, {made}, made);
  return Value{{"layer", made.value}};
}

}  // namespace

// Sets the given state instead of flipping it, so a mixed selection ends up uniform. The flag also
// picks the name of the edit, and a missing layer fails the edit as a whole.
EngineResult<Value> set_visible_selected(Session& session, bool visible) {
  const std::vector<LayerId> chosen = selected(session);
  auto done = session.edit(visible ? "Show Layers" : "Hide Layers",
                           [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
                             for (LayerId id : chosen) {
                               doc::Layer* layer = document.layer_mut(id);
                               if (!layer) return fail(EngineError::no_such_layer(id));
                               layer->visible = visible;
                             }
                             return {};
                           });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

// Merge Layers is bound with the same has_layer predicate as the others, not one asking for two
// layers, which is why its handler deals with a single selected layer itself.
void install_edits(Installer& in) {
  in.bind("layer.lockLayers", has_layer, lock_layers);
  in.bind("layer.renameLayer", has_layer, rename_layer).own_words("layer.renameLayer", {"name", "layer"});
  in.bind("layer.mergeLayers", has_layer, merge_layers);
}

}  // namespace ostrel::cmds::layer_multi_cmds
