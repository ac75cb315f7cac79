/*
 * Works out how much of the canvas an edit may have changed and stores it as a Damage in the
 * active document's state. False in a Damage means the area could not be bounded; true with an
 * empty rectangle means nothing visible changed. layers_damage bounds given layers and step_damage
 * compares whole documents. The note functions run after the edit and do nothing when no document
 * is active.
 */
#include "ostrel/base/json.hpp"
#include "ostrel/engine/step_notes.hpp"

#include <algorithm>

#include "ostrel/color/blend.hpp"
#include "ostrel/compose/bounds.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/tree.hpp"
#include "ostrel/engine/pixel_changes.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::engine::step_notes {
namespace {

using geom::Rect;
using pixel_changes::doc_pixels_equal;
using pixel_changes::inert_at;
using pixel_changes::step_damage::walk;

// Unites the composite bounds of the layer in `document`; false when it cannot be bounded.
bool grow(const doc::Document& document, doc::LayerId id, Rect& rect) {
  const doc::Layer* layer = document.layer(id);
  // A layer absent from either document, as after an insert or a delete, cannot be bounded, so the
  // whole answer becomes nullopt.
  if (!layer) return false;
  if (layer->content.kind() == doc::LayerKind::Adjustment) return false;
  if (const auto* g = layer->content.group(); g && layer->blend == color::blend::BlendMode::PassThrough) {
    if (std::ranges::any_of(g->children,
                            [](const doc::Layer& c) { return compose::change_bounds::reaches_below(c); })) {
      return false;
    }
  }
  const Rect canvas = Rect::from_size(document.size.width, document.size.height);
  const auto bounds = compose::composite_bounds(*layer, canvas);
  if (!bounds) return false;
  rect = rect.union_with(*bounds);
  return true;
}

}  // namespace

std::optional<Rect> layers_damage(const doc::Document& before, const doc::Document& after,
                                  const std::vector<doc::LayerId>& ids) {
  Rect rect;
  for (doc::LayerId id : ids) {
    // Both documents count: a layer moved from x 0..10 to x 50..60 changes its old place too, so
    // the union covers 0..60.
    if (!grow(before, id, rect) || !grow(after, id, rect)) return std::nullopt;
  }
  // An empty union reads as "nothing changed" whatever its corners.
  return rect.is_empty() ? Rect{} : rect;
}

Damage damage_of(const std::optional<Rect>& rect) {
  if (!rect) return Damage{false, {}};
  return Damage{true, *rect};
}

std::optional<Rect> step_damage(const doc::Document& before, const doc::Document& after) {
  if (!doc_pixels_equal(before, after)) return std::nullopt;
  Rect rect;
  if (!walk(before.layers, after.layers, before.size.width, before.size.height, after.size.width,
            after.size.height, rect)) {
    return std::nullopt;
  }
  return rect;
}

void note_damage(Session& session, const doc::Document& before, const std::vector<doc::LayerId>& ids) {
  DocState* state = session.active_doc();
  if (!state) return;
  const doc::Document& now = state->document();
  // After a change of canvas size the old and new bounds share no common canvas, so the stored
  // damage is left as it was.
  if (now.size != before.size) return;
  state->damage = damage_of(layers_damage(before, now, ids));
}

void note_insert(Session& session, const doc::Document& before) {
  DocState* state = session.active_doc();
  if (!state) return;
  state->damage = damage_of(step_damage(before, state->document()));
}

void note_inert_insert(Session& session, doc::LayerId id) {
  DocState* state = session.active_doc();
  if (!state) return;
  const doc::Document& document = state->document();
  const auto path = document.path_of(id);
  if (!path || path->empty()) return;
  const std::vector<doc::Layer>* list = &document.layers;
  if (path->size() > 1) {
    // The path holds child indexes from the root down: all but the last lead to the parent group,
    // and the last is the place in that group's list.
    const doc::Layer* parent = doc::layer_at(document.layers, std::span(path->data(), path->size() - 1));
    if (!parent || !parent->content.group()) return;
    list = &parent->content.group()->children;
  }
  if (inert_at(*list, path->back())) state->damage = Damage{true, {}};
}

}  // namespace ostrel::engine::step_notes
