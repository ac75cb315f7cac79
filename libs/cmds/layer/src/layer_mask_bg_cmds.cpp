// Turning a layer into the Background, and the two non-destructive numbers of a layer mask.

#include <cmath>

#include <fmt/format.h>

#include "layer_multi_cmds.hpp"
#include "merge_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer_mask.hpp"
#include "ostrel/engine/background.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::layer_multi_cmds {

namespace {

using base::json::Value;
using doc::LayerId;

// These ids go into the error messages. The binding code at the end spells the same strings out
// again, so a change of id has to be made in both places.
constexpr std::string_view BACKGROUND = "layer.new.backgroundFromLayer";
constexpr std::string_view MASK_EDIT = "layer.layerMask.edit";

// ---- Background from layer ----

bool has_background(const doc::Document& document) {
  // The first entry is the bottom of the stack. The emptiness test has to come first, since
  // front() on an empty vector is undefined.
  return !document.layers.empty() && background::is_background(document, document.layers.front());
}

// Returns the reason for a refusal, or nothing when the layer is acceptable. The predicate and the
// handler share it, so both refuse with the same words. Kinds not named here pass, because the
// handler renders the layer to pixels anyway.
std::optional<std::string> cannot_become_background(const doc::Layer& layer) {
  if (layer.content.group()) return "a Group layer can't become the Background";
  if (layer.content.adjustment()) return "an Adjustment layer can't become the Background";
  return std::nullopt;
}

// Looks at the active layer, while the handler may be given another one through `layer`. The
// handler therefore repeats the document and layer checks on its real target.
Enabled can_convert(const Session& session) {
  const DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  const doc::Document& document = state->document();
  if (has_background(document)) return std::unexpected(std::string("the document already has a Background layer"));
  const doc::Layer* layer = state->active ? document.layer(*state->active) : nullptr;
  if (!layer) return std::unexpected(std::string("no active layer"));
  if (auto why = cannot_become_background(*layer)) return std::unexpected(std::move(*why));
  return {};
}

// Renders the layer alone over the tool background colour and puts the flat result at the bottom
// of the stack under the same id, so references to that id still resolve.
EngineResult<Value> background_from_layer(Session& session, const Value& params) {
  LayerId id;
  const Value* given = params::member(params, "layer");
  // A null `layer` is treated like an absent one and falls through to params::layer_param.
  // Anything else must be an integer that non_negative accepts.
  if (given && !given->is_null()) {
    const auto n = given->is_number_integer() ? params::non_negative(*given) : std::nullopt;
    if (!n) return fail(bad(BACKGROUND, "`layer` must be a layer id"));
    id = LayerId{*n};
  } else {
    auto active = params::layer_param(session, params);
    if (!active) return fail(std::move(active.error()));
    id = *active;
  }
  if (!session.active_doc()) return fail(EngineError::no_document());
  const std::array<float, 4> backdrop = session.tools.background;
  auto done = session.edit("Background From Layer", [&](doc::Document& document, std::optional<LayerId>& active) -> EngineResult<void> {
    if (has_background(document)) return fail(EngineError::failed("the document already has a Background layer"));
    const doc::Layer* layer = document.layer(id);
    if (!layer) return fail(EngineError::no_such_layer(id));
    if (auto why = cannot_become_background(*layer)) return fail(EngineError::failed(std::move(*why)));
    doc::Layer alone = *layer;
    // A hidden layer would render as nothing, and a clipped one has no base when it stands alone,
    // so both flags are changed on the copy. The layer's real visibility is put back on the
    // result.
    alone.visible = true;
    alone.clipped = false;
    doc::Document render = document;
    render.layers.clear();
    render.layers.push_back(std::move(alone));
    // The background colour as the document takes a colour in.
    const std::array<float, 4> under = params::document_color(document, backdrop);
    // The rectangle is the canvas, so pixels of the layer lying outside it are dropped. The three
    // colour values fill in beneath whatever is transparent.
    auto pixels = compose::composite_to_surface(render, geom::Rect::from_size(document.size.width, document.size.height),
                                                merge_cmds::composite_format(document),
                                                std::array<float, 3>{under[0], under[1], under[2]});
    if (!pixels) return fail(EngineError::failed(pixels.error().message()));
    doc::Layer made = doc::Layer::raster("Background", merge_cmds::composite_format(document));
    *made.content.raster() = std::move(*pixels);
    made.id = id;
    // `layer` points into the document, so this read must stay ahead of the removal below, after
    // which the pointer is no longer valid.
    made.visible = layer->visible;
    made.locks.transparency = true;
    made.locks.position = true;
    if (!document.remove(id)) return fail(EngineError::no_such_layer(id));
    document.layers.insert(document.layers.begin(), std::move(made));
    active = id;
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  auto chosen = session.select_layer(id);
  if (!chosen) return fail(std::move(chosen.error()));
  return Value{{"layer", id.value}};
}

// ---- Layer-mask density and feather ----

EngineResult<std::optional<float>> number(const Value& params, const char* key, double max) {
  // Has three outcomes: an error for a bad value, an empty optional for an absent key, and a
  // number within 0..max, ends included. The caller needs the middle case to tell "leave as is"
  // from zero.
  const Value* v = params::member(params, key);
  if (!v) return std::optional<float>{};
  if (!v->is_number() || !std::isfinite(v->get<double>()) || v->get<double>() < 0 || v->get<double>() > max) {
    return fail(bad(MASK_EDIT, fmt::format("`{}` must be a finite number within 0..{}", key, max)));
  }
  // Adding 0.0f turns a negative zero into plain zero. -0.0 passes the range test because it is
  // not less than 0, and it would otherwise be stored with its sign.
  return std::optional<float>{static_cast<float>(v->get<double>()) + 0.0f};
}

// Asks for a document and nothing more, because the target may come from `layer`; whether that
// layer has a mask is settled in edit_mask.
Enabled has_document(const Session& session) {
  if (!session.active_doc()) return std::unexpected(std::string("no document open"));
  return {};
}

// JSON has no form for NaN or infinity, and a value already stored in the mask is echoed back when
// the caller leaves it out, so such a value is reported as null.
Value finite_or_null(float v) {
  return std::isfinite(v) ? Value(double{v}) : Value();
}

EngineResult<Value> edit_mask(Session& session, const Value& params) {
  if (!params.is_object()) return fail(bad(MASK_EDIT, "params must be an object"));
  auto density = number(params, "density", 100);
  if (!density) return fail(std::move(density.error()));
  auto feather = number(params, "feather", 1000);
  if (!feather) return fail(std::move(feather.error()));
  if (!*density && !*feather) return fail(bad(MASK_EDIT, "density or feather is required"));
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  // A caller can name the document it means. If another one has become active since, the request
  // is refused instead of changing that document's mask.
  if (const Value* d = params::member(params, "document")) {
    const auto n = d->is_number_integer() ? params::non_negative(*d) : std::nullopt;
    if (!n || *n != state->document().id) return fail(bad(MASK_EDIT, "the target document is no longer active"));
  }
  LayerId id;
  if (const Value* l = params::member(params, "layer")) {
    const auto n = l->is_number_integer() ? params::non_negative(*l) : std::nullopt;
    if (!n) return fail(bad(MASK_EDIT, "`layer` must be an unsigned layer id"));
    id = LayerId{*n};
  } else if (state->active) {
    id = *state->active;
  } else {
    return fail(bad(MASK_EDIT, "no layer given and no active layer"));
  }
  const doc::Layer* layer = state->document().layer(id);
  if (!layer) return fail(EngineError::no_such_layer(id));
  if (!layer->mask) return fail(bad(MASK_EDIT, "the target layer has no pixel mask"));
  // Density arrives as a percentage and is stored as a fraction: 75 becomes 0.75 and is multiplied
  // back to 75 in the result. Feather is stored as given. An omitted value keeps what the mask
  // has.
  const float new_density = *density ? **density / 100.0f : layer->mask->density;
  const float new_feather = *feather ? **feather : layer->mask->feather;
  // An edit is opened only when one of the numbers differs, so repeating the current values
  // changes nothing yet still returns them.
  if (new_density != layer->mask->density || new_feather != layer->mask->feather) {
    auto done = session.edit("Edit Layer Mask", [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
      doc::Layer* target = document.layer_mut(id);
      if (!target) return fail(EngineError::no_such_layer(id));
      if (!target->mask) return fail(bad(MASK_EDIT, "the target layer has no pixel mask"));
      target->mask->density = new_density;
      target->mask->feather = new_feather;
      return {};
    });
    if (!done) return fail(std::move(done.error()));
  }
  return Value{{"layer", id.value}, {"density", finite_or_null(new_density * 100.0f)}, {"feather", finite_or_null(new_feather)}};
}

}  // namespace

void install_mask_and_background(Installer& in) {
  in.bind("layer.new.backgroundFromLayer", can_convert, background_from_layer)
      .own_words("layer.new.backgroundFromLayer", {"layer"});
  in.bind("layer.layerMask.edit", has_document, edit_mask)
      .own_words("layer.layerMask.edit", {"density", "feather"});
}

}  // namespace ostrel::cmds::layer_multi_cmds
