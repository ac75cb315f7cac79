// Stamp Visible composites every visible layer into a new layer (or into an empty active pixel
// layer); Stamp Down merges a copy of the active layer into the pixel layer below it, or, with
// several layers selected, the visible ones into a new layer above them.
#include <fmt/format.h>

#include <algorithm>

#include "ostrel/base/json.hpp"
#include "ostrel/cmds/stamp.hpp"
#include "ostrel/color/layer_mode.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::stamp_cmds {

using base::json::Value;
using doc::IndexPath;
using doc::Layer;
using doc::LayerId;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;

namespace {

using Enabled = std::expected<void, std::string>;

// Stamp Visible needs no active layer, so an open document is the whole condition.
Enabled has_doc(const Session& session) {
  if (!session.active_doc()) return std::unexpected(std::string("no document"));
  return {};
}

Enabled has_layer(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document"));
  // `active` may hold an id the tree no longer has, so the layer is looked up as well; both cases
  // give the same reason.
  if (!state->active || !state->document().layer(*state->active))
    return std::unexpected(std::string("no active layer"));
  return {};
}

// Null and an object both pass, anything else is refused. Neither command reads a member from the
// object, so unknown keys have no effect.
EngineResult<void> object_params(std::string_view id, const Value& params) {
  if (!params.is_null() && !params.is_object()) return fail(engine::params::bad(id, "expected an object"));
  return {};
}

// Flattens into the document's own layer format, so the surface can become a layer's pixels
// without conversion. A rendering failure is turned into an engine error with the same message.
EngineResult<raster::Surface> composite(const doc::Document& document) {
  auto flat = compose::flatten_to_surface(document, layer_format(document), std::nullopt);
  if (!flat) return fail(EngineError::failed(flat.error().message()));
  return std::move(*flat);
}

// Composites whatever document it is given. For a merge of a few layers the caller passes a
// scratch copy holding just those.
EngineResult<Layer> stamp_layer(const doc::Document& document, std::string name) {
  auto pixels = composite(document);
  if (!pixels) return fail(std::move(pixels.error()));
  return Layer(std::move(name), doc::LayerContent(std::move(*pixels)));
}

// A path is a prefix of itself, so callers get "this layer or an ancestor of it". For example {1}
// and {1, 0} are prefixes of {1, 0}, while {0} isn't. The size test comes first because
// `std::equal` would otherwise read past the end of a shorter `path`.
bool is_prefix(const IndexPath& prefix, const IndexPath& path) {
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

// Visible with every group around it, and no group itself.
bool counts(const std::vector<doc::WalkEntry>& walk, const doc::WalkEntry& entry) {
  if (entry.layer->content.group()) return false;
  return std::ranges::all_of(
      walk, [&](const doc::WalkEntry& e) { return !is_prefix(e.path, entry.path) || e.layer->visible; });
}

// An empty, plain pixel layer that is shown takes the stamp itself.
bool takes_stamp(const doc::Document& document, const Layer& layer) {
  const raster::Surface* pixels = layer.content.raster();
  // Any content at all rules the layer out, since the stamp replaces the pixels and would destroy
  // it.
  if (!pixels || !pixels->content_bounds().is_empty()) return false;
  // A mask, vector mask or clipping would cut into the stamp, and a hidden layer wouldn't show it.
  if (!layer.visible || layer.mask || layer.vector_mask || layer.clipped) return false;
  const doc::Locks locks = document.effective_locks(layer.id);
  return !locks.transparency && !locks.pixels && !locks.all;
}

// Runs after the edit, because the edit callback can set `active` but not `selected` or `anchor`,
// which live in the session's state. The selection is handed to the history last, once
// `fix_selection` has run, so the recorded selection matches the one in use.
void select_only(Session& session, LayerId id) {
  engine::DocState* state = session.active_doc();
  if (!state || !state->document().layer(id)) return;
  state->active = id;
  state->selected = {id};
  state->anchor = id;
  engine::fix_selection(*state);
  state->history.set_current_selection(state->selection());
}

EngineResult<Value> stamp_visible(Session& session, const Value& params) {
  if (auto ok = object_params("layer.stampVisible", params); !ok) return fail(std::move(ok.error()));
  if (!session.active_doc()) return fail(EngineError::no_document());
  // Set inside the callback and read after it, so it means something only once `done` has been
  // checked.
  LayerId stamped;
  auto done = session.edit(
      "Stamp Visible", [&](doc::Document& document, std::optional<LayerId>& active) -> EngineResult<void> {
        const std::vector<doc::WalkEntry> walk = document.walk();
        // Without this check, a document with everything hidden would gain a blank layer instead
        // of an error. An empty pixel layer that is shown does count.
        if (std::ranges::none_of(walk, [&](const doc::WalkEntry& e) { return counts(walk, e); }))
          return fail(EngineError::failed("there are no visible layers to stamp"));
        // Null when nothing is active or the active id has no layer; both then lead to a new
        // layer.
        const Layer* current = active ? document.layer(*active) : nullptr;
        if (current && takes_stamp(document, *current)) {
          // The composite is finished before the layer is written, so a failure leaves its pixels
          // alone. The layer is part of what is flattened but, being empty, adds no pixels of its
          // own.
          auto pixels = composite(document);
          if (!pixels) return fail(std::move(pixels.error()));
          *document.layer_mut(*active)->content.raster() = std::move(*pixels);
          stamped = *active;
          return {};
        }
        auto layer = stamp_layer(document, document.next_layer_name("Layer"));
        if (!layer) return fail(std::move(layer.error()));
        // Passes the active id on only if its layer was found, so a stale id is never used as the
        // insertion point.
        stamped = document.insert_above(current ? active : std::nullopt, std::move(*layer));
        active = stamped;
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  select_only(session, stamped);
  return Value{{"layer", stamped.value}};
}

// Of the ids, those without an ancestor among them, in tree order.
std::vector<LayerId> top_level(const doc::Document& document, const std::vector<LayerId>& ids) {
  std::vector<IndexPath> chosen;
  std::vector<LayerId> out;
  for (const doc::WalkEntry& e : document.walk()) {
    if (std::ranges::find(ids, e.layer->id) == ids.end()) continue;
    // Relies on the walk reaching a group before its children. With group {1} and its child {1, 0}
    // both chosen, the child is dropped, because copying the group brings it along; keeping both
    // would draw it twice.
    if (std::ranges::any_of(chosen, [&](const IndexPath& p) { return is_prefix(p, e.path); })) continue;
    chosen.push_back(e.path);
    out.push_back(e.layer->id);
  }
  return out;
}

EngineResult<Value> stamp_layers(Session& session, const std::vector<LayerId>& selected) {
  LayerId stamped;
  auto done = session.edit(
      "Stamp Layers", [&](doc::Document& document, std::optional<LayerId>& active) -> EngineResult<void> {
        const std::vector<LayerId> tops = top_level(document, selected);
        if (tops.empty()) return fail(EngineError::failed("no layers selected"));
        // Copying the document and emptying its layer list keeps the canvas and the other
        // settings, so the composite lines up with the original and has its format.
        doc::Document scratch = document;
        scratch.layers.clear();
        for (LayerId id : tops) {
          // The ids come from a walk of this same document, so the lookup finds each of them.
          const Layer* layer = document.layer(id);
          // Only the layer's own flag is tested. The copies stand at the top level of the scratch
          // document, so a hidden group around the original has no influence.
          if (layer->visible) scratch.layers.push_back(*layer);
        }
        if (scratch.layers.empty()) return fail(EngineError::failed("the selected layers are all hidden"));
        // The last in tree order gives the name and the position, even if it is hidden and adds
        // nothing to the pixels.
        const LayerId anchor = tops.back();
        auto layer = stamp_layer(scratch, fmt::format("{} (merged)", document.layer(anchor)->name));
        if (!layer) return fail(std::move(layer.error()));
        stamped = document.insert_above(anchor, std::move(*layer));
        active = stamped;
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  select_only(session, stamped);
  return Value{{"layer", stamped.value}};
}

EngineResult<Value> stamp_down(Session& session, const Value& params) {
  if (auto ok = object_params("layer.stampDown", params); !ok) return fail(std::move(ok.error()));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const std::vector<LayerId> selected = state->selected_layers();
  // Several selected layers take a different path: they go into a new layer, and the layer below
  // needn't be a pixel layer.
  if (selected.size() > 1) return stamp_layers(session, selected);
  if (!state->active) return fail(EngineError::failed("no active layer"));
  const LayerId id = *state->active;
  auto done =
      session.edit("Stamp Down", [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
        const auto path = document.path_of(id);
        if (!path) return fail(EngineError::no_such_layer(id));
        // Index 0 is the bottom of the layer's own group, not of the document. Stamping never
        // reaches out of a group.
        if (path->back() == 0) return fail(EngineError::failed("there is no layer below to stamp into"));
        IndexPath below_path = *path;
        // Only the last index changes, so {2, 1} looks at {2, 0} in the same group. The check
        // above keeps it from going below zero.
        --below_path.back();
        Layer* below = doc::layer_at_mut(document.layers, below_path);
        const Layer* top = document.layer(id);
        if (!below || !top) return fail(EngineError::no_such_layer(id));
        if (!below->content.raster())
          return fail(EngineError::failed("the layer below is not a pixel layer"));
        if (document.effective_locks(below->id).pixels_locked())
          return fail(EngineError::failed("the layer below is locked"));
        if (!top->visible) return fail(EngineError::failed("the layer is hidden"));
        doc::Document scratch = document;
        scratch.layers.clear();
        scratch.layers.push_back(*below);
        // The copy is shown even if the original is hidden; otherwise its pixels would be missing
        // from the composite and lost when the layer is replaced. `merged.visible` restores the
        // original flag.
        scratch.layers.back().visible = true;
        // Added second so that it lies above the other. It is a copy, so the active layer itself
        // stays in the document unchanged.
        scratch.layers.push_back(*top);
        auto pixels = composite(scratch);
        if (!pixels) return fail(std::move(pixels.error()));
        // Reusing the id and name keeps the layer's identity, so references to it still hold.
        // These are read from `below` before it is overwritten.
        Layer merged(below->id, std::string(below->name), doc::LayerContent(std::move(*pixels)));
        merged.visible = below->visible;
        merged.locks = below->locks;
        merged.blend = below->blend;
        *below = std::move(merged);
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  // Names the active layer, not the one that received the pixels. The active layer hasn't changed,
  // so no new selection is needed here.
  return Value{{"layer", id.value}};
}

}  // namespace

}  // namespace ostrel::cmds::stamp_cmds

namespace ostrel::cmds::stamp {

// Each command gets a predicate and a handler. Since `has_layer` guards Stamp Down, that command
// needs an existing active layer even when several layers are selected.
void install(engine::Installer& in) {
  in.bind("layer.stampVisible", stamp_cmds::has_doc, stamp_cmds::stamp_visible);
  in.bind("layer.stampDown", stamp_cmds::has_layer, stamp_cmds::stamp_down);
}

}  // namespace ostrel::cmds::stamp
