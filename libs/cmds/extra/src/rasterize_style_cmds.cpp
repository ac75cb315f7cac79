// Layer > Rasterize > Layer Style: a layer's effects, fill opacity and masks baked into its pixels.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "extra_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/compose/bounds.hpp"
#include "ostrel/compose/effects_hook.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/row_convert.hpp"
#include "rasterize_cmds.hpp"

namespace ostrel::cmds::rasterize_style_cmds {

using base::json::Value;
using doc::LayerId;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;

namespace {

bool qualifies(const doc::Layer& layer) {
  const doc::LayerKind kind = layer.content.kind();
  return layer.effects.enabled && kind != doc::LayerKind::Group && kind != doc::LayerKind::Adjustment &&
         std::ranges::any_of(layer.effects.items, [](const auto& e) { return e.enabled(); });
}

using color::blend::BlendMode;
using doc::effects::EffectKind;

// Modes a layer's picture takes as they are when baked: over the transparent backdrop of the lone
// render they draw the effect's own colour, as they do over the layers below.
bool drawn_as_is(BlendMode mode) {
  return mode == BlendMode::Normal || mode == BlendMode::PassThrough || mode == BlendMode::Dissolve;
}

// The modes in which an effect draws onto the layers beneath its layer (shadows, outer glows, the
// outer part of a stroke, outer bevels and embosses); none for the effects drawn within the layer.
std::vector<BlendMode> modes_below(const doc::effects::Effect& effect) {
  switch (effect.kind()) {
    case EffectKind::DropShadow:
    case EffectKind::OuterGlow:
      return {effect.common()->blend};
    case EffectKind::Stroke:
      if (effect.get<EffectKind::Stroke>()->position == doc::effects::StrokePosition::Inside) return {};
      return {effect.common()->blend};
    case EffectKind::BevelEmboss: {
      const auto* bevel = effect.get<EffectKind::BevelEmboss>();
      using doc::effects::BevelStyle;
      if (bevel->style == BevelStyle::InnerBevel || bevel->style == BevelStyle::StrokeEmboss) return {};
      return {bevel->highlight.blend, bevel->shadow.blend};
    }
    default:
      return {};
  }
}

// What baking loses of the layer's picture through blending. The layer is rendered alone, so an
// effect that blends with the layers below in a mode of its own has nothing to blend with; and the
// baked pixels all take the layer's own mode, which live the effects drawn below the layer do not
// take, nor those within it unless its interior effects blend with it as a group.
std::vector<std::string> lost_blends(const doc::Layer& layer) {
  std::vector<std::string> lost;
  const bool normal_layer = layer.blend == BlendMode::Normal || layer.blend == BlendMode::PassThrough;
  for (const doc::effects::Effect& effect : layer.effects.items) {
    if (!effect.enabled()) continue;
    const std::string name = fmt::format("{}'s {}", layer.name.str(), doc::effects::label(effect.kind()));
    const std::vector<BlendMode> below = modes_below(effect);
    std::vector<std::string_view> own;
    for (BlendMode mode : below) {
      const std::string_view label = color::blend::label(mode);
      if (!drawn_as_is(mode) && std::ranges::find(own, label) == own.end()) own.push_back(label);
    }
    if (!own.empty()) {
      lost.push_back(fmt::format("{} is baked without its {} blend with the layers below", name,
                                 fmt::join(own, " and ")));
    } else if (!normal_layer &&
               (!below.empty() || (!drawn_as_is(layer.blend) && !layer.advanced.blend_interior))) {
      lost.push_back(
          fmt::format("{} takes the layer's {} blend once baked", name, color::blend::label(layer.blend)));
    }
  }
  return lost;
}

// Renders the layer alone with its style, as `shown` (the layer before its content became pixels)
// looked, and writes the result over it. Type blends its glyphs' edges over its own effects with the
// text gamma, which the same pixels as a pixel layer do not: the live layer gives the live picture.
EngineResult<void> bake(doc::Document& document, LayerId id, const doc::Layer& shown) {
  doc::Layer* layer = document.layer_mut(id);
  if (!layer) return fail(EngineError::no_such_layer(id));
  const raster::Surface* converted = layer->content.raster();
  if (!converted) return fail(EngineError::failed("the layer could not be rasterized"));
  doc::Layer solo = shown;
  // Content not laid out or rendered yet shows what its conversion made of it.
  if (doc::TextLayer* text = solo.content.text(); text && !text->cache) text->cache = *converted;
  if (doc::SmartObject* smart = solo.content.smart(); smart && !smart->cache) smart->cache = *converted;
  const color::PixelFormat format = doc::layer_format(document);
  const geom::Rect bounds = compose::layer_bounds(solo, canvas_of(document));
  const std::int32_t margin = std::max(0, compose::effects_renderer().margin(solo));
  const geom::Rect r = bounds.inflate(margin);
  solo.opacity = 1;
  solo.blend = color::blend::BlendMode::Normal;
  solo.clipped = false;
  solo.advanced.knockout = doc::Knockout::None;
  solo.visible = true;
  solo.blend_if = {};
  solo.excluded_channels = 0;
  raster::Surface pixels(format);
  if (!r.is_empty()) {
    // The layer's render with its effects, and its new tiles.
    if (auto room = engine::allocation::admit_bytes(
            base::sat_add(base::sat_mul(r.area(), sizeof(raster::Rgba)), engine::allocation::surface_bytes(r, format)),
            "Rasterize Layer Style");
        !room)
      return room;
    doc::Document alone = document;
    alone.layers.clear();
    alone.layers.push_back(std::move(solo));
    auto rendered = compose::render_tiled(alone, r, 256);
    if (!rendered) return fail(EngineError::failed(rendered.error().message()));
    const std::size_t width = r.width();
    const std::size_t channels = format.channels();
    std::vector<float> samples(width * channels);
    for (std::int32_t y = r.y0; y < r.y1; ++y) {
      const auto* row = rendered->pixels.data() + static_cast<std::size_t>(y - r.y0) * width;
      raster::from_rgba_row(format, std::span(row, width), samples);
      pixels.write_region({r.x0, y, r.x1, y + 1}, samples);
    }
    pixels.prune();
  }
  layer = document.layer_mut(id);
  layer->content = doc::LayerContent(std::move(pixels));
  layer->fill_cache.reset();
  layer->fill_opacity = 1;
  layer->mask.reset();
  layer->vector_mask.reset();
  layer->effects = doc::Effects{};
  layer->advanced.blend_interior = false;
  layer->advanced.layer_mask_hides_effects = false;
  layer->advanced.vector_mask_hides_effects = false;
  return {};
}

}  // namespace

std::expected<void, std::string> enabled(const engine::Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  std::vector<LayerId> ids = state->selected_layers();
  if (state->active) ids.push_back(*state->active);
  for (LayerId id : ids) {
    if (const doc::Layer* l = state->document().layer(id); l && qualifies(*l)) return {};
  }
  return std::unexpected(std::string("no selected layer has layer effects to rasterize"));
}

// Every target in one step: live content first becomes pixels, then its style is baked, each change
// under the run's key. A target that fails takes the run's step with it, so the document and its
// history are as they were, the targets before it included.
EngineResult<Value> rasterize_layer_style(engine::Session& session, const Value& params) {
  auto ids = extra_cmds::targets(session, params);
  if (!ids) return fail(std::move(ids.error()));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const std::uint64_t revision = state->revision;
  const std::string key = fmt::format("rasterizeLayerStyle#{}", revision);
  const auto give_up = [&](EngineError error) {
    extra_cmds::undo_run(session, revision);
    return fail(std::move(error));
  };
  std::vector<LayerId> chosen;
  std::vector<std::string> warnings;
  for (LayerId id : *ids) {
    state = session.active_doc();
    if (!state) return give_up(EngineError::no_document());
    const doc::Layer* l = state->document().layer(id);
    if (!l || !qualifies(*l)) continue;
    const doc::Layer shown = *l;
    if (const auto kind = extra_cmds::kind_name(shown.content)) {
      if (auto converted = extra_cmds::rasterize_one(session, id, *kind, key); !converted)
        return give_up(std::move(converted.error()));
    }
    if (auto baked = extra_cmds::keyed_edit(session, "Rasterize Layer Style", key,
                                            [&](doc::Document& document) { return bake(document, id, shown); });
        !baked)
      return give_up(std::move(baked.error()));
    chosen.push_back(id);
    std::ranges::move(lost_blends(shown), std::back_inserter(warnings));
  }
  if (chosen.empty()) {
    return fail(EngineError::failed(ids->size() > 1 ? "none of the selected layers has layer effects"
                                                    : "the layer has no layer effects"));
  }
  const std::optional<LayerId> active = session.active_doc()->active;
  const LayerId shown =
      active && std::ranges::find(chosen, *active) != chosen.end() ? *active : chosen.front();
  Value list = Value::array();
  for (LayerId id : chosen) list.push_back(id.value);
  Value result{{"layer", shown.value}, {"layers", std::move(list)}};
  if (!warnings.empty()) result["warnings"] = std::move(warnings);
  return result;
}

}  // namespace ostrel::cmds::rasterize_style_cmds
