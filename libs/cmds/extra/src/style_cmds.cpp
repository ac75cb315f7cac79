// Copy and Paste Layer Style, and Show and Hide All Effects. A layer style here is the effects
// together with the blending options: blend mode, fill opacity, the advanced switches, the excluded
// channels and Blend If; the layer's own opacity is not part of it.
#include "extra_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::extra_cmds {

using base::json::Value;
using doc::Layer;
using doc::LayerId;
using engine::EngineError;
using engine::fail;
using engine::Session;

namespace {

// Carries a layer style through the session, from one layer to others that may be in another
// document, and switches effects on or off across the layer tree. Copying only reads the document
// and fills session.copied_style; pasting needs that to be set, and adapts the style to the target
// document before writing it to the layers. The two effects commands don't touch the copied style.
// Changes to the document go through a session edit, so a failure inside one is returned as the
// command's error.
EngineResult<Value> copy_layer_style(Session& session, const Value& params) {
  auto id = engine::params::layer_param(session, params);
  if (!id) return fail(std::move(id.error()));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const Layer* layer = state->document().layer(*id);
  if (!layer) return fail(EngineError::no_such_layer(*id));
  // The source document's mode and colour intake are stored with the style, as paste needs them to
  // convert it when that document may no longer be the active one. The values follow the field
  // order of CopiedStyle.
  session.copied_style = engine::CopiedStyle{
      layer->effects,  layer->blend,    layer->fill_opacity,    layer->excluded_channels,
      layer->advanced, layer->blend_if, state->document().mode, doc::color_intake(state->document())};
  return Value();
}

// With several targets, those that can't take the style are left out and the rest still get it. A
// single target isn't filtered, so a missing one fails inside the edit instead.
EngineResult<Value> paste_layer_style(Session& session, const Value& params) {
  auto ids = targets(session, params);
  if (!ids) return fail(std::move(ids.error()));
  if (ids->size() > 1) {
    const engine::DocState* state = session.active_doc();
    if (!state) return fail(EngineError::no_document());
    const doc::Document& document = state->document();
    const std::optional<LayerId> background = background_of(document);
    // Without a Background layer the optional is empty and equals no id, so only missing layers
    // are dropped.
    std::erase_if(*ids, [&](LayerId id) { return !document.layer(id) || id == background; });
    if (ids->empty())
      return fail(EngineError::failed("none of the selected layers can take this layer style change"));
  }
  if (!session.copied_style) return fail(EngineError::failed("no layer style has been copied"));
  const engine::CopiedStyle& style = *session.copied_style;
  auto done = session.edit(
      "Paste Layer Style", [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
        // One copy of the effects is converted for the target document and then assigned to each
        // layer, so the stored style stays as copied and can be pasted again elsewhere.
        doc::Effects effects = style.effects;
        const color::light::ColorIntake intake = doc::color_intake(document);
        for (doc::effects::Effect& effect : effects.items) {
          // Colours are carried over from the source's intake first, and the result is then fitted
          // to the target's mode.
          doc::carry_colors(effect, style.colors, intake);
          effect = doc::effects::in_mode(std::move(effect), document.mode);
        }
        doc::BlendIf blend_if = style.blend_if;
        std::uint32_t excluded = style.excluded_channels;
        if (style.mode != document.mode) {
          // Only the composite range means the same in another mode's channels.
          blend_if = {};
          // Range 0 is the composite one. A style without ranges gets a default pair, since
          // front() on an empty list would be undefined behaviour.
          blend_if.set(0,
                       style.blend_if.ranges.empty() ? doc::BlendRangePair{} : style.blend_if.ranges.front());
          // Excluded channels are recorded in terms of the source mode's channels, so a paste from
          // RGB into CMYK, say, excludes none.
          excluded = 0;
        }
        for (LayerId id : *ids) {
          Layer* layer = document.layer_mut(id);
          if (!layer) return fail(EngineError::no_such_layer(id));
          layer->effects = effects;
          // Pass Through is kept for groups only; pasted from a group onto any other layer it
          // becomes Normal.
          layer->blend = style.blend == color::blend::BlendMode::PassThrough && !layer->content.group()
                             ? color::blend::BlendMode::Normal
                             : style.blend;
          layer->fill_opacity = style.fill_opacity;
          layer->advanced = style.advanced;
          layer->blend_if = blend_if;
          layer->excluded_channels = excluded;
        }
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

// A layer without effects keeps its flag, so hiding all effects doesn't switch off ones added to
// it later. Children are visited whatever the group's own state.
void set_all_effects(std::vector<Layer>& list, bool visible) {
  for (Layer& layer : list) {
    if (!layer.effects.items.empty()) layer.effects.enabled = visible;
    if (doc::GroupContent* group = layer.content.group()) set_all_effects(group->children, visible);
  }
}

// Wraps the recursive overload above in an edit; the type of the first argument picks between the
// two.
EngineResult<Value> set_all_effects(Session& session, std::string_view label, bool visible) {
  if (!session.active_doc()) return fail(EngineError::no_document());
  auto done =
      session.edit(label, [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
        set_all_effects(document.layers, visible);
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

}  // namespace

void install_styles(engine::Installer& in) {
  in.bind("layer.layerStyle.copyLayerStyle", has_layer, copy_layer_style)
      .own_words("layer.layerStyle.copyLayerStyle", {"layer"});
  in.bind("layer.layerStyle.pasteLayerStyle", has_copied_style, paste_layer_style)
      .own_words("layer.layerStyle.pasteLayerStyle", {"layer"});
  // The unary plus turns the captureless lambda into a plain function pointer; the label and the
  // direction are fixed here and no params are read.
  in.bind(
      "layer.layerStyle.hideAllEffects", engine::commands::has_doc,
      +[](Session& s, const Value&) { return set_all_effects(s, "Hide All Effects", false); });
  in.bind(
      "layer.layerStyle.showAllEffects", engine::commands::has_doc,
      +[](Session& s, const Value&) { return set_all_effects(s, "Show All Effects", true); });
}

}  // namespace ostrel::cmds::extra_cmds
