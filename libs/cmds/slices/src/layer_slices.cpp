// Layer-based slices: made from a layer's bounds, and brought up to date after every command.
#include <algorithm>

#include "ostrel/base/json.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/compose/bounds.hpp"
#include "ostrel/compose/effects_hook.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "slice_cmds.hpp"

namespace ostrel::cmds::slice_cmds {

using engine::EngineError;
using engine::fail;
using engine::Session;
using doc::slices::Slice;
using doc::slices::SliceOrigin;

namespace {

// Where the layer has pixels, wherever that is: on the canvas or off it.
geom::Rect pixel_bounds(const doc::Layer& layer) {
  // Measures the layer's own content without its effects; layer_bounds adds their margin
  // afterwards, and just for the layer it was asked about, not for children inside a group.
  switch (layer.content.kind()) {
    case doc::LayerKind::Raster:
      return compose::bounds::content_bounds(*layer.content.raster());
    case doc::LayerKind::Group: {
      const auto& group = *layer.content.group();
      // An artboard counts as its full rectangle, whatever its children cover.
      if (group.artboard) return group.artboard->rect;
      geom::Rect r{};
      for (const doc::Layer& child : group.children) {
        // Hidden children add nothing, so showing or hiding one can resize the slice of its group.
        if (child.visible) r = r.union_with(pixel_bounds(child));
      }
      return r.is_empty() ? geom::Rect{} : r;
    }
    case doc::LayerKind::Adjustment:
    case doc::LayerKind::Fill:
      // These kinds yield no bounds here, so new_layer_based refuses them as empty. For a fill
      // layer that is where the refusal comes from, because has_layer_for_slice turns away
      // adjustment layers alone.
      return {};
    case doc::LayerKind::Text:
    case doc::LayerKind::Shape:
    case doc::LayerKind::Smart: {
      // These kinds are measured from their cached surface, and a layer without one counts as
      // having no pixels.
      const raster::Surface* cache = layer.surface();
      return cache ? compose::bounds::content_bounds(*cache) : geom::Rect{};
    }
  }
  return {};
}

// Moves each edge outward by its outset, or inward for a negative one. Corners 10, 10 and 50, 40
// with outsets 1, 2, 3, 4 become 8, 9 and 54, 43. The arithmetic saturates, so bounds near the
// int32 limits don't wrap round.
geom::Rect widened(const geom::Rect& r, const std::array<std::int32_t, 4>& outsets) {
  using base::sat_add, base::sat_sub;
  const auto [top, left, bottom, right] = outsets;
  return {sat_sub(r.x0, left), sat_sub(r.y0, top), sat_add(r.x1, right), sat_add(r.y1, bottom)};
}

}  // namespace

geom::Rect layer_bounds(const doc::Layer& layer) {
  const geom::Rect r = pixel_bounds(layer);
  // Empty content returns before the margin is added, otherwise a layer without pixels would get
  // bounds made of the margin alone.
  if (r.is_empty() || !compose::has_enabled_effects(layer)) return r;
  return r.inflate(compose::effects_renderer().margin(layer));
}

// Rebuilds the slice list with current layer bounds and swaps in a new document if anything
// differs. It runs after commands of every sort, so it leaves early when there is no document or
// no layer-based slice.
void follow_layers(Session& session, std::string_view, const Value&) {
  engine::DocState* state = session.active_doc();
  if (!state) return;
  const doc::Document& document = state->document();
  const auto& list = document.slices.list;
  if (std::ranges::none_of(list, [](const Slice& s) { return s.origin == SliceOrigin::Layer; })) return;
  std::vector<Slice> updated;
  updated.reserve(list.size());
  bool changed = false;
  for (const Slice& slice : list) {
    if (slice.origin != SliceOrigin::Layer) {
      updated.push_back(slice);
      continue;
    }
    const doc::Layer* layer = slice.layer ? document.layer(*slice.layer) : nullptr;
    // The layer is gone, so its slice is left out of the new list.
    if (!layer) {
      changed = true;
      continue;
    }
    updated.push_back(slice);
    geom::Rect rect = layer_bounds(*layer);
    // Outsets are skipped for an empty layer: widening 0, 0, 0, 0 by 5 would make a visible 10 x
    // 10 slice out of nothing. The slice itself stays in the list with an empty rectangle and
    // grows again when the layer has pixels.
    if (!rect.is_empty()) rect = widened(rect, slice.outsets);
    if (rect != slice.rect) {
      updated.back().rect = rect;
      changed = true;
    }
  }
  // Without a difference the document is kept as it is, which spares a copy after every command.
  if (!changed) return;
  // Into the current state itself: following a layer is no change of its own to undo.
  auto copy = std::make_shared<doc::Document>(document);
  copy->slices.list = std::move(updated);
  // The references taken from the old document above must not be used after this, as this may have
  // been its last owner.
  state->doc = std::move(copy);
}

// Makes a slice tied to a layer, which follow_layers then keeps to the layer's bounds. The params
// decide the layer, so its existence and its lack of a slice are checked here for that layer;
// has_layer_for_slice looks at the active one.
EngineResult<Value> new_layer_based(Session& session, const Value& params) {
  constexpr std::string_view id = "layer.newLayerBasedSlice";
  auto layer_id = engine::params::layer_param(session, params);
  if (!layer_id) return fail(std::move(layer_id.error()));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Layer* layer = state->document().layer(*layer_id);
  if (!layer) return fail(EngineError::no_such_layer(*layer_id));
  if (std::ranges::any_of(state->document().slices.list, [&](const Slice& s) { return s.layer == *layer_id; }))
    return fail(bad(id, "the layer already has a layer-based slice"));
  const geom::Rect bounds = layer_bounds(*layer);
  if (bounds.is_empty())
    return fail(EngineError::failed("Could not create a layer based slice because the layer is empty"));
  // A missing or non-string value gives an empty string, so these options never make the command
  // fail.
  auto text = [&](std::string_view key) {
    const Value* v = engine::params::member(params, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
  };
  auto made = session.edit("New Layer Based Slice", [&](doc::Document& document, auto&) -> EngineResult<std::uint32_t> {
    auto slice_id = new_id(document.slices);
    if (!slice_id) return slice_id;
    Slice slice;
    slice.id = *slice_id;
    slice.origin = SliceOrigin::Layer;
    slice.layer = *layer_id;
    slice.rect = bounds;
    slice.name = text("name");
    slice.url = text("url");
    slice.alt = text("alt");
    document.slices.list.push_back(std::move(slice));
    return slice_id;
  });
  if (!made) return fail(std::move(made.error()));
  // The rectangle is reported as x, y, width, height. The subtraction is done in 64 bits, because
  // the distance between two int32 edges can be as large as 4294967295.
  return Value{{"slice", *made},
               {"rect", Value::array({bounds.x0, bounds.y0, static_cast<std::int64_t>(bounds.x1) - bounds.x0,
                                      static_cast<std::int64_t>(bounds.y1) - bounds.y0})}};
}

}  // namespace ostrel::cmds::slice_cmds
