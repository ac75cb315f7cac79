/*
 * Deletes or duplicates the whole selection in a single session step, so several layers make one
 * entry. Both operations copy the selected ids first, reduce them with top_level inside the step,
 * and then change the document layer by layer. A deletion lists the candidates for the next active
 * layer before removing anything and takes the first that survives. A duplication collects the new
 * ids during the step and selects them after it has succeeded.
 */
#include "layer_delete_dup.hpp"

#include <algorithm>
#include <optional>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/canvas_change/artboard_fit.hpp"
#include "ostrel/canvas_change/layer_moves.hpp"
#include "ostrel/engine/clip_group.hpp"
#include "layer_dup_cmds.hpp"
#include "layer_multi_cmds.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::layer_delete_dup {

namespace clip_group = engine::clip_group;

using namespace engine;

namespace {

using base::json::Value;
using doc::Layer;
using doc::LayerId;

// The Layers panel rows from the top down, each group before its children; `all` descends into
// collapsed groups too.
std::vector<LayerId> panel_rows(const std::vector<Layer>& layers, bool all) {
  // Layers are stored bottom first, so popping the last one pushed yields the top row. For layers
  // A and G, where G is an open group holding x and y, the rows are G, y, x, A. The stack holds
  // pointers into the tree, which must not change during the walk; the result holds ids only.
  std::vector<LayerId> rows;
  std::vector<const Layer*> stack;
  for (const Layer& layer : layers) stack.push_back(&layer);
  while (!stack.empty()) {
    const Layer* layer = stack.back();
    stack.pop_back();
    rows.push_back(layer->id);
    if (const auto* g = layer->content.group(); g && (all || g->expanded)) {
      for (const Layer& child : g->children) stack.push_back(&child);
    }
  }
  return rows;
}

}  // namespace

std::vector<LayerId> deletion_neighbours(const std::vector<Layer>& layers, LayerId id) {
  std::vector<LayerId> rows = panel_rows(layers, false);
  // An id inside a collapsed group is in no visible row, so the rows are built again with every
  // group opened.
  if (std::ranges::find(rows, id) == rows.end()) rows = panel_rows(layers, true);
  const auto at = std::ranges::find(rows, id);
  if (at == rows.end()) return {};
  // With rows G, y, x, A and the id x, this gives A, then y, then G. The id itself is never among
  // the results, but layers inside it can be, so callers must check that a candidate still exists.
  std::vector<LayerId> out(at + 1, rows.end());
  out.insert(out.end(), std::make_reverse_iterator(at), rows.rend());
  return out;
}

EngineResult<Value> delete_selected(Session& session) {
  const DocState* state = session.active_doc();
  const std::vector<LayerId> selected = state ? state->selected_layers() : std::vector<LayerId>{};
  auto done = session.edit(
      "Delete Layers", [&](doc::Document& document, std::optional<LayerId>& active) -> EngineResult<void> {
        const std::vector<LayerId> reduced = layer_multi_cmds::top_level(document.layers, selected);
        // Chosen before anything goes, from the rows as the panel showed them.
        const std::vector<LayerId> candidates =
            active ? deletion_neighbours(document.layers, *active) : std::vector<LayerId>{};
        const clip_group::Before before = clip_group::Before::read(document, reduced);
        // Each id must still be in the tree when its turn comes: a layer that had already gone
        // along with its group would fail the step here, which is why the loop runs over `reduced`
        // and not `selected`.
        for (LayerId id : reduced) {
          if (!document.remove(id)) return fail(EngineError::no_such_layer(id));
        }
        clip_group::settle(document, {}, before, false);
        if (document.layers.empty())
          return fail(EngineError::failed("a document must keep at least one layer"));
        active.reset();
        // Skips candidates that went in the same deletion. Deleting the group G of x and y offers
        // y, x and then A; the first two are gone, so A becomes active.
        for (LayerId c : candidates) {
          if (document.layer(c)) {
            active = c;
            break;
          }
        }
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  Value out = Value::object();
  out["deleted"] = selected.size();
  return out;
}

// `in_place` leaves the copies exactly where their sources are; otherwise each one is passed to
// place_copy after it has been inserted. Any failure ends the step with that error.
EngineResult<Value> duplicate_selected(Session& session, bool in_place, std::string_view label) {
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const std::vector<LayerId> selected = state->selected_layers();
  std::vector<LayerId> copies;
  std::optional<LayerId> new_active;
  auto done =
      session.edit(label, [&](doc::Document& document, std::optional<LayerId>& active) -> EngineResult<void> {
        copies.clear();
        std::optional<LayerId> copy_of_active;
        for (LayerId id : layer_multi_cmds::top_level(document.layers, selected)) {
          auto copy = canvas_change::layer_copy(document, id);
          if (!copy) return fail(std::move(copy.error()));
          // Each copy goes above its own source, not above the whole selection: A and B become A,
          // copy of A, B, copy of B from the bottom up.
          const LayerId copy_id = document.insert_above(id, std::move(*copy));
          if (!in_place) {
            if (auto placed = canvas_change::place_copy(document, copy_id); !placed) return placed;
          }
          if (active && id == *active) copy_of_active = copy_id;
          copies.push_back(copy_id);
        }
        // The copy of the active layer becomes active. If the active layer was not copied in its
        // own right, the last copy does, and with no copies there is no active layer.
        active = copy_of_active   ? copy_of_active
                 : copies.empty() ? std::nullopt
                                  : std::optional(copies.back());
        new_active = active;
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  layer_multi_cmds::reselect(session, copies, new_active);
  Value out = Value::object();
  Value list = Value::array();
  for (LayerId id : copies) list.push_back(id.value);
  out["layers"] = std::move(list);
  out["layer"] = new_active ? Value(new_active->value) : Value();
  return out;
}

}  // namespace ostrel::cmds::layer_delete_dup
