// Rasterizing shape layers, and the shape style clipboard: the fill or complete stroke of one shape
// layer copied into the session and pasted onto shape layers of any open document.

#include <fmt/format.h>
#include <algorithm>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/vector/flatten.hpp"
#include "ostrel/vector/vector_transform.hpp"
#include "shape_cmds.hpp"
#include "shape_layers.hpp"
#include "shape_paint.hpp"
#include "vector_family.hpp"

namespace ostrel::cmds::vector_cmds {

using base::json::Value;
using doc::LayerId;
using doc::vector::ShapeLayer;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;

namespace {

// The blocks that describe the shape itself; a pixel layer has no use for them.
bool shape_block(const doc::PsdBlock& block) {
  static constexpr std::array<std::string_view, 8> KEYS{"SoCo", "GdFl", "PtFl", "vscg",
                                                        "vsms", "vmsk", "vstk", "vogk"};
  // The key is raw bytes, so the view takes its length from the key rather than looking for a
  // terminator.
  const std::string_view key(reinterpret_cast<const char*>(block.key.data()), block.key.size());
  return std::ranges::find(KEYS, key) != KEYS.end();
}

// The layer's content becomes the pixels its shape shows.
EngineResult<void> to_pixels(doc::Document& d, LayerId id, doc::Layer& layer) {
  ShapeLayer* shape = layer.content.shape();
  if (!shape) return fail(EngineError::failed(fmt::format("layer {} is not a shape layer", id.value)));
  // A shape without drawn pixels is drawn first. redraw has to leave the cache filled, since the
  // next step dereferences it.
  if (!shape->cache) {
    if (auto drawn = redraw(d, *shape); !drawn) return drawn;
  }
  // The pixels must be moved out before layer.content is assigned: that assignment replaces the
  // shape `shape` points to, so the pointer must not be used after it.
  raster::Surface pixels = std::move(*shape->cache);
  const color::PixelFormat format = ostrel::vector::layer_format(d);
  // The cache may be in another pixel format than the document's layers use; conversion is skipped
  // when the two agree.
  if (pixels.format() != format) pixels = pixels.convert(format);
  layer.content = doc::LayerContent(std::move(pixels));
  std::erase_if(layer.psd_blocks, shape_block);
  return {};
}

EngineResult<Value> rasterize_one_layer(Session& session, const Value& params) {
  // The id is settled before the edit starts, so a request that names no usable layer never opens
  // one.
  auto id = layer_id(session, params);
  if (!id) return fail(std::move(id.error()));
  auto done =
      session.edit("Rasterize Shape", [&](doc::Document& d, std::optional<LayerId>&) -> EngineResult<void> {
        doc::Layer* layer = d.layer_mut(*id);
        if (!layer) return fail(EngineError::no_such_layer(*id));
        return to_pixels(d, *id, *layer);
      });
  if (!done) return fail(std::move(done.error()));
  return Value{{"layer", id->value}};
}

// Without a "layer" key: every selected shape layer, in one step.
EngineResult<Value> rasterize_selected(Session& session, const Value& params) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  // An explicit "layer" goes to the single-layer path at the end, whatever is selected.
  if (!engine::params::has(params, "layer")) {
    std::vector<LayerId> ids = state->selected_layers();
    if (ids.empty()) return fail(EngineError::failed("no active layer"));
    // Other layers in the selection are passed over: with a shape, a pixel layer and another shape
    // selected, two are rasterized. It is an error only when no shape is left.
    std::vector<LayerId> shapes;
    for (LayerId id : ids) {
      const doc::Layer* layer = state->document().layer(id);
      if (layer && layer->content.shape()) shapes.push_back(id);
    }
    if (shapes.empty()) {
      return fail(EngineError::failed(ids.size() > 1 ? "none of the selected layers is a shape layer"
                                                     : "the layer is not a shape layer"));
    }
    auto done =
        session.edit("Rasterize Shape", [&](doc::Document& d, std::optional<LayerId>&) -> EngineResult<void> {
          for (LayerId id : shapes) {
            doc::Layer* layer = d.layer_mut(id);
            if (!layer) return fail(EngineError::no_such_layer(id));
            // The first failure ends the whole edit with that layer's error; the remaining shapes
            // are not tried.
            if (auto ok = to_pixels(d, id, *layer); !ok) return ok;
          }
          return {};
        });
    if (!done) return fail(std::move(done.error()));
    // "layer" names the active layer if it was among those rasterized, otherwise the first of
    // them; "layers" lists them all.
    const std::optional<LayerId> active = state->active;
    const LayerId shown =
        active && std::ranges::find(shapes, *active) != shapes.end() ? *active : shapes.front();
    Value list = Value::array();
    for (LayerId id : shapes) list.push_back(id.value);
    return Value{{"layer", shown.value}, {"layers", std::move(list)}};
  }
  return rasterize_one_layer(session, params);
}

EngineResult<Value> copy_fill(Session& session, const Value&) {
  auto shape = active_shape(session);
  if (!shape) return fail(EngineError::failed(shape.error()));
  if (!(*shape)->fill) return fail(EngineError::failed("shape has no fill"));
  // The fill is copied by value, so later changes to the source shape do not reach the clipboard.
  session.copied_shape_fill = *(*shape)->fill;
  // The source document's intake is kept with the fill, because paste_fill needs it to carry the
  // colours into a document that may store them differently. The active document is dereferenced
  // on the strength of active_shape having succeeded.
  session.copied_fill_colors = doc::color_intake(session.active_doc()->document());
  return Value();
}

EngineResult<Value> copy_stroke(Session& session, const Value&) {
  auto shape = active_shape(session);
  if (!shape) return fail(EngineError::failed(shape.error()));
  if (!(*shape)->stroke) return fail(EngineError::failed("shape has no stroke"));
  session.copied_shape_stroke = *(*shape)->stroke;
  // Kept apart from the fill's intake: fill and stroke are copied separately and may come from
  // different documents.
  session.copied_stroke_colors = doc::color_intake(session.active_doc()->document());
  return Value();
}

// Labels double as the step's name; the pasted paint goes through the same limits as a typed one.
EngineResult<Value> paste(Session& session, std::string_view id, const Value& params, std::string_view label,
                          base::FunctionRef<void(ShapeLayer&)> apply) {
  // Shared by both paste commands, which differ only in `apply`, the label and the id that
  // refusals are reported under.
  auto target = layer_id(session, params);
  if (!target) return fail(std::move(target.error()));
  auto done =
      with_shape(session, *target, label, [&](doc::Document&, ShapeLayer& shape) -> EngineResult<void> {
        apply(shape);
        // Checked after `apply`, on the shape as it would become, because path and stroke are
        // judged together. A refusal is returned from inside the callback as the edit's own
        // failure.
        if (auto err = ostrel::vector::flatten::validate_shape(shape.path, shape.stroke)) {
          return fail(engine::params::bad(id, *err));
        }
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  return shape_info(session, *target);
}

EngineResult<Value> paste_fill(Session& session, std::string_view id, const Value& params) {
  if (!session.copied_shape_fill) return fail(EngineError::failed("no shape fill copied"));
  // The colours are carried over in a copy. Converting the clipboard itself would leave it out of
  // step with copied_fill_colors, and the next paste would convert twice.
  doc::Fill fill = *session.copied_shape_fill;
  if (const engine::DocState* state = session.active_doc())
    doc::carry_colors(fill, session.copied_fill_colors, doc::color_intake(state->document()));
  return paste(session, id, params, "Paste Fill", [&](ShapeLayer& shape) { shape.fill = fill; });
}

EngineResult<Value> paste_stroke(Session& session, std::string_view id, const Value& params) {
  if (!session.copied_shape_stroke) return fail(EngineError::failed("no shape stroke copied"));
  doc::vector::ShapeStroke stroke = *session.copied_shape_stroke;
  // Only the paint depends on the document; width, dashes and the other settings are pasted as
  // copied, replacing the target's whole stroke.
  if (const engine::DocState* state = session.active_doc())
    doc::carry_colors(stroke.paint, session.copied_stroke_colors, doc::color_intake(state->document()));
  return paste(session, id, params, "Paste Complete Stroke",
               [&](ShapeLayer& shape) { shape.stroke = stroke; });
}

}  // namespace

void install_shape_styles(engine::Installer& in) {
  // shape.rasterize acts on one layer even when several are selected; layer.rasterize.shape
  // without a "layer" takes the whole selection.
  in.bind("shape.rasterize", engine::commands::has_layer, rasterize_one_layer);
  in.bind("layer.rasterize.shape", engine::commands::has_layer, rasterize_selected);
  in.bind("path.style.copyFill", has_shape_fill, copy_fill);
  in.bind("path.style.copyStroke", has_shape_stroke, copy_stroke);
  in.bind("path.style.pasteFill", can_paste_shape_fill, paste_fill);
  in.bind("path.style.pasteStroke", can_paste_shape_stroke, paste_stroke);
}

}  // namespace ostrel::cmds::vector_cmds
