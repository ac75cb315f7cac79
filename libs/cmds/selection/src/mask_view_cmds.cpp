// The layer-mask view: a layer's mask shown alone in grey or as a red overlay, kept as view state.
#include <fmt/format.h>

#include "handlers.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::mask_view_cmds {

using engine::EngineError;
using engine::fail;
using engine::params::member;

namespace {

constexpr std::string_view ID = "view.layerMask";

enum class Mode : std::uint8_t { Gray, Overlay, Off };

EngineError bad(std::string message) { return EngineError::invalid_params(std::string(ID), std::move(message)); }

// The stored view while it still shows the active layer's mask; Off otherwise.
Mode effective(const engine::DocState& state) {
  const auto& view = state.view.mask_view;
  // An empty `active` compares unequal to a layer id, so having no active layer also reads as Off.
  // The stored view itself is not cleared here.
  if (!view || state.active != view->layer) return Mode::Off;
  const doc::Layer* layer = state.document().layer(view->layer);
  if (!layer || !layer->mask) return Mode::Off;
  return view->overlay ? Mode::Overlay : Mode::Gray;
}

std::string_view name_of(Mode mode) {
  return mode == Mode::Gray ? "gray" : mode == Mode::Overlay ? "overlay" : "off";
}

// Has to follow every change to mask_view; run skips it when the view stays the same.
void apply(engine::DocState& state) {
  engine::channel_view::fix_view(state);
  state.selection_changed();
}

// Serves both commands. It settles the layer and the wanted mode, then stores or clears the view,
// and answers with the mode that holds afterwards.
EngineResult<Value> run(Session& session, const Value& params) {
  const Value* mode_value = member(params, "mode");
  // Used when `mode` is missing or null, so a bare call toggles the grey view.
  std::string mode = "toggleGray";
  if (mode_value && !mode_value->is_null()) {
    if (!mode_value->is_string()) return fail(bad("`mode` must be a string"));
    mode = mode_value->get<std::string>();
  }
  engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  doc::LayerId id;
  const Value* layer_value = member(params, "layer");
  if (!layer_value || layer_value->is_null()) {
    if (!state->active) return fail(bad("no layer given and no active layer"));
    id = *state->active;
  } else {
    const auto n = engine::params::non_negative(*layer_value);
    // The integer test refuses a number written as a float, such as 3.0, whatever non_negative
    // makes of it.
    if (!n || !layer_value->is_number_integer()) return fail(bad("`layer` must be a layer id"));
    id = doc::LayerId{*n};
  }
  const doc::Layer* layer = state->document().layer(id);
  if (!layer) return fail(EngineError::no_such_layer(id));
  const Mode now = effective(*state);
  // Toggles are judged against the requested layer. If layer 4 is shown in grey and layer 7 is
  // toggled, current is Off for 7, so its mask is shown.
  const Mode current = state->view.mask_view && state->view.mask_view->layer == id ? now : Mode::Off;
  // Left empty means switch off, which is how "off" and a toggle of the mode already shown end up.
  // toggleGray during an overlay changes to grey instead.
  std::optional<Mode> show;
  if (mode == "off") {
  } else if (mode == "gray") {
    show = Mode::Gray;
  } else if (mode == "overlay") {
    show = Mode::Overlay;
  } else if (mode == "toggleGray") {
    if (current != Mode::Gray) show = Mode::Gray;
  } else if (mode == "toggleOverlay") {
    if (current != Mode::Overlay) show = Mode::Overlay;
  } else {
    return fail(bad(fmt::format("unknown mode `{}` (off|gray|overlay|toggleGray|toggleOverlay)", base::echoed(mode))));
  }
  if (show) {
    // Only showing needs a mask; switching off works for a layer without one.
    if (!layer->mask) return fail(bad(fmt::format("layer \"{}\" has no layer mask", layer->name)));
    // The view counts only while its layer is active, so the layer is selected first. The state is
    // fetched again after that call, and `layer` is not used beyond this point.
    if (state->active != id) {
      if (auto selected = session.select_layer(id); !selected) return fail(selected.error());
      state = session.active_doc();
    }
    const engine::channel_view::LayerMaskView wanted{id, *show == Mode::Overlay};
    // Asking again for the view already stored does no further work.
    if (state->view.mask_view != wanted) {
      state->view.mask_view = wanted;
      apply(*state);
    }
  } else if (state->view.mask_view && state->view.mask_view->layer == id) {
    state->view.mask_view.reset();
    apply(*state);
  }
  // Read back from the state, since fix_view has run in between; a view on another layer is
  // reported as "off" for this one.
  const Mode after = effective(*state);
  const bool ours = state->view.mask_view && state->view.mask_view->layer == id;
  return Value{{"layer", id.value}, {"mode", name_of(ours ? after : Mode::Off)}};
}

}  // namespace

EngineResult<Value> set_view(Session& session, const Value& params) { return run(session, params); }

EngineResult<Value> toggle_overlay(Session& session, const Value& params) {
  if (!params.is_null() && !params.is_object()) {
    return fail(EngineError::invalid_params("layer.toggleMaskOverlay", "expected an object"));
  }
  const Value* layer = member(params, "layer");
  // An absent `layer` is passed on as null, which run takes to mean the active layer.
  return run(session, Value{{"layer", layer ? *layer : Value()}, {"mode", "toggleOverlay"}});
}

std::expected<void, std::string> active_has_mask(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected<std::string>("no document open");
  // No active layer and an active id that is not in the document both end as null and share one
  // message.
  const doc::Layer* layer = state->active ? state->document().layer(*state->active) : nullptr;
  if (!layer) return std::unexpected<std::string>("no active layer");
  if (!layer->mask) return std::unexpected(fmt::format("layer \"{}\" has no layer mask", layer->name));
  return {};
}

}  // namespace ostrel::cmds::mask_view_cmds
