// Layer via Copy, Layer via Cut and Merge Visible: pixels into layers without the clipboard.
#include <vector>

#include "edit_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/pixels.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/session_records.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::cmds::edit_cmds {

using base::json::Value;
using engine::EngineError;
using engine::fail;
using engine::Session;
using geom::Rect;

namespace {

// Lifts the selected pixels into a new raster layer above the source. It dereferences the active
// document and layer unchecked, so it must be reached through layer_via, which tests both.
EngineResult<Value> layer_via_pixels(Session& session, bool cut) {
  const engine::DocState& state = *session.active_doc();
  const doc::LayerId source_id = *state.active;
  const doc::Document& d = state.document();
  const doc::Layer* source = d.layer(source_id);
  if (!source || !source->surface()) return fail(EngineError::failed("the active layer has no pixels"));
  // Lifting happens before the edit, so a cut takes the pixels before clear_selected removes them.
  // With no selection a null pointer is passed in its place.
  auto clip = lift(*source->surface(), d.selection ? &*d.selection : nullptr, canvas_of(d));
  if (!clip) return fail(std::move(clip.error()));
  if (clip->bounds.is_empty()) {
    return fail(EngineError::failed("Could not complete the command: the selected area is empty"));
  }
  const Rgba background = session.tools.background;
  std::optional<doc::LayerId> made;
  auto done = session.edit(
      cut ? "Layer Via Cut" : "Layer Via Copy",
      [&](doc::Document& document, std::optional<doc::LayerId>& active) -> EngineResult<void> {
        if (cut) {
          if (auto cleared = clear_selected(document, source_id, background); !cleared) return cleared;
        }
        doc::Layer layer = doc::Layer::raster(document.next_layer_name("Layer"), clip->pixels.format());
        *layer.content.raster() = clip->pixels;
        // The layer is moved away here, so its id is kept in `made` for the selection and the
        // result.
        made = document.insert_above(source_id, std::move(layer));
        active = made;
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  // `made` holds a value here because a successful edit has run the callback to its end.
  select_only(session, *made);
  return Value{{"layer", made->value}};
}

// Copies whole layers, for when nothing is selected on the canvas. One layer is copied by an edit
// of its own; two or more go through layer.duplicate. Like layer_via_pixels, it relies on
// layer_via for the document and layer checks.
EngineResult<Value> layer_via_duplicate(Session& session) {
  const engine::DocState& state = *session.active_doc();
  if (state.selected_layers().size() >= 2) {
    // Every selected layer, copied where it stands, as one step of our own label.
    auto copied = session.execute("layer.duplicate", Value{{"inPlace", true}});
    if (!copied) return copied;
    if (engine::DocState* after = session.active_doc()) after->history.set_current_label("Layer Via Copy");
    return copied;
  }
  const doc::LayerId source_id = *state.active;
  std::optional<doc::LayerId> made;
  auto done =
      session.edit("Layer Via Copy",
                   [&](doc::Document& document, std::optional<doc::LayerId>& active) -> EngineResult<void> {
                     // Looked up by id in the document handed to the callback, so no layer pointer
                     // from outside the edit is relied on.
                     const doc::Layer* source = document.layer(source_id);
                     if (!source) return fail(EngineError::no_such_layer(source_id));
                     doc::Layer copy = source->duplicate();
                     // `source` points into the document, so it is last read here, before
                     // insert_above changes the layer list.
                     copy.name = base::SharedText(document.copy_name(source->name));
                     made = document.insert_above(source_id, std::move(copy));
                     active = made;
                     return {};
                   });
  if (!done) return fail(std::move(done.error()));
  select_only(session, *made);
  return Value{{"layer", made->value}};
}

// A cut works on pixels in every case; a copy does so only when there is a selection, and
// otherwise duplicates the layer.
EngineResult<Value> layer_via(Session& session, bool cut) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  if (!state->active) return fail(EngineError::failed("no active layer"));
  if (cut || state->document().selection) return layer_via_pixels(session, cut);
  return layer_via_duplicate(session);
}

EngineResult<Value> layer_via_copy(Session& session, const Value&) {
  return layer_via(session, false);
}

EngineResult<Value> layer_via_cut(Session& session, const Value&) {
  return layer_via(session, true);
}

// Composites the visible top-level layers into one raster that takes the place, name and locks of
// the lowest of them. Hidden layers stay in order: from bottom to top, hidden A, visible B, hidden
// C, visible D becomes A, merged, C.
EngineResult<Value> merge_visible(Session& session, const Value&) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& d = state->document();
  std::vector<std::size_t> visible;
  for (std::size_t i = 0; i < d.layers.size(); ++i) {
    if (d.layers[i].visible) visible.push_back(i);
  }
  // A lone visible layer leaves nothing to merge unless it is a group, which can still be
  // flattened into a single layer.
  if (visible.empty() || (visible.size() == 1 && !d.layers[visible.front()].content.group()))
    return fail(EngineError::failed("there are not enough visible layers to merge"));
  const std::size_t lowest = visible.front();
  const doc::Layer& base = d.layers[lowest];
  // Only a background at the very bottom counts; the composite is then made over white, while in
  // other cases no backdrop colour is passed.
  const bool onto_background = lowest == 0 && is_background(d, base.id);
  // A working copy, so hidden layers can be dropped for compositing without touching the real
  // document.
  doc::Document shown = d;
  std::erase_if(shown.layers, [](const doc::Layer& l) { return !l.visible; });
  std::optional<std::array<float, 3>> white;
  if (onto_background) white = std::array<float, 3>{1, 1, 1};
  auto merged = engine::pixels::composite_layers(shown, layer_format(d), white);
  if (!merged) return fail(std::move(merged.error()));
  doc::Layer layer(std::string(base.name), doc::LayerContent(std::move(*merged)));
  layer.locks = base.locks;
  // Read before the layer is moved into the rebuilt list, since both the edit and the later
  // selection need it.
  const doc::LayerId id = layer.id;
  auto done =
      session.edit("Merge Visible",
                   [&](doc::Document& document, std::optional<doc::LayerId>& active) -> EngineResult<void> {
                     std::vector<doc::Layer> rebuilt;
                     for (std::size_t i = 0; i < document.layers.size(); ++i) {
                       if (i == lowest) {
                         // Moves the merged layer out, which is sound because only one index
                         // equals `lowest`. Other visible layers match neither branch and so
                         // disappear; their pixels are already in the composite.
                         rebuilt.push_back(std::move(layer));
                       } else if (!document.layers[i].visible) {
                         rebuilt.push_back(std::move(document.layers[i]));
                       }
                     }
                     document.layers = std::move(rebuilt);
                     active = id;
                     return {};
                   });
  if (!done) return fail(std::move(done.error()));
  select_only(session, id);
  return Value();
}

}  // namespace

// Cut is bound under has_pixels, but Copy needs only has_doc, since without a selection it
// duplicates the layer and doesn't lift pixels.
void install_layer_via(engine::Installer& in) {
  in.bind("layer.new.layerViaCopy", engine::commands::has_doc, layer_via_copy);
  in.bind("layer.new.layerViaCut", has_pixels, layer_via_cut);
  in.bind("layer.mergeVisible", engine::commands::has_doc, merge_visible);
}

}  // namespace ostrel::cmds::edit_cmds
